// Users, pools and deltas: the text form of a user, equality, the delta's
// attribute keys and text form, the refusal to post to the sender, the
// archive bodies byte for byte, and the multi-map the relay files deltas
// with.
#include <gtest/gtest.h>

#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSNumber.h"
#include "persistence/NSUnarchiver.h"
#include "sync/LXDelta.h"
#include "sync/OxKeyedArrays.h"
#include "tests/foundation/capture.h"
#include "tests/support/archive_bytes.h"
#include "tests/sync/support.h"

using namespace oak;
using namespace oak::testing;

namespace {

std::string text(NSString* s) { return s ? s->UTF8String() : "<null>"; }

NSObject* decode(const std::string& bytes) {
  return NSUnarchiver::unarchiveObjectWithBytes_length(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

TEST(UserTest, ParsesTheTextForm) {
  AutoreleasePool pool;
  struct Case {
    const char* text;
    const char* first;
    const char* last;
    const char* unit;
    const char* org;
    const char* id;
  } cases[] = {
      {"Jan Novak/Sales/Acme-42", "Jan", "Novak", "Sales", "Acme", "42"},
      // The identifier may contain "-" itself.
      {"Jan Novak/Sales/Acme-42-7", "Jan", "Novak", "Sales", "Acme", "42-7"},
      // Further words and pieces are ignored.
      {"Jan Maria Novak/Sales/Acme/Extra-1", "Jan", "Maria", "Sales", "Acme", "1"},
      // Malformed texts leave the missing parts null and read nothing
      // outside the text.
      {"Jan Novak/Sales/Acme", "Jan", "Novak", "Sales", "Acme", nullptr},
      {"Jan/Sales-9", "Jan", nullptr, "Sales", nullptr, "9"},
      {"-5", "", nullptr, nullptr, nullptr, "5"},
      {"", "", nullptr, nullptr, nullptr, nullptr},
      {"Jan Novak/Sales/Acme-", "Jan", "Novak", "Sales", "Acme", ""},
      // Names, units and organisations with "-": the identifier is what
      // follows the last "/" and has the form of an identifier.
      {"Ann Smith-Jones/Sales-North/Acme-1798765432.123456-318042", "Ann", "Smith-Jones", "Sales-North", "Acme",
       "1798765432.123456-318042"},
      {"Ann Lee/Ops/Smith-Jones-1798765432.123456-318042", "Ann", "Lee", "Ops", "Smith-Jones",
       "1798765432.123456-318042"},
      {"Ann Lee/Ops/Smith-Jones-42", "Ann", "Lee", "Ops", "Smith-Jones", "42"},
      {"Ann Lee/Ops/Smith-Jones-2000-1798765432.123456-318042", "Ann", "Lee", "Ops", "Smith-Jones-2000",
       "1798765432.123456-318042"},
      {"Ann Lee/Ops/Smith-Jones", "Ann", "Lee", "Ops", "Smith", "Jones"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LXUser* u = LXUser::userWithString(NSString::stringWithUTF8String(c.text));
    EXPECT_EQ(text(u->firstName()), c.first ? c.first : "<null>");
    EXPECT_EQ(text(u->lastName()), c.last ? c.last : "<null>");
    EXPECT_EQ(text(u->orgUnit()), c.unit ? c.unit : "<null>");
    EXPECT_EQ(text(u->organization()), c.org ? c.org : "<null>");
    EXPECT_EQ(text(u->uniqueId()), c.id ? c.id : "<null>");
  }
  EXPECT_EQ(text(LXUser::userWithString("Jan Novak/Sales/Acme-42"_ns)->description()), "Jan Novak/Sales/Acme-42");
}

TEST(UserTest, EqualityNeedsAllFiveFields) {
  AutoreleasePool pool;
  LXUser* a = LXUser::userWithString("Jan Novak/Sales/Acme-42"_ns);
  EXPECT_TRUE(a->isEqual(LXUser::userWithString("Jan Novak/Sales/Acme-42"_ns)));
  EXPECT_FALSE(a->isEqual(LXUser::userWithString("Jan Novak/Support/Acme-42"_ns)));
  EXPECT_FALSE(a->isEqual(LXUser::userWithString("Jan Novak/Sales/Acme-43"_ns)));
  EXPECT_FALSE(a->isEqual("Jan Novak/Sales/Acme-42"_ns));
  EXPECT_FALSE(a->isEqual(nullptr));
  // A null field makes a user unequal to everything, itself included.
  LXUser* partial = LXUser::userWithString("Jan Novak/Sales/Acme"_ns);
  EXPECT_FALSE(partial->isEqual(partial));
}

TEST(DeltaTest, AttributeKeysAndTextForm) {
  AutoreleasePool pool;
  LXDelta* d = makeDelta("k7Qp2x", "Jan Novak/Sales/Acme-42", "Eva Dvorak/Support/Acme-7", 1);
  NSArray* keys = d->attributeKeys();
  ASSERT_EQ(keys->count(), 4u);
  EXPECT_EQ(text(keys->componentsJoinedByString(","_ns)), "pool,from,to,contents");
  EXPECT_EQ(text(d->description()),
            "(k7Qp2x) Jan Novak/Sales/Acme-42 -> Eva Dvorak/Support/Acme-7 (NSMutableDictionary)");
  // The attributes are reachable by name, as the container maps them.
  EXPECT_EQ(d->valueForKey("from"_ns), d->sender());
  EXPECT_EQ(d->valueForKey("to"_ns), d->addressee());
  d->setValue_forKey(nullptr, "to"_ns);
  EXPECT_EQ(d->addressee(), nullptr);
}

TEST(DeltaTest, PostingToTheSenderIsRefused) {
  AutoreleasePool pool;
  LXDelta* d = makeDelta("pool", "Jan Novak/Sales/Acme-42", nullptr, 1);
  CapturedOutput out;
  d->postTo(LXUser::userWithString("Jan Novak/Sales/Acme-42"_ns));
  EXPECT_EQ(out.text(), "cannot post delta to the same user as sender\n");
  EXPECT_EQ(d->addressee(), nullptr);
}

TEST(ArchiveTest, PoolUserAndDeltaBodiesByteForByte) {
  AutoreleasePool pool;
  const std::string poolBytes = archiveClass("LXPool") + archiveString("abc");
  LXPool* p = LXPool::poolWithName(NSString::stringWithUTF8String("abc"));
  Ref<NSObject> delegate = adopt(NSObject::alloc()->init());
  p->setDelegate(delegate);
  EXPECT_EQ(archiveOf(p), poolBytes);  // the delegate is not written

  const std::string userBytes = archiveClass("LXUser") + archiveString("Jan") + archiveString("Novak") +
                                archiveString("Sales") + archiveString("Acme") + archiveString("42");
  EXPECT_EQ(archiveOf(LXUser::userWithString("Jan Novak/Sales/Acme-42"_ns)), userBytes);

  const std::string otherBytes = archiveClass("LXUser") + archiveString("Eva") + archiveString("Dvorak") +
                                 archiveString("Support") + archiveString("Acme") + archiveString("7");
  const std::string contents = archiveClass("NSString") + archiveBlock(std::string("hi") + '\0');
  const std::string deltaBytes = archiveClass("LXDelta") + poolBytes + userBytes + otherBytes + contents;
  LXDelta* d = LXDelta::deltaWithPool_sender_contents(p, LXUser::userWithString("Jan Novak/Sales/Acme-42"_ns),
                                                      NSString::stringWithUTF8String("hi"));
  d->setAddressee(LXUser::userWithString("Eva Dvorak/Support/Acme-7"_ns));
  EXPECT_EQ(archiveOf(d), deltaBytes);

  // Reading the hand-written bytes gives the objects back; a decoded pool
  // has its name and no delegate.
  auto* back = cast<LXDelta>(decode(deltaBytes));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(text(back->pool()->poolName()), "abc");
  EXPECT_EQ(back->pool()->delegate(), nullptr);
  EXPECT_TRUE(back->sender()->isEqual(d->sender()));
  EXPECT_TRUE(back->addressee()->isEqual(d->addressee()));
  EXPECT_EQ(text(cast<NSString>(back->contents())), "hi");
}

TEST(ArchiveTest, MissingPartsTravelAsTheNullObject) {
  AutoreleasePool pool;
  // A delta not yet posted has no addressee: written as the null object and
  // read back as none.
  LXDelta* d = makeDelta("p", "Jan Novak/Sales/Acme-42", nullptr, 3);
  auto* back = cast<LXDelta>(decode(archiveOf(d)));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->addressee(), nullptr);
  EXPECT_EQ(deltaNumber(back), 3);
  auto* partial = cast<LXUser>(decode(archiveOf(LXUser::userWithString("Jan/Sales-9"_ns))));
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->lastName(), nullptr);
  EXPECT_EQ(text(partial->uniqueId()), "9");
}

TEST(ArchiveTest, BodiesOfTheWrongShapeAreRefused) {
  AutoreleasePool pool;
  const std::string user = archiveClass("LXUser") + archiveString("a") + archiveString("b") + archiveString("c") +
                           archiveString("d") + archiveString("e");
  const std::string number = archiveClass("NSNumber") + archiveBlock(std::string(8, '\0'));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"pool named by a number", archiveClass("LXPool") + number},
      {"user with four fields",
       archiveClass("LXUser") + archiveString("a") + archiveString("b") + archiveString("c") + archiveString("d")},
      {"user field that is a number", archiveClass("LXUser") + archiveString("a") + number + archiveString("c") +
                                          archiveString("d") + archiveString("e")},
      {"delta whose pool is a string", archiveClass("LXDelta") + archiveString("p") + user + user + archiveString("x")},
      {"delta whose sender is a pool", archiveClass("LXDelta") + archiveClass("LXPool") + archiveString("p") +
                                           archiveClass("LXPool") + archiveString("p") + user + archiveString("x")},
      {"delta without contents", archiveClass("LXDelta") + archiveClass("LXPool") + archiveString("p") + user + user},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(c.bytes), nullptr);
  }
}

TEST(KeyedArraysTest, ListsPerKeyInInsertionOrder) {
  AutoreleasePool pool;
  OxKeyedArrays* k = OxKeyedArrays::keyedArrays();
  k->addObject_forKey(NSNumber::numberWithInt(1), "a"_ns);
  k->addObject_forKey(NSNumber::numberWithInt(2), "b"_ns);
  k->addObject_forKey(NSNumber::numberWithInt(3), "a"_ns);
  k->addObject_forKey(NSNumber::numberWithInt(3), "a"_ns);
  NSMutableArray* a = k->objectsForKey("a"_ns);
  EXPECT_EQ(text(a->componentsJoinedByString(","_ns)), "1,3,3");
  // The list is the map's own: emptying it empties the key, which stays.
  a->removeAllObjects();
  EXPECT_EQ(k->objectsForKey("a"_ns)->count(), 0u);
  EXPECT_TRUE(k->containsKey("a"_ns));
  EXPECT_EQ(k->allKeys()->count(), 2u);
  // A missing key yields a new empty list, never null, and is not entered.
  NSMutableArray* none = k->objectsForKey("zzz"_ns);
  ASSERT_NE(none, nullptr);
  none->addObject(NSNumber::numberWithInt(9));
  EXPECT_FALSE(k->containsKey("zzz"_ns));
}
