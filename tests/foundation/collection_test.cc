// Collections: array order, sorting and searching, dictionary buckets and
// their iteration order, sets, counted sets, index sets, enumerators, sort
// descriptors, and the texts and hashes everything else depends on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSCoder.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSEnumerator.h"
#include "foundation/NSIndexSet.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "foundation/NSSortDescriptor.h"
#include "foundation/NSString.h"
#include "tests/support/ns_string.h"

using namespace oak;
using oak::testing::str;

namespace {

// Both of these are file-wide because an Item's destructor and comparators cannot reach the
// fixture. SetUp clears them before each test. Items still held by the fixture's pool are
// destroyed after the test body has ended, and they append their names then.
std::string journal;  // destruction order of Items
int probes = 0;       // comparisons made by the comparators below

// An element with a sort key and a name; its comparators are invoked by name.
class Item : public NSObject {
  OAK_CLASS(Item, NSObject)
 public:
  int key = 0;
  std::string name;

  // Null counts as smaller than any item, and the call is counted before that check.
  // compareLoosely: calls this once when the receiver is greater and twice otherwise, so probes
  // does not equal the number of comparisons made with it.
  int compareKey(Item* other) {
    ++probes;
    if (!other) return 1;
    return key < other->key ? -1 : (key > other->key ? 1 : 0);
  }
  // Answers 2 instead of 1 for "after": only 1 reorders.
  int compareLoosely(Item* other) { return compareKey(other) == 1 ? 2 : compareKey(other); }
  // The comma operator counts the call and then yields the constant. None of these three
  // comparators looks at its argument, so a search using them gets no match and has to end by
  // running out of range.
  int alwaysAfter(NSObject*) { return ++probes, 1; }
  int alwaysBefore(NSObject*) { return ++probes, -1; }
  int alwaysFar(NSObject*) { return ++probes, 7; }
  NSString* description() override { return NSString::stringWithUTF8String(name.c_str()); }

 protected:
  ~Item() override { journal += name + ";"; }
};

// Sorting and searching receive a comparator as a selector string. Each comparator therefore needs
// an entry here under the exact name the tests pass, colon included.
OAK_DEFINE_CLASS(
    Item, NSObject,
    .methods({oak::method("compareKey:", &Item::compareKey), oak::method("compareLoosely:", &Item::compareLoosely),
              oak::method("alwaysAfter:", &Item::alwaysAfter), oak::method("alwaysBefore:", &Item::alwaysBefore),
              oak::method("alwaysFar:", &Item::alwaysFar)}));

// The pool takes over the reference from alloc, so callers get a borrowed pointer that stays valid
// until the fixture goes away. A test that needs an Item destroyed at a certain moment must call
// alloc and release itself.
Item* item(const char* name, int key = 0) {
  Item* i = Item::alloc();
  i->name = std::string(name);
  i->key = key;
  return autoreleased(i);
}

NSNumber* num(int n) { return NSNumber::numberWithInt(n); }
std::string text(NSObject* o) { return o ? o->description()->UTF8String() : "(null)"; }

NSMutableArray* strings(std::initializer_list<const char*> texts) {
  NSMutableArray* a = NSMutableArray::array();
  for (const char* t : texts) a->addObject(str(t));
  return a;
}

// The exchange sort exactly as the array's contract describes it: the
// reference the real sort must agree with for consistent comparators.
std::vector<NSObject*> exchangeSort(std::vector<NSObject*> v, SEL s) {
  // Trace for b, a, c, a: the front pair is swapped to a, b, c, a; then c and the last a are
  // swapped, giving a, b, a, c; stepping back finds b before a and swaps again, giving a, a, b, c.
  // Equal neighbours are not swapped, which keeps their order.
  size_t i = 0;
  // Adding on the left side keeps an empty vector out of the loop; size() - 1 would wrap around to
  // a huge number. The loop ends only for a consistent comparator: one that always answers 1 would
  // swap three or more elements forever.
  while (i + 1 < v.size()) {
    // The test is for exactly 1, not for a positive answer. compareLoosely: gives 2 where
    // compareKey: gives 1, so under it nothing moves and the expected result is the input order.
    if (send(v[i], s, v[i + 1]).integer == 1) {
      std::swap(v[i], v[i + 1]);
      // The element moved forward may also belong before its new left neighbour, so the scan steps
      // back one pair. At the front there is no such neighbour, and it goes on with the pair at 1.
      i = i == 0 ? 1 : i - 1;
    } else {
      ++i;
    }
  }
  return v;
}

// Records what a class body writes and hands out what a test prepared.
class RecordingCoder : public NSCoder {
  OAK_CLASS(RecordingCoder, NSCoder)
 public:
  std::vector<std::string> classNames;
  // Holds a reference to each encoded object, so a test can inspect it, or feed it back through
  // toRead, after encodeWithCoder has returned.
  std::vector<Ref<NSObject>> written;
  Ref<NSObject> toRead;
  void encodeObject(NSObject* o) override {
    classNames.push_back(o->isa()->name());
    written.push_back(retainRef(o));
  }
  // Answers the same borrowed object on every call and does not consume it. A test sets toRead
  // before decoding; null stands for a stream that yields no object.
  NSObject* decodeObject() override { return toRead; }
};
OAK_DEFINE_CLASS(RecordingCoder, NSCoder);

class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal.clear();
    probes = 0;
  }
  // Constructed before SetUp and destroyed with the fixture, so autoreleased objects live through
  // the whole test body. For that reason a pooled object without other owners shows a retain count
  // of 1 in the tests below.
  AutoreleasePool pool_;
};

// ---- arrays -----------------------------------------------------------------

TEST_F(CollectionTest, SortGivesTheExchangeSortResultAndMarksTheArray) {
  NSMutableArray* input = strings({"b", "a", "c", "a"});
  NSMutableArray* sorted = input->sortedArrayUsingSelector("compare:");
  EXPECT_EQ(text(sorted), "[a, a, b, c]");
  EXPECT_EQ(sorted->sortedBy(), "compare:");
  // The argument is a separate string with equal text. Since the array now carries a marker, this
  // lookup goes through the sorted search and not through isEqual:.
  EXPECT_EQ(sorted->indexOfObject(str("c")), 3);
  EXPECT_EQ(sorted->retainCount(), 1);  // held by the pool only
  EXPECT_EQ(text(input), "[b, a, c, a]");
  EXPECT_EQ(input->sortedBy(), "");

  // Equal keys keep their order, and the result is the exchange sort's for
  // random inputs, by identity of the elements.
  std::mt19937 random(7);
  for (SEL s : {"compareKey:", "compareLoosely:"}) {
    // Lengths run from 0 to 22, so empty and one-element arrays are covered too. With only five
    // possible keys, every array longer than five has duplicates, which is what puts the order of
    // equal elements to the test. The generator's fixed seed makes a failing round repeatable.
    for (int round = 0; round < 60; ++round) {
      NSMutableArray* a = NSMutableArray::array();
      const int n = round % 23;
      for (int i = 0; i < n; ++i) a->addObject(item(std::to_string(i).c_str(), static_cast<int>(random() % 5)));
      std::vector<NSObject*> expected = exchangeSort(std::vector<NSObject*>(a->begin(), a->end()), s);
      NSMutableArray* got = a->sortedArrayUsingSelector(s);
      // Compares pointers, not texts or keys. Two items with equal keys that changed places would
      // pass a comparison by key but fail here.
      EXPECT_EQ(std::vector<NSObject*>(got->begin(), got->end()), expected) << s << " round " << round;
    }
  }

  // An empty array gives a new empty array without marker.
  NSMutableArray* empty = NSMutableArray::array();
  NSMutableArray* none = empty->sortedArrayUsingSelector("compare:");
  EXPECT_NE(none, empty);
  EXPECT_EQ(none->count(), 0u);
  EXPECT_EQ(none->sortedBy(), "");

  // Appending or replacing clears the marker; removing keeps it.
  sorted->removeObjectAtIndex(0);
  EXPECT_EQ(sorted->sortedBy(), "compare:");
  sorted->addObject(str("b"));
  EXPECT_EQ(sorted->sortedBy(), "");
}

TEST_F(CollectionTest, SortedSearchFindsByComparisonAndAlwaysEnds) {
  NSMutableArray* sorted = strings({"g", "a", "e", "c", "b", "a"})->sortedArrayUsingSelector("compare:");
  ASSERT_EQ(text(sorted), "[a, a, b, c, e, g]");
  struct Probe {
    const char* object;
    bool found;
  };
  for (Probe p : std::vector<Probe>{{"a", true},
                                    {"b", true},
                                    {"c", true},
                                    {"e", true},
                                    {"g", true},
                                    {"0", false},
                                    {"aa", false},
                                    {"d", false},
                                    {"f", false},
                                    {"z", false}}) {
    int32_t i = sorted->indexOfObject(str(p.object));
    if (p.found) {
      // Must stop the test before the cast below: an index of -1 would turn into 4294967295 as an
      // unsigned value.
      ASSERT_GE(i, 0) << p.object;
      // Checks the text at the index and not the index itself, because "a" is stored at 0 and 1
      // and the search may land on either.
      EXPECT_EQ(text(sorted->objectAtIndex(static_cast<uint32_t>(i))), p.object);
    } else {
      EXPECT_EQ(i, -1) << p.object;
    }
  }
  EXPECT_EQ(sorted->indexOfObject(nullptr), -1);

  // Comparators that never answer 0 end after a halving number of probes.
  NSMutableArray* many = NSMutableArray::array();
  // Keys equal positions, so the array is already ordered for compareKey: and item i has to be
  // found at index i. The later search for 617 relies on this.
  for (int i = 0; i < 1000; ++i) many->addObject(item("x", i));
  for (SEL s : {"alwaysAfter:", "alwaysBefore:", "alwaysFar:"}) {
    // Sets the marker without sorting, which is how a comparator that could never produce a sorted
    // array gets into the search.
    many->setSortedBy(s);
    probes = 0;
    EXPECT_EQ(many->indexOfObject(item("probe")), -1) << s;
    // Halving 1000 elements goes 500, 250, 125, 62, 31, 15, 7, 3, 1, 0, which is ten probes. The
    // limit of 11 leaves room for one more but fails a linear scan.
    EXPECT_LE(probes, 11) << s;
  }
  many->setSortedBy("compareKey:");
  probes = 0;
  EXPECT_EQ(many->indexOfObject(item("probe", 617)), 617);
  EXPECT_LE(probes, 11);

  // Without a marker: the first element that answers isEqual:.
  NSMutableArray* plain = strings({"b", "a", "b"});
  EXPECT_EQ(plain->indexOfObject(str("b")), 0);
  EXPECT_EQ(plain->indexOfObject(str("q")), -1);
}

TEST_F(CollectionTest, IndexesOutsideTheArrayChangeNothing) {
  struct Case {
    uint32_t index;
    const char* after;
  };
  // Index 3 equals the count and is the first one outside. 0xFFFFFFFF is the largest index and
  // would read as -1 if it were treated as signed.
  for (Case c : std::vector<Case>{{3, "[a, b, c]"},
                                  {4, "[a, b, c]"},
                                  {0xFFFFFFFFu, "[a, b, c]"},
                                  {1, "[a, c]"},
                                  {0, "[b, c]"},
                                  {2, "[a, b]"}}) {
    NSMutableArray* a = strings({"a", "b", "c"});
    a->removeObjectAtIndex(c.index);
    EXPECT_EQ(text(a), c.after) << c.index;
  }

  NSMutableArray* a = strings({"a", "b", "c"});
  EXPECT_EQ(a->objectAtIndex(3), nullptr);
  // Replacing at 3 is ignored because no element is there. The insertion uses 4, one past the
  // count, since index 3 would be the position directly behind the last element.
  a->replaceObjectAtIndex_withObject(3, str("z"));
  a->insertObject_atIndex(str("z"), 4);
  EXPECT_EQ(text(a), "[a, b, c]");

  struct Range {
    uint32_t location, length;
    const char* result;
  };
  // A range reaching past the end is cut off there, and one starting at or beyond the end gives an
  // empty array. For {2, 0xFFFFFFFF} the sum of location and length wraps to 1 in 32 bits, so an
  // end computed that way would lose the "c" expected here.
  for (Range r : std::vector<Range>{{0, 2, "[a, b]"},
                                    {1, 10, "[b, c]"},
                                    {2, 0xFFFFFFFFu, "[c]"},
                                    {3, 1, "[]"},
                                    {10, 2, "[]"},
                                    {0xFFFFFFFFu, 0xFFFFFFFFu, "[]"}}) {
    EXPECT_EQ(text(a->subarrayWithRange(NSMakeRange(r.location, r.length))), r.result) << r.location << "+" << r.length;
  }
}

TEST_F(CollectionTest, ElementsAreReleasedFirstToLast) {
  // Created and released by hand, outside the pool, so that the test decides when references end.
  NSMutableArray* a = NSMutableArray::alloc()->init();
  for (const char* n : {"p", "q", "r"}) {
    Item* i = Item::alloc();
    i->name = n;
    a->addObject(i);
    // Leaves the array as the only owner. removeAllObjects then destroys the items at once, and
    // the journal is complete when it is read on the next line.
    i->release();
  }
  a->removeAllObjects();
  EXPECT_EQ(journal, "p;q;r;");
  EXPECT_EQ(a->count(), 0u);
  a->addObject(item("s"));  // still usable
  EXPECT_EQ(a->count(), 1u);
  a->release();
}

TEST_F(CollectionTest, JoinedEnumeratedAndCopied) {
  NSMutableArray* a = NSArray::arrayWithObjects(str("x"), num(2), nullptr);
  EXPECT_EQ(text(a->componentsJoinedByString(str(", "))), "x, 2");
  EXPECT_EQ(text(NSMutableArray::array()->componentsJoinedByString(str("-"))), "");

  // The enumerator sees elements appended while it runs.
  NSEnumerator* e = a->objectEnumerator();
  EXPECT_EQ(text(e->nextObject()), "x");
  a->addObject(str("y"));
  EXPECT_EQ(text(e->nextObject()), "2");
  EXPECT_EQ(text(e->nextObject()), "y");
  // Asking twice shows that a finished enumerator stays finished and keeps answering null.
  EXPECT_EQ(e->nextObject(), nullptr);
  EXPECT_EQ(e->nextObject(), nullptr);

  // copy of a mutable array is a new array; of an immutable one the array.
  Ref<NSObject> c = adopt(a->copy());
  EXPECT_NE(c.get(), a);
  EXPECT_TRUE(c->isEqual(a));
  Ref<NSArray> fixed = adopt(NSArray::alloc()->initWithObjects(str("x"), nullptr));
  Ref<NSObject> same = adopt(fixed->copy());
  EXPECT_EQ(same.get(), fixed.get());
}

// ---- dictionaries -----------------------------------------------------------

TEST_F(CollectionTest, IterationFollowsBucketsThenInsertion) {
  struct Case {
    std::vector<int> keys;
    const char* allKeys;
  };
  // A number hashes to its value and this dictionary has ten buckets, so the last digit picks the
  // bucket: 22, 3 and 15 go to 2, 3 and 5. 12 and 2 share bucket 2 and keep the order in which
  // they were added, as the second and third cases show.
  for (const Case& c : std::vector<Case>{{{15, 3, 22}, "[22, 3, 15]"},
                                         {{12, 2}, "[12, 2]"},
                                         {{2, 12}, "[2, 12]"},
                                         {{9, 19, 0, 10}, "[0, 10, 9, 19]"}}) {
    NSMutableDictionary* d = NSDictionary::dictionary();
    for (int k : c.keys) d->setObject_forKey(str("v"), num(k));
    EXPECT_EQ(text(d->allKeys()), c.allKeys);
  }

  // A copy has as many buckets as the source has entries, so its order is
  // that of its own buckets: 3 % 3 and 15 % 3 are 0, 22 % 3 is 1.
  NSMutableDictionary* d = NSDictionary::dictionary();
  for (int k : {15, 3, 22}) d->setObject_forKey(num(k * 10), num(k));
  Ref<NSMutableDictionary> copy = adopt(static_cast<NSMutableDictionary*>(d->mutableCopy()));
  EXPECT_EQ(copy->count(), 3u);
  EXPECT_EQ(copy->bucketCount(), 3u);
  // The copy is filled in the source's iteration order 22, 3, 15. Bucket 0 therefore receives 3
  // before 15, although 15 was added to the source first, and 22 follows from bucket 1.
  EXPECT_EQ(text(copy->allKeys()), "[3, 15, 22]");
  EXPECT_EQ(text(copy->allValues()), "[30, 150, 220]");
  EXPECT_TRUE(copy->isEqual(d));
  EXPECT_TRUE(d->isEqual(copy));
  // Equal dictionaries can thus have different hashes. Code that looks up or compares dictionaries
  // by hash must not take a difference as proof that their contents differ.
  EXPECT_NE(copy->hash(), d->hash());  // the hash follows iteration order
}

TEST_F(CollectionTest, BucketCountsByConstructor) {
  NSMutableDictionary* three =
      NSDictionary::dictionaryWithObjectsAndKeys(num(1), str("a"), num(2), str("b"), num(3), str("c"), nullptr);
  // The Ref variables keep the objects alive while the table below holds plain pointers to them.
  Ref<NSDictionary> init = adopt(NSDictionary::alloc()->init());
  Ref<NSMutableDictionary> zero = adopt(NSMutableDictionary::alloc()->initWithCapacity(0));
  Ref<NSMutableDictionary> seven = adopt(NSMutableDictionary::alloc()->initWithCapacity(7));
  Ref<NSDictionary> listed = adopt(NSDictionary::alloc()->initWithObjectsAndKeys(num(1), str("a"), nullptr));
  Ref<NSObject> copied = adopt(three->copy());
  Ref<NSObject> emptyCopy = adopt(NSDictionary::dictionary()->mutableCopy());
  struct Case {
    const char* how;
    NSDictionary* d;
    uint32_t buckets;
  };
  // A requested capacity of 0 falls back to ten buckets, and so does the copy of an empty
  // dictionary, whose entry count is 0. Keys are placed by remainder, so a bucket count of zero
  // could not work.
  for (Case c : std::vector<Case>{{"init", init, 1024},
                                  {"initWithCapacity: 0", zero, 10},
                                  {"initWithCapacity: 7", seven, 7},
                                  {"dictionary", NSDictionary::dictionary(), 10},
                                  {"dictionaryWithCapacity: 0", NSDictionary::dictionaryWithCapacity(0), 10},
                                  {"dictionaryWithCapacity: 50", NSDictionary::dictionaryWithCapacity(50), 50},
                                  {"dictionaryWithObjectsAndKeys:", three, 10},
                                  {"initWithObjectsAndKeys:", listed, 10},
                                  {"copy of a mutable one", cast<NSDictionary>(copied), 3},
                                  {"mutableCopy of an empty one", cast<NSDictionary>(emptyCopy), 10}}) {
    ASSERT_NE(c.d, nullptr) << c.how;
    EXPECT_EQ(c.d->bucketCount(), c.buckets) << c.how;
  }
  EXPECT_EQ(three->count(), 3u);
  EXPECT_EQ(text(three->objectForKey(str("b"))), "2");
}

TEST_F(CollectionTest, ReplaceRemoveAndEmptyBuckets) {
  NSMutableDictionary* d = NSDictionary::dictionary();
  // 2, 12 and 22 all fall into bucket 2 and 5 is alone in bucket 5, so the test can watch both a
  // shared bucket and one that empties with a single removal.
  for (int k : {2, 12, 22, 5}) d->setObject_forKey(num(k), num(k));
  // The array reached by key-value access is the dictionary's own, not a snapshot. The checks
  // below read later changes through this same pointer.
  auto* buckets = cast<NSArray>(d->valueForKey(str("array")));
  ASSERT_NE(buckets, nullptr);
  ASSERT_EQ(buckets->count(), 10u);

  NSString* value = str("new");
  d->setObject_forKey(value, num(12));
  EXPECT_EQ(d->count(), 4u);
  EXPECT_EQ(d->objectForKey(num(12)), value);
  EXPECT_EQ(value->retainCount(), 2);  // the pool's and the dictionary's

  d->setObject_forKey(nullptr, num(12));  // a null value removes
  EXPECT_EQ(d->count(), 3u);
  EXPECT_EQ(value->retainCount(), 1);
  EXPECT_EQ(text(d->allKeys()), "[2, 22, 5]");  // the gap closes
  d->removeObjectForKey(num(99));               // absent: nothing
  EXPECT_EQ(d->count(), 3u);

  d->removeObjectForKey(num(5));
  EXPECT_EQ(buckets->objectAtIndex(5), NSNull::null());  // the last key of a bucket empties it
  d->removeObjectForKey(num(2));
  d->removeObjectForKey(num(22));
  EXPECT_EQ(buckets->objectAtIndex(2), NSNull::null());
  EXPECT_EQ(d->count(), 0u);
  EXPECT_EQ(text(d), "{}");

  d->setObject_forKey(str("v"), num(3));
  d->removeAllObjects();
  EXPECT_EQ(d->count(), 0u);
  EXPECT_EQ(d->objectForKey(num(3)), nullptr);
  // Still read through the pointer fetched at the start, so removeAllObjects is expected to empty
  // the buckets in place.
  EXPECT_EQ(buckets->objectAtIndex(3), NSNull::null());
}

TEST_F(CollectionTest, KeysAreCopied) {
  NSMutableString* key = NSMutableString::stringWithString(str("ab"));
  NSMutableDictionary* d = NSDictionary::dictionary();
  d->setObject_forKey(str("v"), key);
  key->appendString(str("c"));
  EXPECT_EQ(text(d->objectForKey(str("ab"))), "v");
  EXPECT_EQ(d->objectForKey(str("abc")), nullptr);
  // The stored key is a different object. If the dictionary kept the caller's mutable string, the
  // append would change its hash while the entry stayed in the bucket chosen for "ab".
  EXPECT_NE(d->allKeys()->objectAtIndex(0), key);
  EXPECT_EQ(text(d->allKeys()), "[ab]");

  // Literal (immutable) keys are shared.
  d->setObject_forKey(str("w"), "lit"_ns);
  // Compares pointers: an immutable key cannot change later, so its copy may be the object itself.
  EXPECT_EQ(d->allKeysForObject(str("w"))->objectAtIndex(0), "lit"_ns);
}

TEST_F(CollectionTest, MergingAndSearchingByValue) {
  NSMutableDictionary* d = NSDictionary::dictionary();
  for (int k : {15, 3, 22}) d->setObject_forKey(str(k == 3 ? "other" : "same"), num(k));
  EXPECT_EQ(text(d->allKeysForObject(str("same"))), "[22, 15]");
  EXPECT_EQ(text(d->allKeysForObject(str("none"))), "[]");

  NSMutableDictionary* more = NSDictionary::dictionary();
  more->setObject_forKey(str("replaced"), num(3));
  more->setObject_forKey(str("added"), num(4));
  d->addEntriesFromDictionary(more);
  EXPECT_EQ(d->count(), 4u);
  EXPECT_EQ(text(d), "{22:same, 3:replaced, 4:added, 15:same}");
  // Merging a dictionary into itself reads and writes the same buckets. Every key is already
  // present, so values are only replaced and the count stays 4.
  d->addEntriesFromDictionary(d);
  EXPECT_EQ(d->count(), 4u);
}

TEST_F(CollectionTest, EqualityNeedsEqualCountsAndValues) {
  NSMutableDictionary* a = NSDictionary::dictionaryWithObjectsAndKeys(str("1"), str("x"), str("2"), str("y"), nullptr);
  // One bucket against ten in the other dictionary, and the entries added in the opposite order:
  // equality must depend on neither.
  NSMutableDictionary* b = NSDictionary::dictionaryWithCapacity(1);
  b->setObject_forKey(str("2"), str("y"));
  EXPECT_FALSE(a->isEqual(b));
  b->setObject_forKey(str("1"), str("x"));
  EXPECT_TRUE(a->isEqual(b));
  // The counts still agree, so only comparing the value under "x" can tell the two apart.
  b->setObject_forKey(str("9"), str("x"));
  EXPECT_FALSE(a->isEqual(b));
  EXPECT_FALSE(a->isEqual(strings({"x", "y"})));
  EXPECT_TRUE(strings({"x", "y"})->isEqual(strings({"x", "y"})));
  EXPECT_FALSE(strings({"x", "y"})->isEqual(strings({"x"})));
  EXPECT_FALSE(strings({"x", "y"})->isEqual(strings({"y", "x"})));
}

TEST_F(CollectionTest, BucketsChangedFromOutsideAreReadAsTheyAre) {
  // The container reads and writes a dictionary's buckets by name; a bucket
  // emptied there must neither crash a lookup nor keep its old entries.
  NSMutableDictionary* d = NSDictionary::dictionary();
  d->setObject_forKey(str("v"), num(2));
  d->setObject_forKey(str("w"), num(12));
  auto* buckets = cast<NSMutableArray>(d->valueForKey(str("array")));
  ASSERT_NE(buckets, nullptr);
  buckets->replaceObjectAtIndex_withObject(2, NSNull::null());
  EXPECT_EQ(d->objectForKey(num(12)), nullptr);
  // Both keys were in bucket 2, so emptying it from outside must bring the count to 0. A
  // separately kept counter would still say 2.
  EXPECT_EQ(d->count(), 0u);
  // 22 also belongs in bucket 2, so the dictionary has to start a new entry list where it finds
  // NSNull.
  d->setObject_forKey(str("x"), num(22));
  EXPECT_EQ(text(d), "{22:x}");
}

// ---- texts and hashes -------------------------------------------------------

TEST_F(CollectionTest, DescriptionsAndHashes) {
  NSMutableDictionary* kv = NSDictionary::dictionaryWithObjectsAndKeys(str("v"), str("k"), nullptr);
  NSMutableDictionary* numbers = NSDictionary::dictionary();
  for (int k : {15, 3, 22}) numbers->setObject_forKey(str("v"), num(k));
  NSMutableSet* set = NSMutableSet::set();
  set->addObject(str("a"));
  struct Case {
    const char* what;
    NSObject* object;
    const char* description;
    uint32_t hash;
  };
  // String hash: h = 17, then h * 37 + byte; "a" 726, "k" 736, "v" 747, "x" 749.
  for (Case c : std::vector<Case>{
           {"array", NSArray::arrayWithObjects(str("x"), num(2), nullptr), "[x, 2]", (17u * 37 + 749) * 37 + 2},
           {"empty array", NSMutableArray::array(), "[]", 17},
           {"nested array", NSArray::arrayWithObjects(strings({"a"}), kv, nullptr), "[[a], {k:v}]",
            (17u * 37 + (17u * 37 + 726)) * 37 + (17u * 1369 + 736 * 37 + 747)},
           {"dictionary", kv, "{k:v}", 17u * 1369 + 736 * 37 + 747},
           {"dictionary of numbers", numbers, "{22:v, 3:v, 15:v}", 3594417218u},  // wraps around
           {"empty dictionary", NSDictionary::dictionary(), "{}", 17},
           {"set", set, "<set> [a]", 17u * 37 + 726},
           {"empty set", NSMutableSet::set(), "<set> []", 17},
       }) {
    EXPECT_EQ(text(c.object), c.description) << c.what;
    // Hashes are unsigned 32-bit and wrap. The dictionary of numbers reaches 46544090178 in its
    // last step, and taking off ten times 2^32 leaves the 3594417218 in the table. A dictionary
    // feeds in key, then value, for each entry, which is why the one-entry case multiplies 17 by
    // 37 twice, that is by 1369.
    EXPECT_EQ(c.object->hash(), c.hash) << c.what;
  }
}

// ---- sets -------------------------------------------------------------------

TEST_F(CollectionTest, SetsKeepCopiesInDictionaryOrder) {
  NSMutableSet* s = NSMutableSet::set();
  for (int k : {15, 3, 22, 3}) s->addObject(num(k));
  EXPECT_EQ(s->count(), 3u);
  EXPECT_EQ(text(s->allObjects()), "[22, 3, 15]");
  NSEnumerator* e = s->objectEnumerator();
  EXPECT_EQ(text(e->nextObject()), "22");
  EXPECT_TRUE(s->member(num(15)));
  EXPECT_FALSE(s->member(num(4)));
  s->removeObject(num(3));
  s->removeObject(num(4));
  EXPECT_EQ(text(s), "<set> [22, 15]");

  NSMutableString* m = NSMutableString::stringWithString(str("ab"));
  s->addObject(m);
  m->appendString(str("c"));
  EXPECT_TRUE(s->member(str("ab")));
  EXPECT_FALSE(s->member(str("abc")));

  // Bucket counts: setWithArray: the array's count; copies the set's count.
  NSMutableSet* fromArray = NSMutableSet::setWithArray(strings({"a", "b", "a", "c", "d"}));
  EXPECT_EQ(fromArray->count(), 4u);
  // Five elements give five buckets although "a" occurs twice and only four members remain. The
  // copy further down is sized by members and has four.
  EXPECT_EQ(fromArray->dictionary()->bucketCount(), 5u);
  EXPECT_EQ(NSMutableSet::setWithArray(NSMutableArray::array())->dictionary()->bucketCount(), 10u);
  EXPECT_EQ(NSMutableSet::setWithCapacity(0)->dictionary()->bucketCount(), 10u);
  Ref<NSObject> copy = adopt(fromArray->copy());
  auto* copied = cast<NSMutableSet>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, fromArray);
  EXPECT_EQ(copied->dictionary()->bucketCount(), 4u);
  EXPECT_TRUE(copied->isEqual(fromArray));
  Ref<NSSet> fixed = adopt(NSSet::alloc()->initWithArray(strings({"a"})));
  Ref<NSObject> same = adopt(fixed->copy());
  EXPECT_EQ(same.get(), fixed.get());

  EXPECT_TRUE(fromArray->intersectsSet(NSMutableSet::setWithArray(strings({"z", "c"}))));
  EXPECT_FALSE(fromArray->intersectsSet(NSMutableSet::setWithArray(strings({"z"}))));
  // Both sets have four members, so the counts cannot decide and the members themselves have to be
  // compared.
  EXPECT_FALSE(fromArray->isEqual(NSMutableSet::setWithArray(strings({"a", "b", "c", "z"}))));

  ASSERT_NE(s->attributeKeys(), nullptr);
  EXPECT_EQ(text(s->attributeKeys()), "[dict]");
  EXPECT_EQ(s->valueForKey(str("dict")), s->dictionary());
}

TEST_F(CollectionTest, CountedSetsCountEveryAddition) {
  NSCountedSet* c = NSCountedSet::set();
  struct Step {
    bool add;
    const char* member;
    uint32_t countForA, distinct;
  };
  // Each row states the count for "a" and the number of distinct members after its step. Removing
  // "a" at 2 only lowers its count; at 1 the member leaves the set. The last row removes it once
  // more and must not take the unsigned count below zero.
  for (Step s : std::vector<Step>{{true, "a", 1, 1},
                                  {true, "a", 2, 1},
                                  {true, "b", 2, 2},
                                  {false, "a", 1, 2},
                                  {false, "z", 1, 2},  // absent: ignored
                                  {false, "a", 0, 1},
                                  {false, "a", 0, 1}}) {
    if (s.add)
      c->addObject(str(s.member));
    else
      c->removeObject(str(s.member));
    EXPECT_EQ(c->countForObject(str("a")), s.countForA);
    EXPECT_EQ(c->count(), s.distinct);
  }
  EXPECT_FALSE(c->member(str("a")));

  NSCountedSet* fromArray = NSCountedSet::setWithArray(strings({"x", "y", "x"}));
  EXPECT_EQ(fromArray->countForObject(str("x")), 2u);
  Ref<NSObject> copy = adopt(fromArray->copy());
  auto* copied = cast<NSCountedSet>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->countForObject(str("x")), 2u);
  // Raises the count in the copy to 3. The source must stay at 2, so the two cannot share a
  // dictionary.
  copied->addObject(str("x"));
  EXPECT_EQ(fromArray->countForObject(str("x")), 2u);
}

TEST_F(CollectionTest, SetArchiveBodyIsTheInnerDictionary) {
  NSCountedSet* c = NSCountedSet::set();
  c->addObject(str("a"));
  c->addObject(str("a"));
  Ref<RecordingCoder> writer = adopt(RecordingCoder::alloc());
  c->encodeWithCoder(writer);
  // Exactly one object is written, with no separate count or header. The assertion also guards the
  // access to written[0] that follows.
  ASSERT_EQ(writer->classNames, std::vector<std::string>{"NSMutableDictionary"});
  EXPECT_EQ(text(writer->written[0]), "{a:2}");

  NSMutableSet* plain = NSMutableSet::setWithArray(strings({"m"}));
  Ref<RecordingCoder> plainWriter = adopt(RecordingCoder::alloc());
  plain->encodeWithCoder(plainWriter);
  // A plain set stores its members as keys with NSNull as the value, where a counted set stores
  // the number of additions.
  EXPECT_EQ(text(plainWriter->written.at(0)), "{m:<NSNull>}");

  // Reading: a set of the class asked for whose dictionary is the one read.
  Ref<RecordingCoder> reader = adopt(RecordingCoder::alloc());
  reader->toRead = writer->written[0];
  Ref<NSObject> read = adopt(NSCountedSet::alloc()->initWithCoder(reader));
  auto* counted = cast<NSCountedSet>(read.get());
  ASSERT_NE(counted, nullptr);
  // Compares pointers: the set takes the decoded dictionary itself instead of building a new one
  // from its entries.
  EXPECT_EQ(counted->dictionary(), writer->written[0].get());
  EXPECT_EQ(counted->countForObject(str("a")), 2u);

  reader->toRead = str("not a dictionary");
  // A decoded object of another class, or none at all, makes the initializer answer null. Callers
  // have to check the result before using the set.
  EXPECT_EQ(NSMutableSet::alloc()->initWithCoder(reader), nullptr);
  reader->toRead = nullptr;
  EXPECT_EQ(NSSet::alloc()->initWithCoder(reader), nullptr);
}

// ---- index sets, sort descriptors -------------------------------------------

TEST_F(CollectionTest, IndexSetsEnumerateNumbersByIndexModuloTen) {
  NSMutableIndexSet* s = NSMutableIndexSet::indexSet();
  // 3 appears twice and is kept once, hence six members. 4000000000 is above the signed 32-bit
  // maximum of 2147483647 and would come back negative if it were stored as an int.
  for (uint32_t i : {15u, 3u, 22u, 5u, 3u, 100u, 4000000000u}) s->addIndex(i);
  EXPECT_EQ(s->count(), 6u);
  std::string order;
  NSEnumerator* e = s->indexEnumerator();
  while (NSObject* n = e->nextObject()) {
    ASSERT_NE(cast<NSNumber>(n), nullptr);
    // A double holds every 32-bit unsigned value exactly, so going through doubleValue loses
    // nothing, and the 64-bit type prints the large index unchanged.
    order += std::to_string(static_cast<uint64_t>(cast<NSNumber>(n)->doubleValue())) + " ";
  }
  EXPECT_EQ(order, "100 4000000000 22 3 15 5 ");
  EXPECT_TRUE(s->containsIndex(22));
  EXPECT_TRUE(s->containsIndex(4000000000u));
  EXPECT_FALSE(s->containsIndex(2));
  s->removeIndex(22);
  EXPECT_FALSE(s->containsIndex(22));
  EXPECT_EQ(NSIndexSet::indexSet()->count(), 0u);
}

TEST_F(CollectionTest, SortDescriptorsInvokeTheirOperation) {
  // Built without a selector, this descriptor reports null for it but still orders strings, as the
  // two comparisons below show.
  Ref<NSSortDescriptor> byDefault = adopt(NSSortDescriptor::alloc()->initWithKey_ascending(str("name"), true));
  Ref<NSSortDescriptor> byKey =
      adopt(NSSortDescriptor::alloc()->initWithKey_ascending_selector(str("key"), false, "compareKey:"));
  EXPECT_EQ(byDefault->compareObject_toObject(str("a"), str("b")), -1);
  EXPECT_EQ(byDefault->compareObject_toObject(str("b"), str("a")), 1);
  EXPECT_EQ(byDefault->selector(), nullptr);
  // The descriptor is descending and still answers 1 for 5 against 2. compareObject_toObject hands
  // back the comparator's own result, so a caller that wants the direction applied has to read
  // ascending() itself.
  EXPECT_EQ(byKey->compareObject_toObject(item("p", 5), item("q", 2)), 1);
  // With a null first object there is nothing to invoke the comparator on, and the answer is 0,
  // the same as for equal objects.
  EXPECT_EQ(byKey->compareObject_toObject(nullptr, item("q", 2)), 0);
  EXPECT_STREQ(byKey->selector(), "compareKey:");
  EXPECT_EQ(text(byKey->key()), "key");
  EXPECT_FALSE(byKey->ascending());
  EXPECT_TRUE(byDefault->ascending());
}

}  // namespace
