// The managed object and the object container: the index and data files
// against hand-written bytes, storing, moving, removing and reading records,
// opening and its failures, and the mapping level.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "oak/build_settings.h"
#include "persistence/LXContainer.h"
#include "persistence/LXContainerCheck.h"
#include "persistence/LXManagedObject.h"
#include "persistence/LXPredicate.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"
#include "tests/foundation/capture.h"
#include "tests/persistence/helpers.h"
#include "tests/persistence/test_file_systems.h"
#include "tests/support/archive_bytes.h"

using namespace oak;
using oak::testing::archiveBlock;
using oak::testing::archiveClass;
using oak::testing::archiveString;
using oak::testing::B;
using oak::testing::CapturedOutput;
using oak::testing::hex;
using oak::testing::readWholeFile;
using oak::testing::S;
using oak::testing::TempDir;
using oak::testing::writeWholeFile;

namespace {

// ---- hand-written records ------------------------------------------------------

std::string num(double v) {
  std::string le(8, '\0');
  std::memcpy(le.data(), &v, 8);  // the test machine is little-endian
  return archiveClass("NSNumber") + archiveBlock(le);
}
std::string dict(const char* name, int count) { return archiveClass(name) + num(count); }
const std::string kNull = archiveClass("NSNull") + num(0);

// Undoes the data scrambling, written here from the byte rule rather than
// taken from the code under test.
std::string unscramble(std::string bytes) {
  const std::string key = OAK_SCRAMBLE_KEY;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= static_cast<char>(~key[i % key.size()]);
  return bytes;
}

class ContainerTest : public ::testing::Test {
 protected:
  AutoreleasePool pool;
  TempDir dir;

  NSString* name(const char* n = "box") { return S((dir / n).c_str()); }
  std::string indexFile(const char* n = "box") { return readWholeFile(dir / (std::string(n) + ".oci")); }
  std::string dataFile(const char* n = "box") { return readWholeFile(dir / (std::string(n) + ".ocd")); }

  static LXManagedObject* record(const char* key, NSObject* value) {
    LXManagedObject* m = LXManagedObject::managedObject();
    m->setObject_forKeyPath(value, S(key));
    return m;
  }
  // A record whose archive is exactly `length` bytes long once it is stored
  // with a one-digit identifier (and the type "T" when `typed`).
  static LXManagedObject* recordOfLength(int length, bool typed = true) {
    LXManagedObject* m = record("f", S(""));
    m->setObject_forKeyPath(NSNumber::numberWithInt(0), S("__meta.id"));
    if (typed) m->setObject_forKeyPath(S("T"), S("__meta.type"));
    const int base = static_cast<int>(NSArchiver::archivedDataWithRootObject(m)->length());
    m->setObject_forKeyPath(S(std::string(static_cast<size_t>(length - base), 'x').c_str()), S("f"));
    m->removeObjectForKeyPath(S("__meta"));
    return m;
  }
  static std::vector<std::pair<int, int>> blocksOf(NSArray* blocks) {
    std::vector<std::pair<int, int>> out;
    for (NSObject* b : *blocks) {
      auto* pair = cast<NSArray>(b);
      out.emplace_back(cast<NSNumber>(pair->objectAtIndex(0))->intValue(),
                       cast<NSNumber>(pair->objectAtIndex(1))->intValue());
    }
    return out;
  }
  // The free blocks of an index, computed here from its entries.
  static std::vector<std::pair<int, int>> gapsOf(LXManagedObject* index) {
    std::vector<std::pair<int, int>> extents, gaps;
    auto* pos = cast<NSDictionary>(index->objectForKeyPath(S("objects.pos")));
    if (pos) {
      for (NSObject* id : *pos->allKeys()) {
        const std::string text(cast<NSString>(id)->view());
        extents.emplace_back(
            cast<NSNumber>(pos->objectForKey(id))->intValue(),
            cast<NSNumber>(index->objectForKeyPath(S(("objects.length." + text).c_str())))->intValue());
      }
    }
    std::sort(extents.begin(), extents.end());
    int cursor = 0;
    for (auto [start, length] : extents) {
      if (start > cursor) gaps.emplace_back(cursor, start - cursor);
      cursor = std::max(cursor, start + length);
    }
    gaps.emplace_back(cursor, 2147483647);
    return gaps;
  }
  static std::vector<std::string> texts(NSArray* a) {
    std::vector<std::string> out;
    for (NSObject* o : *a) out.emplace_back(cast<NSString>(o)->view());
    return out;
  }
};

// ---- managed objects --------------------------------------------------------------

TEST_F(ContainerTest, ManagedObjectKeyPaths) {
  LXManagedObject* m = LXManagedObject::managedObject();
  m->setObject_forKeyPath(S("v"), S("a.b.c"));
  auto* a = cast<NSMutableDictionary>(m->NSDictionary::objectForKey(S("a")));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->bucketCount(), 10u);
  EXPECT_TRUE(S("v")->isEqual(m->objectForKeyPath(S("a.b.c"))));
  // Every key is a path: the generic accessors descend too.
  EXPECT_TRUE(S("v")->isEqual(m->valueForKey(S("a.b.c"))));
  EXPECT_TRUE(S("v")->isEqual(send(m, "objectForKey:", S("a.b.c")).object));
  EXPECT_EQ(m->objectForKeyPath(S("a.x.c")), nullptr);
  EXPECT_EQ(m->objectForKeyPath(S("a.b.c.d")), nullptr);  // "v" is no dictionary
  m->removeObjectForKeyPath(S("a.x.c"));                  // missing on the way: nothing
  m->setObject_forKeyPath(S("w"), S("a.b.c.d"));          // through a string: nothing
  EXPECT_TRUE(S("v")->isEqual(m->objectForKeyPath(S("a.b.c"))));
  m->removeObjectForKeyPath(S("a.b.c"));
  EXPECT_EQ(m->objectForKeyPath(S("a.b.c")), nullptr);
  EXPECT_NE(m->objectForKeyPath(S("a.b")), nullptr);
}

TEST_F(ContainerTest, ManagedObjectsAreEqualByIdentifier) {
  LXManagedObject* a = record("x", S("1"));
  LXManagedObject* b = record("x", S("1"));
  EXPECT_FALSE(a->isEqual(b));
  EXPECT_FALSE(a->isEqual(a));  // never stored: equal to nothing
  a->setObject_forKeyPath(NSNumber::numberWithInt(5), S("__meta.id"));
  b->setObject_forKeyPath(NSNumber::numberWithInt(5), S("__meta.id"));
  b->setObject_forKeyPath(S("other"), S("x"));
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_EQ(a->hash(), b->hash());
  NSMutableDictionary* plain = NSMutableDictionary::dictionary();
  plain->setObject_forKey(a->NSDictionary::objectForKey(S("__meta")), S("__meta"));
  EXPECT_FALSE(a->isEqual(plain));
  EXPECT_TRUE(NSNumber::numberWithInt(5)->isEqual(a->uniqueId()));
}

// ---- file layout ----------------------------------------------------------------------

TEST_F(ContainerTest, IndexAndDataFilesByteForByte) {
  LXContainer* c = LXContainer::containerWithName(name());
  ASSERT_NE(c, nullptr);
  // Bucket order of the root (10 buckets): "meta" 2, "objects" 5, "types"
  // 8; "filesize" and "maxid" share bucket 4 in insertion order; "pos" 1,
  // "length" 7; "__meta" 2 before "name" 4; "id" 8 before "type" 9.
  const std::string emptyMeta =
      dict("NSMutableDictionary", 2) + archiveString("filesize") + num(0) + archiveString("maxid") + num(0);
  EXPECT_EQ(hex(indexFile()), hex(dict("LXManagedObject", 1) + archiveString("meta") + emptyMeta));
  EXPECT_EQ(indexFile().size(), 215u);
  EXPECT_EQ(dataFile(), "");

  // A store goes to the journal: the index file stays as it was until the
  // next checkpoint.
  LXManagedObject* r = record("name", S("x"));
  ASSERT_EQ(c->store_type(r, S("T")), 1);
  EXPECT_EQ(hex(indexFile()), hex(dict("LXManagedObject", 1) + archiveString("meta") + emptyMeta));
  EXPECT_GT(readWholeFile(dir / "box.ocj").size(), 245u + 32u);
  ASSERT_TRUE(c->checkpoint());
  EXPECT_EQ(readWholeFile(dir / "box.ocj").size(), 32u);  // afresh: the header alone
  const std::string archive = dict("LXManagedObject", 2) + archiveString("__meta") + dict("NSMutableDictionary", 2) +
                              archiveString("id") + num(1) + archiveString("type") + archiveString("T") +
                              archiveString("name") + archiveString("x");
  ASSERT_EQ(archive.size(), 245u);
  EXPECT_EQ(dataFile().size(), 245u);
  EXPECT_EQ(hex(unscramble(dataFile())), hex(archive));

  const std::string index = dict("LXManagedObject", 3) + archiveString("meta") + dict("NSMutableDictionary", 2) +
                            archiveString("filesize") + num(245) + archiveString("maxid") + num(1) +
                            archiveString("objects") + dict("NSMutableDictionary", 2) + archiveString("pos") +
                            dict("NSMutableDictionary", 1) + archiveString("1") + num(0) + archiveString("length") +
                            dict("NSMutableDictionary", 1) + archiveString("1") + num(245) + archiveString("types") +
                            dict("NSMutableDictionary", 1) + archiveString("T") + archiveClass("NSMutableSet") +
                            dict("NSMutableDictionary", 1) + archiveString("1") + kNull;
  EXPECT_EQ(index.size(), 732u);
  EXPECT_EQ(hex(indexFile()), hex(index));

  // A second record goes right after the first and raises the file size.
  LXManagedObject* r2 = record("name", S("yy"));
  ASSERT_EQ(c->store_type(r2, S("T")), 2);
  EXPECT_EQ(dataFile().size(), 245u + 246u);
  EXPECT_EQ(c->size(), 491);
  EXPECT_EQ(blocksOf(c->freeBlocks()), (std::vector<std::pair<int, int>>{{491, 2147483647}}));
  // Closed, the two documented files hold everything.
  ASSERT_TRUE(c->close());
  auto* atRest = cast<LXManagedObject>(NSUnarchiver::unarchiveObjectWithFile(S((dir / "box.oci").c_str())));
  ASSERT_NE(atRest, nullptr);
  EXPECT_TRUE(NSNumber::numberWithInt(245)->isEqual(atRest->objectForKeyPath(S("objects.pos.2"))));
  EXPECT_TRUE(NSNumber::numberWithInt(491)->isEqual(atRest->objectForKeyPath(S("meta.filesize"))));
  EXPECT_FALSE(std::filesystem::exists(dir / "box.oci.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "box.ocj.tmp"));
  EXPECT_EQ(c->store(record("name", S("z"))), -1);  // closed
}

// ---- storing, moving, removing ----------------------------------------------------------

TEST_F(ContainerTest, GapsAreFilledFirstFitAndRewritesMove) {
  LXContainer* c = LXContainer::containerWithName(name());
  LXManagedObject* a = recordOfLength(300);
  LXManagedObject* b = recordOfLength(300);
  LXManagedObject* d = recordOfLength(300);
  ASSERT_EQ(c->store_type(a, S("T")), 1);
  ASSERT_EQ(c->store_type(b, S("T")), 2);
  ASSERT_EQ(c->store_type(d, S("T")), 3);
  ASSERT_EQ(c->size(), 900);

  // Removing the middle record leaves a gap that a record of at most that
  // length fills, at the gap's offset.
  ASSERT_TRUE(c->remove(b));
  EXPECT_EQ(blocksOf(c->freeBlocks()), (std::vector<std::pair<int, int>>{{300, 300}, {900, 2147483647}}));
  EXPECT_EQ(c->freeBlockForLength(300), 300);
  EXPECT_EQ(c->freeBlockForLength(301), 900);
  LXManagedObject* e = recordOfLength(290);
  ASSERT_EQ(c->store_type(e, S("T")), 4);
  EXPECT_EQ(cast<NSNumber>(c->index()->objectForKeyPath(S("objects.pos.4")))->intValue(), 300);
  EXPECT_EQ(blocksOf(c->freeBlocks()), (std::vector<std::pair<int, int>>{{590, 10}, {900, 2147483647}}));

  // Storing a record again keeps its identifier and type; its block moves to
  // the first gap that fits (its old block still counts as used) and the old
  // block becomes free. The file never shrinks.
  a->setObject_forKeyPath(S("y"), S("extra"));
  const int grown = static_cast<int>(NSArchiver::archivedDataWithRootObject(a)->length());
  ASSERT_EQ(c->store_type(a, S("Other")), 1);
  EXPECT_TRUE(S("T")->isEqual(a->objectForKeyPath(S("__meta.type"))));
  EXPECT_EQ(cast<NSNumber>(c->index()->objectForKeyPath(S("objects.pos.1")))->intValue(), 900);
  EXPECT_EQ(blocksOf(c->freeBlocks()),
            (std::vector<std::pair<int, int>>{{0, 300}, {590, 10}, {900 + grown, 2147483647}}));
  EXPECT_EQ(texts(c->allIdsForType(S("Other"))), std::vector<std::string>{});
  EXPECT_EQ(c->allIdsForType(S("T"))->count(), 3u);
  EXPECT_TRUE(S("y")->isEqual(c->objectWithId(1)->objectForKeyPath(S("extra"))));
  ASSERT_TRUE(c->remove(a));
  EXPECT_EQ(c->size(), 900 + grown);
  EXPECT_EQ(texts(c->allIdsForType(S("T"))), (std::vector<std::string>{"3", "4"}));
}

TEST_F(ContainerTest, IdentifiersAreNeverReused) {
  LXContainer* c = LXContainer::containerWithName(name());
  EXPECT_EQ(c->allIds()->count(), 0u);
  LXManagedObject* a = record("k", S("a"));
  LXManagedObject* b = record("k", S("b"));
  ASSERT_EQ(c->store(a), 1);
  ASSERT_EQ(c->store(b), 2);
  ASSERT_TRUE(c->remove(b));
  EXPECT_EQ(c->store(record("k", S("c"))), 3);
  // Reopened, the count goes on.
  Ref<LXContainer> again = adopt(LXContainer::alloc()->initWithName(name()));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->maxId(), 3);
  EXPECT_EQ(again->store(record("k", S("d"))), 4);
  // A record brought in with an identifier the container never issued
  // raises the count, so that identifier is never issued again.
  LXManagedObject* foreign = record("k", S("e"));
  foreign->setObject_forKeyPath(NSNumber::numberWithInt(9), S("__meta.id"));
  ASSERT_EQ(again->store(foreign), 9);
  EXPECT_EQ(again->store(record("k", S("f"))), 10);
}

TEST_F(ContainerTest, RecordsSurviveReopening) {
  {
    LXContainer* c = LXContainer::containerWithName(name());
    for (int i = 0; i < 30; ++i) {
      LXManagedObject* r = record("n", NSNumber::numberWithInt(i));
      r->setObject_forKeyPath(S("deep"), S("a.b"));
      ASSERT_EQ(c->store_type(r, S(i % 2 ? "Odd" : "Even")), i + 1);
    }
    ASSERT_TRUE(c->remove(c->objectWithId(5)));
  }
  LXContainer* c = LXContainer::containerWithName(name());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->allIds()->count(), 29u);
  EXPECT_EQ(c->allIdsForType(S("Even"))->count(), 14u);
  EXPECT_EQ(c->allIdsForType(S("Odd"))->count(), 15u);
  EXPECT_EQ(c->allIdsForType(S("None"))->count(), 0u);
  EXPECT_EQ(c->objectWithId(5), nullptr);
  for (int i = 1; i <= 30; ++i) {
    if (i == 5) continue;
    LXManagedObject* r = c->objectWithId(i);
    ASSERT_NE(r, nullptr) << i;
    EXPECT_TRUE(NSNumber::numberWithInt(i - 1)->isEqual(r->objectForKeyPath(S("n"))));
    EXPECT_TRUE(S("deep")->isEqual(r->objectForKeyPath(S("a.b"))));
    EXPECT_TRUE(NSNumber::numberWithInt(i)->isEqual(r->uniqueId()));
  }
  // The id listing follows the index's order: every text once.
  std::vector<std::string> ids = texts(c->allIds());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST_F(ContainerTest, TableRecordsKeepTheirBuckets) {
  LXContainer* c = LXContainer::containerWithName(name());
  // A record dictionary of 3 buckets, stored through the mapping level as
  // its count and bucket array.
  Ref<NSMutableDictionary> row = adopt(NSMutableDictionary::alloc()->initWithCapacity(3));
  for (const char* k : {"first", "last", "city", "zip", "__recordId"}) row->setObject_forKey(S(k), S(k));
  ASSERT_EQ(c->set(row), 1);
  LXManagedObject* stored = c->objectWithId(1);
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(NSNumber::numberWithInt(5)->isEqual(stored->objectForKeyPath(S("count"))));
  EXPECT_EQ(cast<NSArray>(stored->objectForKeyPath(S("array")))->count(), 3u);
  EXPECT_TRUE(S("NSMutableDictionary")->isEqual(stored->objectForKeyPath(S("__meta.type"))));

  NSMutableArray* rows = c->query(NSMutableDictionary::classObject());
  ASSERT_EQ(rows->count(), 1u);
  auto* back = cast<NSMutableDictionary>(rows->objectAtIndex(0));
  EXPECT_EQ(back->bucketCount(), 3u);
  EXPECT_EQ(back->count(), 5u);
  // The keys are found where the string hash puts them.
  for (const char* k : {"first", "last", "city", "zip", "__recordId"})
    EXPECT_TRUE(S(k)->isEqual(back->objectForKey(S(k)))) << k;
  EXPECT_TRUE(back->isEqual(row));
}

TEST_F(ContainerTest, AnEmptyBucketInAStoredRowIsKeptAndTheRowWrittenBackWhole) {
  LXContainer* c = LXContainer::containerWithName(name());
  // A row as another writer of the stored form leaves it: a bucket it
  // emptied is an empty array, not the null object.
  Ref<NSMutableDictionary> row = adopt(NSMutableDictionary::alloc()->initWithCapacity(10));
  for (const char* k : {"first", "city", "__recordId"}) row->setObject_forKey(S(k), S(k));
  Ref<NSMutableArray> buckets = adopt(NSMutableArray::alloc()->init());
  int emptied = 0;
  for (NSObject* slot : *cast<NSArray>(row->valueForKey(S("array"))))
    buckets->addObject(slot == NSNull::null() && emptied++ < 2 ? NSMutableArray::array() : slot);
  Ref<LXManagedObject> stored = adopt(LXManagedObject::alloc()->init());
  stored->setObject_forKeyPath(buckets, std::string_view("array"));
  stored->setObject_forKeyPath(NSNumber::numberWithInt(3), std::string_view("count"));
  ASSERT_EQ(c->store_type(stored, S("NSMutableDictionary")), 1);

  NSMutableArray* rows = c->query(NSMutableDictionary::classObject());
  ASSERT_EQ(rows->count(), 1u);
  auto* back = cast<NSMutableDictionary>(rows->objectAtIndex(0));
  EXPECT_EQ(back->count(), 3u);
  EXPECT_TRUE(back->isEqual(row));
  // Written back (a field changed), every field is still there.
  back->setObject_forKey(S("Bern"), S("city"));
  ASSERT_EQ(c->set(back), 1);
  ASSERT_TRUE(c->close());
  Ref<LXContainer> again = adopt(LXContainer::alloc()->initWithName(name()));
  NSMutableArray* after = again->query(NSMutableDictionary::classObject());
  ASSERT_EQ(after->count(), 1u);
  auto* read = cast<NSMutableDictionary>(after->objectAtIndex(0));
  EXPECT_EQ(read->count(), 3u);
  EXPECT_TRUE(S("Bern")->isEqual(read->objectForKey(S("city"))));
  EXPECT_TRUE(S("first")->isEqual(read->objectForKey(S("first"))));
}

// ---- opening ---------------------------------------------------------------------------

// A writer of the documented two-file layout and nothing more: blocks
// written in place at the first fit, the index archived whole after each
// change, free space never cleared, no journal.
class ReferenceWriter {
 public:
  explicit ReferenceWriter(std::string base) : base_(std::move(base)) {
    index_ = retainRef(LXManagedObject::managedObject());
    index_->setObject_forKeyPath(NSNumber::numberWithInt(0), S("meta.filesize"));
    index_->setObject_forKeyPath(NSNumber::numberWithInt(0), S("meta.maxid"));
    writeWholeFile(base_ + ".ocd", "");
  }
  // Stores `value` as record `id` (0: a new one) at `at` (-1: the first fit).
  int store(int id, const char* value, int at = -1) {
    if (id == 0) id = ++maxId_;
    LXManagedObject* r = LXManagedObject::managedObject();
    r->setObject_forKeyPath(S(value), S("v"));
    r->setObject_forKeyPath(NSNumber::numberWithInt(id), S("__meta.id"));
    r->setObject_forKeyPath(S("T"), S("__meta.type"));
    Ref<NSMutableData> bytes = adopt(NSMutableData::alloc()->init());
    Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(bytes));
    archiver->encodeObject(r);
    bytes->encryptWithKey(LXContainer::scrambleKey());
    std::string data = readWholeFile(base_ + ".ocd");
    const size_t offset = at >= 0 ? static_cast<size_t>(at) : data.size();
    if (data.size() < offset + bytes->length()) data.resize(offset + bytes->length(), '\0');
    std::memcpy(data.data() + offset, bytes->constBytes(), bytes->length());
    writeWholeFile(base_ + ".ocd", data);
    const std::string t = std::to_string(id);
    index_->setObject_forKeyPath(NSNumber::numberWithInt(static_cast<int>(offset)), S(("objects.pos." + t).c_str()));
    index_->setObject_forKeyPath(NSNumber::numberWithInt(static_cast<int>(bytes->length())),
                                 S(("objects.length." + t).c_str()));
    auto* set = cast<NSMutableSet>(index_->objectForKeyPath(S("types.T")));
    if (!set) {
      set = NSMutableSet::setWithCapacity(10);
      index_->setObject_forKeyPath(set, S("types.T"));
    }
    set->addObject(S(t.c_str()));
    index_->setObject_forKeyPath(NSNumber::numberWithInt(static_cast<int>(data.size())), S("meta.filesize"));
    index_->setObject_forKeyPath(NSNumber::numberWithInt(maxId_), S("meta.maxid"));
    writeIndex();
    return static_cast<int>(offset);
  }
  void remove(int id) {
    const std::string t = std::to_string(id);
    index_->removeObjectForKeyPath(S(("objects.pos." + t).c_str()));
    index_->removeObjectForKeyPath(S(("objects.length." + t).c_str()));
    cast<NSMutableSet>(index_->objectForKeyPath(S("types.T")))->removeObject(S(t.c_str()));
    writeIndex();
  }
  int length(int id) {
    return cast<NSNumber>(index_->objectForKeyPath(S(("objects.length." + std::to_string(id)).c_str())))->intValue();
  }

 private:
  void writeIndex() { ASSERT_TRUE(NSArchiver::archiveRootObject_toFile(index_, S((base_ + ".oci").c_str()))); }
  std::string base_;
  Ref<LXManagedObject> index_;
  int maxId_ = 0;
};

TEST_F(ContainerTest, AContainerInTheDocumentedLayoutOpensAsItsIndexSaysAndOnlyAScanUsesFreeSpace) {
  auto valuesOf = [](LXContainer* c) {
    std::map<int, std::string> m;
    for (NSObject* o : *c->allIds()) {
      const int id = cast<NSString>(o)->intValue();
      LXManagedObject* r = c->objectWithId(id);
      auto* v = r ? cast<NSString>(r->objectForKeyPath(S("v"))) : nullptr;
      m[id] = v ? std::string(v->view()) : "<unreadable>";
    }
    return m;
  };
  using Values = std::map<int, std::string>;
  struct Case {
    const char* what;
    bool secondCopyInAGap;  // "one" stored again into a gap before its first block
  };
  // Stored again at the end, the later block is the newer; into an earlier
  // gap, the later block is the older one, and a scan keeps it all the same
  // (the blocks carry no order of their own).
  const Case cases[] = {{"stored again at the end", false}, {"stored again into a gap", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    AutoreleasePool inner;
    const std::string base = dir / k.what;
    {
      ReferenceWriter w(base);
      if (k.secondCopyInAGap) {
        w.store(0, "a longer record: the gap");  // record 1, whose block becomes the gap
      }
      // With a gap first, "one" is record 2 and so on.
      const int first = k.secondCopyInAGap ? 2 : 1;
      w.store(0, "one");
      w.store(0, "two");
      w.store(0, "three");
      if (k.secondCopyInAGap) {
        const int gapLength = w.length(1);
        w.remove(1);
        w.store(first, "one again", 0);  // into the gap at the start
        ASSERT_LE(w.length(first), gapLength);
      } else {
        w.store(first, "one again");
      }
      w.remove(first + 1);  // "two" removed: its block stays in free space
    }
    // Opened by its index: the record stored twice holds its last value,
    // the removed one does not come back.
    {
      Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(S(base.c_str())));
      ASSERT_NE(c, nullptr);
      Values expected = k.secondCopyInAGap ? Values{{2, "one again"}, {4, "three"}}
                                           : Values{{1, "one again"}, {3, "three"}};
      EXPECT_EQ(valuesOf(c), expected);
      EXPECT_FALSE(c->recovery().scanned);
      EXPECT_TRUE(c->close());
      // The opening cleared free space, so that a journal started now
      // never finds an old block there.
      EXPECT_TRUE(LXCheckContainer(base).clean());
    }
  }
  // The index lost: the data file is scanned, and of two blocks of one
  // record the later in the file is kept.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    AutoreleasePool inner;
    const std::string base = dir / (std::string(k.what) + " scanned");
    {
      ReferenceWriter w(base);
      if (k.secondCopyInAGap) w.store(0, "a longer record: the gap");
      const int first = k.secondCopyInAGap ? 2 : 1;
      w.store(0, "one");
      w.store(0, "two");
      w.store(0, "three");
      if (k.secondCopyInAGap) {
        w.remove(1);
        w.store(first, "one again", 0);
      } else {
        w.store(first, "one again");
      }
    }
    std::filesystem::remove(base + ".oci");
    CapturedOutput out;
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(S(base.c_str())));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->recovery().scanned);
    const Values got = valuesOf(c);
    const int first = k.secondCopyInAGap ? 2 : 1;
    EXPECT_EQ(got.at(first), k.secondCopyInAGap ? "one" : "one again") << out.text();
    EXPECT_NE(out.text().find("the later one"), std::string::npos) << out.text();
  }
}

TEST_F(ContainerTest, AMissingIndexNeverEmptiesTheDataFile) {
  {
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(name()));
    ASSERT_EQ(c->store_type(record("k", S("v")), S("T")), 1);
    ASSERT_EQ(c->store_type(record("k", S("w")), S("U")), 2);
    ASSERT_TRUE(c->close());
  }
  std::filesystem::remove(dir / "box.oci");
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(name()));
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->recovery().scanned);
  EXPECT_EQ(c->allIds()->count(), 2u);
  EXPECT_EQ(texts(c->allIdsForType(S("U"))), std::vector<std::string>{"2"});
  EXPECT_TRUE(S("w")->isEqual(c->objectWithId(2)->objectForKeyPath(S("k"))));
  EXPECT_EQ(c->store(record("k", S("x"))), 3);
  // No file at all: a new, empty container.
  ASSERT_TRUE(c->close());
  for (const char* ext : {".oci", ".ocd", ".ocj"}) std::filesystem::remove(dir / (std::string("box") + ext));
  Ref<LXContainer> fresh = adopt(LXContainer::alloc()->initWithName(name()));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->allIds()->count(), 0u);
  EXPECT_EQ(dataFile(), "");
}

TEST_F(ContainerTest, AnIndexThatCannotBeReadIsRebuiltFromTheDataFile) {
  // The data file holds two blocks; the index beside it is damaged in each
  // of these ways (and there is no journal to tell).
  {
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(name("good")));
    ASSERT_EQ(c->store_type(record("k", S("a")), S("T")), 1);
    ASSERT_EQ(c->store_type(record("k", S("b")), S("T")), 2);
    ASSERT_TRUE(c->close());
  }
  const std::string data = readWholeFile(dir / "good.ocd");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"garbage", "not an archive"},
      {"truncated", (dict("LXManagedObject", 1) + archiveString("meta")).substr(0, 40)},
      {"not a managed object", dict("NSMutableDictionary", 0)},
      {"no meta", dict("LXManagedObject", 0)},
      {"meta that holds text", dict("LXManagedObject", 1) + archiveString("meta") + dict("NSMutableDictionary", 2) +
                                   archiveString("filesize") + archiveString("0") + archiveString("maxid") + num(0)},
  };
  for (const Case& c : cases) {
    writeWholeFile(dir / "bad.oci", c.bytes);
    writeWholeFile(dir / "bad.ocd", data);
    std::filesystem::remove(dir / "bad.ocj");
    Ref<LXContainer> box = adopt(LXContainer::alloc()->initWithName(name("bad")));
    ASSERT_NE(box, nullptr) << c.what;
    EXPECT_EQ(texts(box->allIdsForType(S("T"))).size(), 2u) << c.what;
    EXPECT_TRUE(S("b")->isEqual(box->objectWithId(2)->objectForKeyPath(S("k")))) << c.what;
    EXPECT_EQ(box->maxId(), 2) << c.what;
    ASSERT_TRUE(box->close());
    EXPECT_EQ(readWholeFile(dir / "bad.ocd"), data) << c.what;
  }
  EXPECT_EQ(LXContainer::containerWithName(S((dir / "no/such/dir/box").c_str())), nullptr);
}

TEST_F(ContainerTest, UnknownIdentifiersAndAMissingDataFile) {
  {
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(name()));
    ASSERT_EQ(c->store(record("k", S("v"))), 1);
    EXPECT_EQ(c->objectWithId(2), nullptr);
    EXPECT_EQ(c->objectWithId(0), nullptr);
    EXPECT_EQ(c->objectWithId(-1), nullptr);
    EXPECT_FALSE(c->remove(record("k", S("never stored"))));
    ASSERT_TRUE(c->close());
  }
  // An index without its data file: opening fails and creates nothing.
  std::filesystem::remove(dir / "box.ocd");
  CapturedOutput out;
  EXPECT_EQ(LXContainer::containerWithName(name()), nullptr);
  EXPECT_NE(out.text().find("data file"), std::string::npos) << out.text();
  EXPECT_FALSE(std::filesystem::exists(dir / "box.ocd"));
}

// ---- free blocks ------------------------------------------------------------------------

TEST_F(ContainerTest, FreeBlocksAndTheIndexFileStayInStep) {
  // Random stores, rewrites and removals, some of them failing on a file
  // operation (and so taken back).
  oak::testing::FaultFileSystem fs(LXFileSystem::standard());
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName_fileSystem(name(), &fs));
  std::mt19937 random(7);
  std::vector<Ref<LXManagedObject>> live;
  int faults = 0;
  for (int step = 0; step < 400; ++step) {
    AutoreleasePool inner;
    const bool faulty = random() % 8 == 0;
    if (faulty) fs.arm(oak::testing::FaultFileSystem::kKinds[random() % 4], 1 + static_cast<int>(random() % 3), false);
    // A failed flush of the directory leaves the change made (in doubt only
    // for its durability).
    auto applied = [&](bool ok) {
      const bool fired = fs.takeFired() > 0;
      faults += fired;
      return ok || (fired && fs.lastFaultWasDirectoryFlush());
    };
    bool ok;
    if (!live.empty() && random() % 3 == 0) {
      const size_t i = random() % live.size();
      ok = c->remove(live[i]);
      if (applied(ok)) live.erase(live.begin() + static_cast<long>(i));
    } else if (!live.empty() && random() % 4 == 0) {
      LXManagedObject* r = live[random() % live.size()];
      r->setObject_forKeyPath(S(std::string(random() % 200, 'r').c_str()), S("f"));
      ok = c->store(r) > 0;
      applied(ok);
    } else {
      LXManagedObject* r = recordOfLength(220 + static_cast<int>(random() % 200), false);
      ok = c->store(r) > 0;
      if (applied(ok)) live.push_back(retainRef(r));
    }
    fs.disarm();
    // The free blocks are the gaps between the extents the index names, and
    // first fit is the first of them that is long enough.
    std::vector<std::pair<int, int>> blocks = blocksOf(c->freeBlocks());
    EXPECT_EQ(blocks, gapsOf(c->index())) << "step " << step;
    for (int length : {1, 80, 150, 400}) {
      int expected = -1;
      for (auto [offset, size] : blocks)
        if (size >= length) {
          expected = offset;
          break;
        }
      EXPECT_EQ(c->freeBlockForLength(length), expected) << "step " << step << " length " << length;
    }
    for (size_t i = 1; i < blocks.size(); ++i) EXPECT_GT(blocks[i].first, blocks[i - 1].first + blocks[i - 1].second);
    // After a checkpoint the index file is the archive of the index,
    // whatever the writer kept from earlier writes.
    if (step % 7 == 0) {
      ASSERT_TRUE(c->checkpoint()) << "step " << step;
      ASSERT_EQ(indexFile(), oak::testing::bytesOf(NSArchiver::archivedDataWithRootObject(c->index())))
          << "step " << step;
    }
  }
  EXPECT_GT(live.size(), 50u);
  EXPECT_GT(faults, 10);
  for (const Ref<LXManagedObject>& r : live)
    EXPECT_TRUE(r->isEqual(c->objectWithId(cast<NSNumber>(r->uniqueId())->intValue())));
}

// ---- opening with the index as flat tables ------------------------------------------------

TEST_F(ContainerTest, AContainerOpenedWithoutTheIndexsObjectsAnswersAsTheyWould) {
  // Records of two types, some removed, over two reopenings: the index's
  // dictionaries are read back with as many buckets as entries, so their
  // order is no longer the order of the stores.
  std::vector<int> kept;
  for (int round = 0; round < 2; ++round) {
    AutoreleasePool inner;
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(name()));
    std::vector<Ref<LXManagedObject>> stored;
    for (int i = 0; i < 150; ++i) {
      LXManagedObject* r = record("n", NSNumber::numberWithInt(i));
      ASSERT_GT(c->store_type(r, S(i % 3 ? "A" : "B")), 0);
      stored.push_back(retainRef(r));
    }
    for (size_t i = 0; i < stored.size(); i += 7) ASSERT_TRUE(c->remove(stored[i]));
    ASSERT_TRUE(c->close());
  }
  for (const char* ext : {".oci", ".ocd", ".ocj"})
    std::filesystem::copy_file(dir / ("box" + std::string(ext)), dir / ("twin" + std::string(ext)));

  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(name()));
  ASSERT_TRUE(c);
  const std::vector<std::string> all = texts(c->allIds()), a = texts(c->allIdsForType(S("A"))),
                                 b = texts(c->allIdsForType(S("B")));
  const std::vector<std::pair<int, int>> blocks = blocksOf(c->freeBlocks());
  EXPECT_EQ(all.size(), 300u - 2 * 22);
  EXPECT_EQ(a.size() + b.size(), all.size());
  EXPECT_TRUE(texts(c->allIdsForType(S("C"))).empty());
  EXPECT_EQ(c->maxId(), 300);
  EXPECT_EQ(cast<NSNumber>(c->objectWithId(2)->objectForKeyPath(S("n")))->intValue(), 1);
  EXPECT_EQ(c->objectWithId(1), nullptr);  // removed

  // The same answers once the index is made of objects, and the free space
  // is what its entries leave.
  LXManagedObject* index = c->index();
  EXPECT_EQ(texts(c->allIds()), all);
  EXPECT_EQ(texts(c->allIdsForType(S("A"))), a);
  EXPECT_EQ(texts(c->allIdsForType(S("B"))), b);
  EXPECT_EQ(blocks, gapsOf(index));
  EXPECT_EQ(blocksOf(c->freeBlocks()), blocks);

  // A change made straight after opening writes the files a change made on
  // the index's objects writes.
  Ref<LXContainer> twin = adopt(LXContainer::alloc()->initWithName(name("twin")));
  ASSERT_TRUE(twin && twin->index());
  for (LXContainer* each : {c.get(), twin.get()}) {
    AutoreleasePool inner;
    ASSERT_EQ(each->store_type(record("n", S("new")), S("A")), 301);
    LXManagedObject* old = each->objectWithId(5);
    ASSERT_TRUE(old && each->remove(old));
    ASSERT_TRUE(each->close());
  }
  EXPECT_EQ(indexFile(), indexFile("twin"));
  EXPECT_EQ(dataFile(), dataFile("twin"));
}

// ---- selecting and the mapping level ------------------------------------------------------

TEST_F(ContainerTest, SelectWithPredicates) {
  LXContainer* c = LXContainer::containerWithName(name());
  for (int i = 1; i <= 6; ++i) {
    NSMutableDictionary* row = NSMutableDictionary::dictionary();
    row->setObject_forKey(NSNumber::numberWithInt(i * 10), S("score"));
    row->setObject_forKey(S(i % 2 ? "odd" : "even"), S("kind"));
    ASSERT_EQ(c->set(row), i);
  }
  auto ids = [](NSArray* records) {
    std::vector<int> out;
    for (NSObject* r : *records) out.push_back(cast<NSNumber>(cast<LXManagedObject>(r)->uniqueId())->intValue());
    std::sort(out.begin(), out.end());
    return out;
  };
  NSString* type = S("NSMutableDictionary");
  using Op = LXPredicate::Operator;
  EXPECT_EQ(ids(c->select_type(LXPredicate::predicateWithKeyPath_operator_value(S("__meta.id"), Op::Greater,
                                                                                NSNumber::numberWithInt(4)),
                               type)),
            (std::vector<int>{5, 6}));
  // Fields of a stored dictionary are found inside its buckets.
  EXPECT_EQ(
      ids(c->select_type(LXPredicate::predicateWithKeyPath_operator_value(S("kind"), Op::Equal, S("even")), type)),
      (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(ids(c->select_type(LXPredicate::predicateWithKeyPath_operator_value(S("score"), Op::LessOrEqual,
                                                                                NSNumber::numberWithInt(20)),
                               type)),
            (std::vector<int>{1, 2}));
  EXPECT_EQ(
      ids(c->select_type(LXPredicate::predicateWithKeyPath_operator_value(S("missing"), Op::NotEqual, S("x")), type)),
      (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(
      c->select_type(LXPredicate::predicateWithKeyPath_operator_value(S("score"), Op::Less, S("text")), type)->count(),
      0u);  // a number and a text do not compare
  EXPECT_EQ(c->select_type(LXPredicate::predicateWithBlock([](NSObject*) { return true; }), S("Other"))->count(), 0u);

  NSMutableArray* rows =
      c->query_predicate(NSMutableDictionary::classObject(),
                         LXPredicate::predicateWithKeyPath_operator_value(S("kind"), Op::Equal, S("odd")));
  ASSERT_EQ(rows->count(), 3u);
  for (NSObject* r : *rows) EXPECT_TRUE(S("odd")->isEqual(cast<NSDictionary>(r)->objectForKey(S("kind"))));
  EXPECT_EQ(c->mappingSize(), 9u);  // six from set:, three queried
}

TEST_F(ContainerTest, MappedObjectsLeaveTheTableWhenReleased) {
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(name()));
  {
    AutoreleasePool inner;
    for (int i = 0; i < 4; ++i) {
      Ref<NSMutableDictionary> row = adopt(NSMutableDictionary::alloc()->initWithCapacity(4));
      row->setObject_forKey(NSNumber::numberWithInt(i), S("n"));
      ASSERT_EQ(c->set(row), i + 1);
      EXPECT_EQ(c->mappingSize(), 1u);
    }  // each row's last reference goes with its Ref
  }
  EXPECT_EQ(c->mappingSize(), 0u);
  EXPECT_EQ(c->count(NSMutableDictionary::classObject()), 4u);
  EXPECT_EQ(texts(c->idsForClass(NSMutableDictionary::classObject())).size(), 4u);

  Ref<NSMutableArray> rows;
  {
    AutoreleasePool inner;
    rows = c->query(NSMutableDictionary::classObject());
  }
  ASSERT_EQ(rows->count(), 4u);
  EXPECT_EQ(c->mappingSize(), 4u);
  EXPECT_EQ(rows->objectAtIndex(0)->retainCount(), 1);  // the array holds the only reference

  // set: of a mapped object rewrites its record under the same identifier.
  auto* first = cast<NSMutableDictionary>(rows->objectAtIndex(0));
  const int id = c->set(first);
  EXPECT_GT(id, 0);
  first->setObject_forKey(S("changed"), S("n"));
  EXPECT_EQ(c->set(first), id);
  EXPECT_EQ(c->allIds()->count(), 4u);

  // delete: removes the record and forgets the object.
  EXPECT_TRUE(c->delete_(first));
  EXPECT_EQ(c->mappingSize(), 3u);
  EXPECT_EQ(c->objectWithId(id), nullptr);
  EXPECT_EQ(c->allIds()->count(), 3u);
  // An object never stored or queried: nothing happens.
  Ref<NSMutableDictionary> stranger = adopt(NSMutableDictionary::alloc()->initWithCapacity(2));
  EXPECT_FALSE(c->delete_(stranger));
  EXPECT_EQ(c->allIds()->count(), 3u);

  // Mapped objects keep the container alive until their callbacks ran.
  LXContainer* raw = c.get();
  c = nullptr;
  EXPECT_EQ(raw->mappingSize(), 3u);
  rows = nullptr;  // the last mapped objects go, and with them the container

  // queryById:class: hands out an object owned by the current pool.
  Ref<LXContainer> again = adopt(LXContainer::alloc()->initWithName(name()));
  {
    AutoreleasePool inner;
    NSObject* row = again->queryById_class(2, NSMutableDictionary::classObject());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(again->mappingSize(), 1u);
    EXPECT_EQ(again->queryById_class(99, NSMutableDictionary::classObject()), nullptr);
  }
  EXPECT_EQ(again->mappingSize(), 0u);
}

// ---- threads ----------------------------------------------------------------------------

// The body of one thread of the sharing test: records through the record
// level, and mapped objects made and dropped on this thread while the other
// threads change the mapping table too.
class SharingWorker : public NSObject {
  OAK_CLASS(SharingWorker, NSObject)
 public:
  static constexpr int kEach = 25;
  Ref<LXContainer> container;
  std::atomic<int>* failures = nullptr;
  std::atomic<int>* finished = nullptr;

  void run(NSNumber* which) {
    const int t = which->intValue();
    for (int i = 0; i < kEach; ++i) {
      AutoreleasePool inner;
      LXManagedObject* r = LXManagedObject::managedObject();
      r->setObject_forKeyPath(NSNumber::numberWithInt(t * 1000 + i), S("v"));
      const int id = container->store_type(r, S("R"));
      LXManagedObject* back = id > 0 ? container->objectWithId(id) : nullptr;
      if (!back || !NSNumber::numberWithInt(t * 1000 + i)->isEqual(back->objectForKeyPath(S("v")))) ++*failures;
      Ref<NSMutableDictionary> row = adopt(NSMutableDictionary::alloc()->initWithCapacity(2));
      row->setObject_forKey(NSNumber::numberWithInt(i), S("n"));
      if (container->set(row) <= 0) ++*failures;
      if (container->query(NSMutableDictionary::classObject())->count() == 0) ++*failures;
    }
    ++*finished;
  }
};
OAK_DEFINE_CLASS(SharingWorker, NSObject, .methods({oak::method("run:", &SharingWorker::run)}));

TEST_F(ContainerTest, ThreadsShareOneContainer) {
  constexpr int kThreads = 4;
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(name()));
  std::atomic<int> failures{0}, finished{0};
  Ref<SharingWorker> worker = adopt(SharingWorker::alloc());
  worker->container = c;
  worker->failures = &failures;
  worker->finished = &finished;
  std::vector<Ref<NSNumber>> which;
  for (int t = 0; t < kThreads; ++t) {
    which.push_back(adopt(NSNumber::alloc()->initWithInt(t)));
    NSThread::detachNewThreadSelector_toTarget_withObject("run:", worker, which.back());
  }
  for (int waited = 0; finished.load() < kThreads && waited < 60000; waited += 5) usleep(5000);
  ASSERT_EQ(finished.load(), kThreads);
  usleep(20000);  // let the threads end their pools
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(c->allIdsForType(S("R"))->count(), static_cast<uint32_t>(kThreads * SharingWorker::kEach));
  EXPECT_EQ(c->mappingSize(), 0u);
  EXPECT_EQ(c->maxId(), 2 * kThreads * SharingWorker::kEach);
}

}  // namespace
