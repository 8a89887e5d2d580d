// LXContainerRecovery: what opening a container does to bring its files
// back to a consistent state, and the reading of blocks out of a data file
// that recovery and the checker share. Layouts: docs/container_format.md,
// "Opening and recovery".
//
// Opening, in order:
//  - Finishing a compaction: one whose new index is in place under
//    ".compact" is finished; one that had not got that far is dropped.
//  - Choosing the index: it is taken when it is the one its journal names
//    (by length and checksum), or when there is no valid journal and it
//    decodes.
//  - Checking the index against the data file: entries outside it, or whose
//    overlapping block is not their record, are dropped; the highest
//    identifier is raised above every one in use.
//  - Rebuilding a lost index: one that is missing or cannot be decoded is
//    rebuilt from the blocks found in the data file (LXFindBlocks).
//  - Replaying the journal: its records in order.
//  - Bringing the files in step: after a recovery a checkpoint, and a log
//    of what was recovered and dropped.
//
// The steps are members of LXContainer (LXContainerRecovery.cc); this
// header holds the parts that need no container.
//
// Threading: plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oak {

// A block found in a data file: a scrambled archive of a managed object
// that carries its identifier (and maybe its type) in "__meta".
struct LXFoundBlock {
  int64_t offset = 0;
  int64_t length = 0;
  int32_t id = 0;
  std::string type;  // "__meta.type", empty when it has none
};

// The first bytes of every block: the class record "LXManagedObject",
// scrambled as a block's first bytes are.
const std::string& LXBlockSignature();

// The blocks in `bytes`, the data file's bytes from offset `base` on, in
// file order. A block starts with the signature and decodes to a managed
// object with an identifier from 1; blocks never overlap (after a block is
// found, the search goes on past its end).
std::vector<LXFoundBlock> LXFindBlocks(const std::string& bytes, int64_t base);

}  // namespace oak
