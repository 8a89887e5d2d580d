// The archive format: bytes written against bytes written by hand, reading
// them back, ownership of what the reader decodes, and malformed input.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "persistence/LXArchiveCache.h"
#include "persistence/LXManagedObject.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"
#include "tests/foundation/capture.h"
#include "tests/persistence/helpers.h"

// The byte tables of this file are laid out by hand, one literal for each
// item of the format (a length, a class name, a value); the formatter would
// put each literal on a line of its own.
// clang-format off

using namespace oak;
using oak::testing::B;
using oak::testing::bytesOf;
using oak::testing::dataOf;
using oak::testing::hex;
using oak::testing::S;

namespace {

// Checks the archive format in both directions: objects are written and compared with byte
// literals, and literals or archived bytes are read back into objects. A record is a 4-byte
// little-endian length, the class name with its zero byte, and then a body that depends on the
// class. Array and dictionary bodies start with a count stored as a full NSNumber record, followed
// by the elements as records of their own. Most tests go through archive() and unarchive(), while
// the ones about reader state, files, the abstract coder and the caching writer use those classes
// directly.
class ArchiveTest : public ::testing::Test {
 protected:
  // Lives as long as the fixture, so objects autoreleased in a test body stay valid as raw
  // pointers until that test is over.
  AutoreleasePool pool;

  static std::string archive(NSObject* o) { return bytesOf(NSArchiver::archivedDataWithRootObject(o)); }
  // Null is the only sign of failure here; a test that needs the reader's state builds an
  // NSUnarchiver itself.
  static NSObject* unarchive(const std::string& bytes) { return NSUnarchiver::unarchiveObjectWithData(dataOf(bytes)); }
};

// Pieces of hand-written records.
const std::string kOne = B("\x09\0\0\0" "NSNumber\0" "\x08\0\0\0" "\0\0\0\0\0\0\xF0\x3F");
// Serves two roles below: the count of an empty array and the body of NSNull.
const std::string kZero = B("\x09\0\0\0" "NSNumber\0" "\x08\0\0\0" "\0\0\0\0\0\0\0\0");
// The last byte, 0x40, is the high byte of the little-endian double 2.0. Like kOne, it stands both
// for a count and for a value.
const std::string kTwo = B("\x09\0\0\0" "NSNumber\0" "\x08\0\0\0" "\0\0\0\0\0\0\0\x40");

// Uses the smallest useful dictionary to fix the layout: class name, count, then key before value.
TEST_F(ArchiveTest, WorkedExampleIsNinetyThreeBytes) {
  // The sizes add up as 24 for the class name with its length, 25 for the count, 19 for the key
  // and 25 for the value, 93 in total. The first kOne is the count and the second is the value.
  const std::string expected = B("\x14\0\0\0" "NSMutableDictionary\0") + kOne +
                               B("\x09\0\0\0" "NSString\0" "\x02\0\0\0" "a\0") + kOne;
  ASSERT_EQ(expected.size(), 93u);

  NSMutableDictionary* d = NSMutableDictionary::dictionary();
  d->setObject_forKey(NSNumber::numberWithInt(1), S("a"));
  EXPECT_EQ(hex(archive(d)), hex(expected));

  // Decodes the hand-written bytes rather than the archiver's output, so a mistake shared by
  // writer and reader cannot cancel itself out.
  auto* back = cast<NSMutableDictionary>(unarchive(expected));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->className()->UTF8String(), "NSMutableDictionary");
  EXPECT_EQ(back->count(), 1u);
  EXPECT_TRUE(NSNumber::numberWithInt(1)->isEqual(back->objectForKey(S("a"))));
  // Read with capacity C = 1: one bucket.
  EXPECT_EQ(back->bucketCount(), 1u);
}

// Each value against the bytes of its record.
TEST_F(ArchiveTest, RecordsOfEveryValueClass) {
  // The same pointer goes in twice, to show that the writer makes no back reference: the expected
  // bytes hold two complete string records.
  NSMutableArray* sameTwice = NSMutableArray::array();
  NSString* x = S("x");
  sameTwice->addObject(x);
  sameTwice->addObject(x);
  NSMutableDictionary* withNull = NSMutableDictionary::dictionary();
  withNull->setObject_forKey(NSNull::null(), S("k"));
  NSMutableSet* set = NSMutableSet::set();
  set->addObject(S("m"));
  // The expected text for this date shows neither the 0 in third place nor the 250 at the end. It
  // is 25 characters long, so with its zero byte the string length is 26, or 0x1A.
  NSSystemTime t{2008, 3, 0, 7, 5, 4, 9, 250};
  Ref<NSDate> date = adopt(NSDate::alloc()->initWithSystemTime(t));
  Ref<NSArray> immutable = adopt(NSArray::alloc()->initWithObject(NSNumber::numberWithInt(2)));
  const char umlaut[] = "\xC3\xBC";

  // The object is a raw pointer, so the Refs for the date and the immutable array must outlive the
  // loop. String lengths include the final zero byte, as in 3 for "ab", while data has none: its
  // three bytes are written with length 3.
  struct Case {
    const char* what;
    NSObject* object;
    std::string bytes;
  } cases[] = {
      {"empty string: one zero byte", S(""), B("\x09\0\0\0" "NSString\0" "\x01\0\0\0" "\0")},
      {"mutable string under its own name", NSMutableString::stringWithString(S("ab")),
       B("\x10\0\0\0" "NSMutableString\0" "\x03\0\0\0" "ab\0")},
      {"constant string", "hi"_ns, B("\x11\0\0\0" "NSConstantString\0" "\x03\0\0\0" "hi\0")},
      {"length counts bytes, not characters", S(umlaut), B("\x09\0\0\0" "NSString\0" "\x03\0\0\0" "\xC3\xBC\0")},
      {"euro sign and emoji: their UTF-8 bytes", S("\xE2\x82\xAC\xF0\x9F\x98\x80"),
       B("\x09\0\0\0" "NSString\0" "\x08\0\0\0" "\xE2\x82\xAC\xF0\x9F\x98\x80\0")},
      {"number 2.5", NSNumber::numberWithDouble(2.5),
       B("\x09\0\0\0" "NSNumber\0" "\x08\0\0\0" "\0\0\0\0\0\0\x04\x40")},
      {"bool as a double", NSNumber::numberWithBool(true), kOne},
      {"null: the number 0", NSNull::null(), B("\x07\0\0\0" "NSNull\0") + kZero},
      {"empty array", NSMutableArray::array(), B("\x0F\0\0\0" "NSMutableArray\0") + kZero},
      {"immutable array", immutable, B("\x08\0\0\0" "NSArray\0") + kOne + kTwo},
      {"the same string twice is written twice", sameTwice,
       B("\x0F\0\0\0" "NSMutableArray\0") + kTwo + B("\x09\0\0\0" "NSString\0" "\x02\0\0\0" "x\0") +
           B("\x09\0\0\0" "NSString\0" "\x02\0\0\0" "x\0")},
      {"null value", withNull,
       B("\x14\0\0\0" "NSMutableDictionary\0") + kOne + B("\x09\0\0\0" "NSString\0" "\x02\0\0\0" "k\0") +
           B("\x07\0\0\0" "NSNull\0") + kZero},
      {"data", NSData::dataWithBytes_length("\x01\x00\xFF", 3), B("\x07\0\0\0" "NSData\0" "\x03\0\0\0" "\x01\0\xFF")},
      {"date: its text form, zone always +0100", date,
       B("\x07\0\0\0" "NSDate\0" "\x09\0\0\0" "NSString\0" "\x1A\0\0\0" "2008-03-07 05:04:09 +0100\0")},
      {"set: its inner dictionary, members mapped to null", set,
       B("\x0D\0\0\0" "NSMutableSet\0" "\x14\0\0\0" "NSMutableDictionary\0") + kOne +
           B("\x09\0\0\0" "NSString\0" "\x02\0\0\0" "m\0") + B("\x07\0\0\0" "NSNull\0") + kZero},
  };
  // Comparing hex text keeps embedded zero bytes readable when a case fails.
  for (const Case& c : cases) EXPECT_EQ(hex(archive(c.object)), hex(c.bytes)) << c.what;
}

// Sends objects through both directions and checks what survives: values, order and nesting do,
// while immutability, constant strings and shared identity do not.
TEST_F(ArchiveTest, ReadingBack) {
  // An immutable array comes back mutable, elements in order.
  Ref<NSArray> immutable =
      adopt(NSArray::alloc()->initWithObjects(S("b"), NSNumber::numberWithInt(7), S("a"), nullptr));
  auto* array = cast<NSMutableArray>(unarchive(archive(immutable)));
  ASSERT_NE(array, nullptr);
  EXPECT_STREQ(array->className()->UTF8String(), "NSMutableArray");
  EXPECT_TRUE(array->isEqual(immutable));

  // A constant string comes back as an ordinary string equal to it.
  NSObject* s = unarchive(archive("const"_ns));
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->className()->UTF8String(), "NSString");
  EXPECT_TRUE(s->isEqual("const"_ns));

  // The same string twice: two equal, distinct strings.
  NSMutableArray* twice = NSMutableArray::array();
  NSString* x = S("x");
  twice->addObject(x);
  twice->addObject(x);
  auto* back = cast<NSMutableArray>(unarchive(archive(twice)));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->count(), 2u);
  EXPECT_TRUE(back->objectAtIndex(0)->isEqual(back->objectAtIndex(1)));
  // Compares pointers: two records were written, so two objects are built.
  EXPECT_NE(back->objectAtIndex(0), back->objectAtIndex(1));

  // A date keeps its second; milliseconds and zone are not stored.
  NSSystemTime t{2008, 5, 1, 5, 9, 3, 7, 999};
  Ref<NSDate> date = adopt(NSDate::alloc()->initWithSystemTime(t));
  auto* d = cast<NSDate>(unarchive(archive(date)));
  ASSERT_NE(d, nullptr);
  // Equality can hold only if the 999 milliseconds do not count, because the archived text ends at
  // the second.
  EXPECT_TRUE(d->isEqual(date));

  // Null as a dictionary value, non-ASCII text, data, counted sets.
  NSMutableDictionary* dict = NSMutableDictionary::dictionary();
  dict->setObject_forKey(NSNull::null(), S("none"));
  // The literal is split before "e" because a hex escape takes every hex digit that follows, so
  // \x9F and e would otherwise merge into one escape.
  dict->setObject_forKey(S("Gr\xC3\xBC\xC3\x9F" "e"), S("text"));
  dict->setObject_forKey(NSData::dataWithBytes_length("\0\1\2", 3), S("blob"));
  NSCountedSet* counted = NSCountedSet::set();
  counted->addObject(S("c"));
  counted->addObject(S("c"));
  dict->setObject_forKey(counted, S("counted"));
  auto* dictBack = cast<NSDictionary>(unarchive(archive(dict)));
  ASSERT_NE(dictBack, nullptr);
  // A pointer comparison: decoding must give back the shared null object, not a second instance.
  EXPECT_EQ(dictBack->objectForKey(S("none")), NSNull::null());
  EXPECT_EQ(dictBack->count(), 4u);
  EXPECT_EQ(bytesOf(cast<NSData>(dictBack->objectForKey(S("blob")))), B("\0\1\2"));
  auto* countedBack = cast<NSCountedSet>(dictBack->objectForKey(S("counted")));
  ASSERT_NE(countedBack, nullptr);
  // The string was added twice, so the archived body has to carry the number of additions and not
  // just membership.
  EXPECT_EQ(countedBack->countForObject(S("c")), 2u);
  EXPECT_STREQ(cast<NSString>(dictBack->objectForKey(S("text")))->UTF8String(), "Gr\xC3\xBC\xC3\x9F" "e");

  // A managed object keeps its class and its nested dictionaries.
  LXManagedObject* m = LXManagedObject::managedObject();
  m->setObject_forKeyPath(NSNumber::numberWithInt(4), S("__meta.id"));
  // The path creates a dictionary under "a" that holds "b", which puts a nested dictionary in the
  // archive.
  m->setObject_forKeyPath(S("v"), S("a.b"));
  auto* mBack = cast<LXManagedObject>(unarchive(archive(m)));
  ASSERT_NE(mBack, nullptr);
  EXPECT_TRUE(mBack->isEqual(m));
  EXPECT_TRUE(S("v")->isEqual(mBack->objectForKeyPath(S("a.b"))));
}

TEST_F(ArchiveTest, ReaderOwnsWhatItDecodes) {
  // Held by a Ref because the length is still needed after decoding, for the position check.
  Ref<NSMutableData> bytes =
      retainRef(NSArchiver::archivedDataWithRootObject(NSArray::arrayWithObjects(S("one"), S("two"), nullptr)));
  Ref<NSUnarchiver> reader = adopt(NSUnarchiver::alloc()->initForReadingWithData(bytes));
  // A borrowed pointer: the reader's list keeps the array alive, so the reader must outlive its
  // use here.
  NSObject* array = reader->decodeObject();
  ASSERT_NE(array, nullptr);
  // The count number, both strings and the array itself.
  EXPECT_EQ(reader->decodedObjects()->count(), 4u);
  // The array comes last because it is entered only after its count and elements have been
  // decoded.
  EXPECT_EQ(reader->decodedObjects()->lastObject(), array);
  // The list holds the only reference to the array; the strings are held
  // by the list and by the array.
  EXPECT_EQ(array->retainCount(), 1);
  EXPECT_EQ(cast<NSArray>(array)->objectAtIndex(0)->retainCount(), 2);
  // The whole input was consumed, which makes the next call a read at the exact end of the data.
  EXPECT_EQ(reader->position(), bytes->length());
  // Reading past the one root object yields null.
  EXPECT_EQ(reader->decodeObject(), nullptr);
}

// Covers replacing a file, the temporary name left behind or not, and the failures that are
// reported by null or false.
TEST_F(ArchiveTest, FilesAreReplacedAtomically) {
  oak::testing::TempDir dir;
  NSString* path = S((dir / "a.archive").c_str());
  NSMutableDictionary* d = NSMutableDictionary::dictionary();
  d->setObject_forKey(NSNumber::numberWithInt(1), S("a"));
  // Puts an older archive at the path first, so that the second write has to replace an existing
  // file.
  ASSERT_TRUE(NSArchiver::archiveRootObject_toFile(S("old"), path));
  ASSERT_TRUE(NSArchiver::archiveRootObject_toFile(d, path));
  // This is the dictionary of the worked example, so a size of 93 shows that nothing of the older
  // content remains.
  EXPECT_EQ(oak::testing::readWholeFile(path->UTF8String()).size(), 93u);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.archive.tmp"));
  EXPECT_TRUE(d->isEqual(NSUnarchiver::unarchiveObjectWithFile(path)));

  EXPECT_EQ(NSUnarchiver::unarchiveObjectWithFile(S((dir / "missing").c_str())), nullptr);
  // An empty file opens but holds no record, which gives the same null as a missing file.
  oak::testing::writeWholeFile(dir / "empty", "");
  EXPECT_EQ(NSUnarchiver::unarchiveObjectWithFile(S((dir / "empty").c_str())), nullptr);
  EXPECT_FALSE(NSArchiver::archiveRootObject_toFile(d, S((dir / "no/such/dir/x").c_str())));
}

// Each capture sits in a scope of its own, so one check's messages cannot end up in the text of
// the next.
TEST_F(ArchiveTest, ClassesWithoutBodyAndTheAbstractCoder) {
  {
    CapturedOutput out;
    Ref<NSObject> plain = adopt(NSObject::alloc());
    // The class name is written before the object is asked for its body, so the name record
    // remains even though the base method only prints its message.
    EXPECT_EQ(hex(archive(plain)), hex(B("\x09\0\0\0" "NSObject\0")));
    EXPECT_EQ(out.text(), "encodeWithCoder -- abstract!\n");
  }
  // Both names are known to the reader, but their classes inherit the abstract decoding method, so
  // the result is null along with the message.
  for (const std::string& bytes : {B("\x09\0\0\0" "NSObject\0"), B("\x08\0\0\0" "NSValue\0")}) {
    CapturedOutput out;
    EXPECT_EQ(unarchive(bytes), nullptr);
    EXPECT_EQ(out.text(), "initWithCoder -- abstract!\n");
  }
  CapturedOutput out;
  // Calls the base coder directly: its four operations each print one line, in call order, and the
  // decoding ones return null.
  Ref<NSCoder> coder = adopt(NSCoder::alloc());
  coder->encodeObject(S("x"));
  EXPECT_EQ(coder->decodeObject(), nullptr);
  coder->encodeBytes_length("x", 1);
  uint32_t length = 7;
  EXPECT_EQ(coder->decodeBytesWithReturnedLength(&length), nullptr);
  EXPECT_EQ(out.text(),
            "encodeObject -- abstract!\ndecodeObject -- abstract!\nencodeBytes -- abstract!\n"
            "decodeBytes -- abstract!\n");
}

// The caching writer writes what the archiver writes, however the graph
// changed since its last write.
TEST_F(ArchiveTest, CachingWriterMatchesTheArchiver) {
  // One cache is used for all steps, so bytes kept from an earlier write can be wrong if a later
  // change goes unnoticed.
  LXArchiveCache cache;
  Ref<LXManagedObject> root = adopt(LXManagedObject::alloc()->init());
  // The fixed seed makes the sequence of changes repeatable, so a failing step number can be
  // reached again.
  std::mt19937 random(11);
  Ref<NSMutableString> mutableText = adopt(NSMutableString::alloc()->initWithString(S("m")));
  // Large enough dictionaries that the writer keeps their bytes.
  for (uint32_t i = 0; i < 120; ++i) {
    // Drains the temporary strings and numbers of each round; what was stored stays alive through
    // the dictionaries.
    AutoreleasePool inner;
    root->setObject_forKeyPath(NSNumber::numberWithInt(i), S(("a." + std::to_string(i)).c_str()));
    root->setObject_forKeyPath(S("v"), S(("b.c." + std::to_string(i)).c_str()));
  }
  uint64_t reused = 0;
  for (int step = 0; step < 600; ++step) {
    AutoreleasePool inner;
    // Keys run to 149 but the dictionaries start with 0 to 119, so steps can overwrite, add, or
    // remove something that is not there.
    const std::string key = std::to_string(random() % 150);
    switch (random() % 7) {
      case 0: root->setObject_forKeyPath(NSNumber::numberWithInt(static_cast<int>(random() % 9)), S(("a." + key).c_str())); break;
      case 1: root->removeObjectForKeyPath(S(("a." + key).c_str())); break;
      case 2: root->setObject_forKeyPath(S(key.c_str()), S(("b.c." + key).c_str())); break;
      case 3: {
        auto* set = cast<NSMutableSet>(root->objectForKeyPath(S("s")));
        // The set is absent until this case first runs. Later rounds change the stored set
        // directly, without a call on the root.
        if (!set) {
          set = NSMutableSet::set();
          root->setObject_forKeyPath(set, S("s"));
        }
        if (random() % 2) set->addObject(S(key.c_str())); else set->removeObject(S(key.c_str()));
        break;
      }
      // The same string object can end up under several keys, so one append can change several
      // entries at once.
      case 4: root->setObject_forKeyPath(mutableText, S(("a." + key).c_str())); break;
      // No container is touched here, so a cache that watched only dictionary changes would return
      // old bytes.
      case 5: mutableText->appendString(S("x")); break;  // changes a value in place
      default: root->setObject_forKeyPath(NSNull::null(), S(("d." + key).c_str())); break;
    }
    std::string bytes;
    cache.encode(root, &bytes);
    // The archiver serves as the reference and encodes the graph afresh. ASSERT stops at the first
    // difference, before later changes hide its cause.
    ASSERT_EQ(bytes, archive(root)) << "step " << step;
    reused += cache.reused();
  }
  // Without this check, a writer that never reused anything would pass the byte comparison too.
  EXPECT_GT(reused, 100u);
}

// ---- malformed input ----------------------------------------------------------

TEST_F(ArchiveTest, EveryTruncationYieldsNull) {
  NSMutableDictionary* d = NSMutableDictionary::dictionary();
  d->setObject_forKey(NSArray::arrayWithObjects(S("x"), NSNull::null(), nullptr), S("list"));
  d->setObject_forKey(NSData::dataWithBytes_length("abc", 3), S("data"));
  d->setObject_forKey(NSDate::date(), S("when"));
  NSMutableSet* set = NSMutableSet::set();
  set->addObject(S("m"));
  d->setObject_forKey(set, S("set"));
  const std::string full = archive(d);
  // Proves the complete archive readable first; otherwise the nulls below would say nothing about
  // truncation.
  ASSERT_NE(unarchive(full), nullptr);
  for (size_t n = 0; n < full.size(); ++n) EXPECT_EQ(unarchive(full.substr(0, n)), nullptr) << "cut at " << n;
}

TEST_F(ArchiveTest, MalformedRecordsYieldNull) {
  // These two prefixes end after the class name, so each case supplies its own length, count or
  // body.
  const std::string str = B("\x09\0\0\0" "NSString\0");
  const std::string array = B("\x0F\0\0\0" "NSMutableArray\0");
  // Copies the double in the machine's own byte order, which matches the format on a little-endian
  // host: number(1.0) there equals kOne.
  auto number = [](double v) {
    std::string r = B("\x09\0\0\0" "NSNumber\0" "\x08\0\0\0");
    r.append(reinterpret_cast<const char*>(&v), 8);
    return r;
  };
  // Each entry breaks one rule. For example, "a", zero, "b" with length 3 fits its block but ends
  // in "b", and a count of 1e9 is followed by a single element.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"length beyond the end", B("\xFF\xFF\xFF\x7F" "NSString\0")},
      {"class name without its zero byte", B("\x08\0\0\0" "NSString")},
      {"empty class name", B("\0\0\0\0")},
      {"string without its final zero", str + B("\x02\0\0\0" "ab")},
      {"string with a zero inside but not at the end", str + B("\x03\0\0\0" "a\0b")},
      {"empty string block", str + B("\0\0\0\0")},
      {"number body of 7 bytes", B("\x09\0\0\0" "NSNumber\0" "\x07\0\0\0" "\0\0\0\0\0\0\0")},
      {"number body of 9 bytes", B("\x09\0\0\0" "NSNumber\0" "\x09\0\0\0" "\0\0\0\0\0\0\0\0\0")},
      {"unknown class", B("\x06\0\0\0" "Bogus\0" "\0\0\0\0")},
      {"a registered class that is not archivable", B("\x12\0\0\0" "NSAutoreleasePool\0") + kZero},
      {"count that is not a number", array + str + B("\x02\0\0\0" "1\0")},
      {"huge count", array + number(1e9) + kOne},
      {"count beyond 32 bits", array + number(1e300)},
      {"dictionary missing its value", B("\x14\0\0\0" "NSMutableDictionary\0") + kOne + str + B("\x02\0\0\0" "k\0")},
      {"null whose number is broken", B("\x07\0\0\0" "NSNull\0") + B("\x09\0\0\0" "NSNumber\0" "\x01\0\0\0" "\0")},
      {"set whose body is not a dictionary", B("\x0D\0\0\0" "NSMutableSet\0") + kOne},
      {"date whose body is not a string", B("\x07\0\0\0" "NSDate\0") + kOne},
      {"data block past the end", B("\x07\0\0\0" "NSData\0" "\x05\0\0\0" "abc")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unarchive(c.bytes), nullptr) << c.what;
    // Inside an array, the enclosing reader yields null too.
    EXPECT_EQ(unarchive(array + kOne + c.bytes), nullptr) << c.what << " (nested)";
  }
}

TEST_F(ArchiveTest, CountsOfZeroOrLessReadNoElements) {
  const std::string array = B("\x0F\0\0\0" "NSMutableArray\0");
  // The sign decides before the size does: -1e300 gives an empty array, although 1e300 is rejected
  // as a count. NaN also reads as no elements.
  for (double count : {0.0, -1.0, -2147483648.0, -1e300, std::nan("")}) {
    std::string bytes = array + B("\x09\0\0\0" "NSNumber\0" "\x08\0\0\0");
    bytes.append(reinterpret_cast<const char*>(&count), 8);
    auto* a = cast<NSMutableArray>(unarchive(bytes));
    ASSERT_NE(a, nullptr) << count;
    EXPECT_EQ(a->count(), 0u);
  }
  // Truncated toward zero: 1.9 reads one element.
  std::string bytes = array + B("\x09\0\0\0" "NSNumber\0" "\x08\0\0\0" "\x66\x66\x66\x66\x66\x66\xFE\x3F") + kTwo;
  // The count bytes spell 1.9, and the kTwo after them is the single element, not a count.
  auto* a = cast<NSMutableArray>(unarchive(bytes));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->count(), 1u);
}

TEST_F(ArchiveTest, NestingIsBounded) {
  // Arrays of one element nested deeper than the reader allows.
  std::string deep;
  // Goes ten levels past the limit, so the test does not depend on which exact level is the first
  // to be refused.
  const int depth = NSUnarchiver::kMaxDepth + 10;
  // Each round opens an array whose only element is the next one, and the final kOne fills the
  // innermost. The input is otherwise well formed, so depth alone causes the null.
  for (int i = 0; i < depth; ++i) deep += B("\x0F\0\0\0" "NSMutableArray\0") + kOne;
  EXPECT_EQ(unarchive(deep + kOne), nullptr);
  // Well inside the bound it reads.
  std::string shallow;
  for (int i = 0; i < 50; ++i) shallow += B("\x0F\0\0\0" "NSMutableArray\0") + kOne;
  EXPECT_NE(unarchive(shallow + kOne), nullptr);
}

TEST_F(ArchiveTest, AFailedReaderStaysFailed) {
  // The first record names an unknown class and the second is a valid number, so the second call
  // has something readable that it must still refuse.
  Ref<NSUnarchiver> reader =
      adopt(NSUnarchiver::alloc()->initForReadingWithData(dataOf(B("\x06\0\0\0" "Bogus\0") + kOne)));
  EXPECT_EQ(reader->decodeObject(), nullptr);
  // The flag tells a failure apart from the plain end of the data, since decodeObject returns null
  // for both.
  EXPECT_TRUE(reader->failed());
  // The number that follows is not read: decoding stopped.
  EXPECT_EQ(reader->decodeObject(), nullptr);
}

}  // namespace
// clang-format on
