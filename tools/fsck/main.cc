// oak-fsck CONTAINER [--repair]
//
// Checks the container CONTAINER (its path without extension: "data/user",
// "_relay_"): every index entry inside the data file, no overlapping blocks,
// the highest identifier above every identifier, every block decoding to its
// record, the journal naming the index. Prints one line per problem and
// exits with 0 when the container is sound, 1 when it is not, 2 when it
// cannot be checked (missing files, in use by another process). With
// --repair a container that is not sound is repaired: a copy of its files
// is kept in a folder beside them, the journal is replayed (damaged records
// put right), a damaged index is rebuilt from the data file, records only
// lost journal records can have stored are taken from free space, entries
// whose blocks do not decode are dropped (never a record that decodes);
// every change is printed, and the container is checked again.
//
// It reads every store the project writes: the records of tables and seen
// sets, and the deltas of the outgoing queue and of the relay's store (the
// sync layer is linked whole, so that deltas, users and pools decode).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "persistence/LXContainer.h"
#include "persistence/LXContainerCheck.h"

int main(int argc, char** argv) {
  std::string name;
  bool repair = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repair") == 0)
      repair = true;
    else if (name.empty() && argv[i][0] != '-')
      name = argv[i];
    else
      name.clear(), argc = 0;
  }
  if (name.empty()) {
    std::fprintf(stderr, "usage: oak-fsck CONTAINER [--repair]\n");
    return 2;
  }
  // A name given with its extension means the container.
  for (const char* ext : {".oci", ".ocd", ".ocj"})
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ext) == 0) name.resize(name.size() - 4);
  int status;
  {
    oak::AutoreleasePool pool;
    oak::LXContainerReport report = repair ? oak::LXRepairContainer(name) : oak::LXCheckContainer(name);
    for (const std::string& c : report.changes) std::printf("%s: repaired: %s\n", name.c_str(), c.c_str());
    for (const std::string& p : report.problems) std::printf("%s: %s\n", name.c_str(), p.c_str());
    status = !report.opened ? 2 : report.clean() ? 0 : 1;
    if (status == 0)
      std::printf("%s: sound, %d records, %d journal records%s\n", name.c_str(), report.records,
                  report.journalRecords, repair ? " (repaired)" : "");
  }
  // A repair opened the container, which started the checkpointer thread;
  // it never ends, so the process ends here without running the static
  // destructors it may still be using (the container was closed).
  oak::LXContainer::closeAll();
  std::fflush(stdout);
  std::_Exit(status);
}
