// LXContainerCheck: checks a container's files as they lie on disk without
// changing them, and repairs them. `oak-fsck` is its program.
//
// The check reads the index, the data file and the journal: every index
// entry lies inside the data file, no two blocks overlap, the highest
// identifier lies above every identifier in use, every block decodes to the
// record it is named for, type sets name only records the index holds, the
// journal names this index, holds no damaged record (one that is put right
// by its CRC, or one after which valid records follow) and no torn tail,
// and free space holds no block that neither the index nor the journal
// names (after a checkpoint free space holds zeros only, so such a block is
// a store that did not finish or a sign that the journal lost records: a
// journal cut back, to its header even, is never called sound).
//
// Records decode when their classes are registered: a program that checks
// the relay's store or the outgoing queue links the layer that defines
// deltas, users and pools.
//
// Repairing never destroys: it first copies the container's files into a
// folder beside them (`backup`), then opens the container to repair (the
// journal replayed, damaged records put right, a damaged index rebuilt from
// the data file, records that only lost journal records can have stored
// taken from free space), drops only the entries whose blocks do not
// decode, closes it with a checkpoint, says every change in `changes`, and
// checks again. A sound container is left untouched.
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
  // Repair only: what it changed, and where the copy of the files is.
  std::vector<std::string> changes;
  std::string backup;
  bool clean() const { return opened && problems.empty(); }
};

// Checks the container `name` (a path without extension).
LXContainerReport LXCheckContainer(const std::string& name);
// Repairs it; the report of a check made afterwards, with the changes.
LXContainerReport LXRepairContainer(const std::string& name);

}  // namespace oak
