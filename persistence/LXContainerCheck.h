// LXContainerCheck: checks a container's files as they lie on disk without
// changing them, and repairs them. `oak-fsck` is its program.
//
// The check reads the index, the data file and the journal: every index
// entry lies inside the data file, no two blocks overlap, the highest
// identifier lies above every identifier in use, every block decodes to the
// record it is named for, type sets name only records the index holds, and
// the journal names this index and has no torn tail. Repairing opens the
// container (which replays the journal and rebuilds a damaged index), drops
// the entries whose blocks do not decode, and closes it with a checkpoint.
//
// Ownership: results are plain values. The check takes the container's
// lock for its run, so it never reads files another process is writing.
//
// Threading: any thread; one call works on one container.
#pragma once

#include <string>
#include <vector>

namespace oak {

struct LXContainerReport {
  bool opened = false;  // the files could be read (and locked)
  std::vector<std::string> problems;
  int records = 0;         // entries in the index
  int journalRecords = 0;  // records the journal holds
  bool clean() const { return opened && problems.empty(); }
};

// Checks the container `name` (a path without extension).
LXContainerReport LXCheckContainer(const std::string& name);
// Repairs it; the report of a check made afterwards.
LXContainerReport LXRepairContainer(const std::string& name);

}  // namespace oak
