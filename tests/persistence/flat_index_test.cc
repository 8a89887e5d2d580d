// Reading a container's index straight from its bytes: which indexes are
// taken as flat tables (those the checks of opening leave as they are) and
// that the tables list what the index's objects list, in their order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "persistence/LXFlatIndex.h"
#include "persistence/LXManagedObject.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"
#include "tests/persistence/helpers.h"

using namespace oak;
using oak::testing::S;

namespace {

// Upper limit handed to the reader. The largest index built here ends at 120 * 50 = 6000, so the
// unaltered ones fit well inside it.
constexpr int64_t kDataSize = 10000;

// An index of records 1..`n` of 50 bytes each, back to back, all of type
// "T", written as the container writes it.
LXManagedObject* indexOf(int n) {
  // Blocks start at (i - 1) * 50, so record 3 covers 100 to 150. The used length is n * 50, the
  // end of the last block, leaving no slack: for five records it is 250.
  LXManagedObject* index = LXManagedObject::managedObject();
  NSMutableSet* ids = NSMutableSet::setWithCapacity(10);
  for (int i = 1; i <= n; ++i) {
    const std::string id = std::to_string(i);
    index->setObject_forKeyPath(NSNumber::numberWithInt((i - 1) * 50), S(("objects.pos." + id).c_str()));
    index->setObject_forKeyPath(NSNumber::numberWithInt(50), S(("objects.length." + id).c_str()));
    ids->addObject(S(id.c_str()));
  }
  index->setObject_forKeyPath(ids, S("types.T"));
  index->setObject_forKeyPath(NSNumber::numberWithInt(n * 50), S("meta.filesize"));
  index->setObject_forKeyPath(NSNumber::numberWithInt(n), S("meta.maxid"));
  return index;
}

std::vector<uint8_t> bytesOf(NSObject* root) {
  const std::string b = oak::testing::bytesOf(NSArchiver::archivedDataWithRootObject(root));
  return std::vector<uint8_t>(b.begin(), b.end());
}

// Keeps the order of the array as given. The comparisons below are about order, so sorting here
// would hide a mismatch.
std::vector<int32_t> idsOf(NSArray* texts) {
  std::vector<int32_t> ids;
  for (NSObject* t : *texts) ids.push_back(cast<NSString>(t)->intValue());
  return ids;
}

// Each case makes one change to a fresh five-record index, archives it and asks only whether a
// table comes back. The values in the case table are created under the outer pool, which has to
// outlive the loop because the lambdas hold plain pointers to them.
TEST(FlatIndex, TakesOnlyIndexesTheChecksWouldLeaveAsTheyAre) {
  AutoreleasePool outer;
  struct Case {
    const char* what;
    std::function<void(LXManagedObject*)> change;
    bool taken;
  };
  // Replaces the value at one key path. The two cases that pass null count on this taking the
  // entry out, leaving a position or a length without its partner.
  auto set = [](const char* path, NSObject* v) { return [=](LXManagedObject* i) { i->setObject_forKeyPath(v, S(path)); }; };
  // The blocks start at 0, 50, 100, 150 and 200. Moving record 2 to 10 puts it inside record 1,
  // which ends at 50. A highest identifier of 3 is below records 4 and 5, and a used length of 100
  // ends before record 3 does.
  const std::vector<Case> cases = {
      {"as written", [](LXManagedObject*) {}, true},
      {"a second type", set("types.U", NSMutableSet::setWithCapacity(10)), true},
      {"a type member without a position", [](LXManagedObject* i) {
         // Changes the set in place, so the five real members stay and only 9, which has no
         // position, is extra.
         cast<NSMutableSet>(i->objectForKeyPath(S("types.T")))->addObject(S("9"));
       }, false},
      {"a position without a length", set("objects.length.3", nullptr), false},
      {"a length without a position", set("objects.pos.3", nullptr), false},
      {"overlapping blocks", set("objects.pos.2", NSNumber::numberWithInt(10)), false},
      {"a block beyond the data file", set("objects.pos.4", NSNumber::numberWithInt(kDataSize)), false},
      {"a zero length", set("objects.length.4", NSNumber::numberWithInt(0)), false},
      {"an offset that is no whole number", set("objects.pos.4", NSNumber::numberWithDouble(150.5)), false},
      {"the highest identifier below one in use", set("meta.maxid", NSNumber::numberWithInt(3)), false},
      {"the used length short of a block", set("meta.filesize", NSNumber::numberWithInt(100)), false},
      {"the used length beyond the data file", set("meta.filesize", NSNumber::numberWithInt(kDataSize + 1)), false},
      {"an identifier with a leading zero", set("objects.pos.05", NSNumber::numberWithInt(5000)), false},
      {"a key beside the index's own", set("other", S("x")), false},
      {"a type name with a dot", [](LXManagedObject* i) {
         // Goes to the dictionary itself, since a key path would split the name at its dot.
         cast<NSMutableDictionary>(i->objectForKeyPath(S("types")))
             ->setObject_forKey(NSMutableSet::setWithCapacity(10), S("a.b"));
       }, false},
      {"a string where a number belongs", set("meta.maxid", S("5")), false},
  };
  for (const Case& c : cases) {
    AutoreleasePool pool;
    LXManagedObject* index = indexOf(5);
    c.change(index);
    EXPECT_EQ(LXFlatIndex::read(bytesOf(index), kDataSize) != nullptr, c.taken) << c.what;
  }
  // Bytes after the index, or an index cut short.
  AutoreleasePool pool;
  std::vector<uint8_t> bytes = bytesOf(indexOf(5));
  EXPECT_TRUE(LXFlatIndex::read(bytes, kDataSize));
  // One byte too many. The resize below then drops two, leaving the index one byte short of whole.
  bytes.push_back(0);
  EXPECT_FALSE(LXFlatIndex::read(bytes, kDataSize));
  bytes.resize(bytes.size() - 2);
  EXPECT_FALSE(LXFlatIndex::read(bytes, kDataSize));
}

TEST(FlatIndex, ListsWhatTheDecodedIndexLists) {
  // The index read back has as many buckets as entries: its order is the
  // one the tables must give, for positions and type sets alike.
  AutoreleasePool pool;
  LXManagedObject* written = indexOf(120);
  // Only the type set loses 17. Its position and length stay, so the extents still list 120
  // records while the type lists 119.
  cast<NSMutableSet>(written->objectForKeyPath(S("types.T")))->removeObject(S("17"));
  const std::vector<uint8_t> bytes = bytesOf(written);
  auto* decoded = cast<LXManagedObject>(
      NSUnarchiver::unarchiveObjectWithBytes_length(bytes.data(), static_cast<uint32_t>(bytes.size())));
  ASSERT_TRUE(decoded);
  std::unique_ptr<LXFlatIndex> flat = LXFlatIndex::read(bytes, kDataSize);
  ASSERT_TRUE(flat);

  std::vector<int32_t> ids;
  // Offset and length are derived from the identifier, so these checks hold in any order. The
  // order itself is compared after the loop.
  for (const LXFlatIndex::Extent& e : flat->extents()) {
    ids.push_back(e.id);
    EXPECT_EQ(e.offset, (e.id - 1) * 50);
    EXPECT_EQ(e.length, 50);
  }
  EXPECT_EQ(ids, idsOf(cast<NSDictionary>(decoded->objectForKeyPath(S("objects.pos")))->allKeys()));
  // Checked before it is dereferenced, as a type the index lacks gives null.
  ASSERT_TRUE(flat->idsOfType("T"));
  EXPECT_EQ(*flat->idsOfType("T"), idsOf(cast<NSSet>(decoded->objectForKeyPath(S("types.T")))->allObjects()));
  EXPECT_EQ(flat->idsOfType("U"), nullptr);
  // Record 17 is still found, at 800, though no type lists it. 121 is one past the last record.
  EXPECT_EQ(flat->find(17)->offset, 16 * 50);
  EXPECT_EQ(flat->find(121), nullptr);
  EXPECT_EQ(flat->filesize(), 6000);
  EXPECT_EQ(flat->maxId(), 120);
}

}  // namespace
