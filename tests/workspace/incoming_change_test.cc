// The judgement of incoming changes on its own: the shape checks, the
// rights, the audit values, the merge by stamp with its conflicts, the
// message rules and removals, each case a change against a record as it
// stands here, without a workspace, container or thread.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "workspace/OxChangeLists.h"
#include "workspace/OxIncomingChange.h"
#include "workspace/OxRecordKeys.h"

namespace oak {
namespace {

// Null is printed as a word, so a missing value shows up in a failed comparison instead of being
// dereferenced.
std::string text(NSObject* o) { return o ? std::string(o->description()->view()) : std::string("<null>"); }

NSDate* at(const char* when) { return NSDate::dateWithString(NSString::stringWithUTF8String(when)); }

// The three times lie on one day in rising order. Local fields are stamped with noon unless a case
// says otherwise, so a change dated kLate is newer than they are and one dated kEarly is older.
constexpr const char* kEarly = "2026-01-01 09:00:00 +0000";
constexpr const char* kNoon = "2026-01-01 12:00:00 +0000";
constexpr const char* kLate = "2026-01-01 15:00:00 +0000";
constexpr const char* kBob = "Bob Ray/Ops/Acme";
// The name with "-7" added, 7 being the identifier the sender gets below. This longer form marks
// stamps, while the plain name is what goes into __creator.
constexpr const char* kBobUnique = "Bob Ray/Ops/Acme-7";

// A record from key/value pairs; values written as dates are dates.
NSMutableDictionary* recordOf(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  NSMutableDictionary* r = NSMutableDictionary::dictionary();
  for (const auto& [k, v] : pairs) {
    // A value counts as a date if it is as long as kNoon, 25 characters, and has a dash at index
    // 4. "soon" and "not a date" therefore stay texts. The length is tested first, so v[4] is not
    // read from a shorter value. A text of exactly that form would be turned into a date.
    const bool date = std::string_view(v).size() == std::string_view(kNoon).size() && v[4] == '-';
    // The cast gives both branches of the conditional one common type; a date pointer and a string
    // pointer have none by themselves.
    NSObject* value = date ? static_cast<NSObject*>(at(v)) : NSString::stringWithUTF8String(v);
    r->setObject_forKey(value, NSString::stringWithUTF8String(k));
  }
  return r;
}

// Called with no words it returns an empty list, which is still a field list, one that names
// nothing. That is a different input from a null pointer or from a text in the list's place.
NSMutableArray* listOf(std::initializer_list<const char*> words) {
  NSMutableArray* a = NSMutableArray::array();
  for (const char* w : words) a->addObject(NSString::stringWithUTF8String(w));
  return a;
}

// The sheet of the cases: "a" a text, "due" a date, "secret" a text only
// the role Boss may edit; or the message sheet (status, dummy, text, whom).
OxChangeShape shape(bool messages) {
  // Both functions are stored in the returned shape and run after this call has ended, so the flag
  // is captured by value.
  OxChangeShape s;
  s.messages = messages;
  // An empty optional means that the sheet does not declare the field. The two sheets share no
  // field: "a" is unknown on the message sheet, and "status" is unknown on the other one.
  s.kindOfField = [messages](NSString* f) -> std::optional<OxFieldKind> {
    const std::string_view n = f->view();
    if (messages)
      return (n == "status" || n == "dummy" || n == "text" || n == "whom") ? std::optional(OxFieldKind::String)
                                                                           : std::nullopt;
    if (n == "a" || n == "secret") return OxFieldKind::String;
    if (n == "due") return OxFieldKind::DatePicker;
    return std::nullopt;
  };
  // An empty list of editors means that the field is open to everyone who may change the record.
  // For "secret" the sender needs the role Boss, whatever other rights he holds.
  s.editorsOfField = [](NSString* f) -> NSArray* {
    return f && f->view() == "secret" ? listOf({"Boss"}) : NSMutableArray::array();
  };
  return s;
}

// These are single choices, not rising levels: Remove does not include Update, and Update does not
// include Remove. The rows for missing rights depend on that.
enum Right { None, Deposit, UpdateOwn, Update, Remove, RemoveOwn };

// Turns one choice into the set of flags the judgement reads. Reading and seeing are granted
// throughout, so no expected refusal can come from them.
OxRights rightsOf(Right r) {
  OxRights out;
  out.update = r == Update;
  out.updateOwn = r == UpdateOwn;
  out.remove = r == Remove;
  out.removeOwn = r == RemoveOwn;
  // Whoever may update, be it every record or just his own, may also add records. The two remove
  // rights bring no deposit with them.
  out.deposit = r == Deposit || out.update || out.updateOwn;
  out.read = out.see = true;
  return out;
}

// What a verdict says, in one line: the outcome, the reason or the applied
// fields, the conflicts, and the record's "a", "status", creator and the
// creator's and modifier's identifiers as they will stand.
std::string summary(const OxIncomingVerdict& v) {
  using O = OxIncomingVerdict::Outcome;
  // A refused or removed verdict returns at once from the switch, so its line has neither
  // conflicts nor values. The other two outcomes go on to collect them.
  std::string s;
  switch (v.outcome) {
    case O::Refused: return "refused: " + text(v.reason);
    case O::Removed: return "removed";
    case O::Unchanged: s = "unchanged"; break;
    case O::Applied: s = "applied " + text(v.applied); break;
  }
  // A conflict is printed after the outcome as the field and its winner, seen from the incoming
  // side: "a:won" means that the incoming value replaced the one here.
  for (const OxFieldConflict& c : v.conflicts) s += " " + text(c.field) + (c.incomingWon ? ":won" : ":lost");
  // The expected line "unchanged a:lost" has no "a=" part: a change that alters nothing is
  // expected to bring no resulting record.
  if (v.record) {
    // Keys missing from the record are left out, so a short line also states what is absent.
    // "secret", "text" and the modifier's name are not printed at all; for those fields a case
    // checks the applied list, not the value.
    for (const char* key : {"a", "status", "__creator", "__creatorId", "__modifierId"})
      if (NSObject* value = v.record->objectForKey(NSString::stringWithUTF8String(key)))
        s += std::string(" ") + key + "=" + text(value);
  }
  return s;
}

// Rows are filled by position, so the order of the members matters. Most rows stop at the expected
// line and leave the rest at the defaults; a row that needs roles has to spell out removed and
// localStamp before them.
struct Case {
  const char* what;
  NSMutableDictionary* local;  // null: not here
  NSMutableDictionary* object;
  // Typed as a plain object, not as an array, so that a row can pass a text where the list
  // belongs.
  NSObject* fields;
  Right right = Update;
  bool messages = false;
  const char* expected = "";
  bool removed = false;
  const char* localStamp = kNoon;  // of every field of the local record
  // Null stands for no roles; the loop puts an empty set in its place.
  NSSet* roles = nullptr;
  const char* localUser = "Ann Lee/Ops/Acme-42";  // who holds every field of the local record
};

// The sender is Bob with identifier 7 in every row, and the rows vary the record here, the change,
// the field list and the right. Rows share the local records, so a judgement that altered its
// input would disturb the rows after it.
TEST(IncomingChange, SetChangesAreJudgedByShapeRightsAndStamp) {
  AutoreleasePool pool;
  // Ann's record has no __creatorId, so whose it is gets decided by name. The same holds for Bob's
  // record below, which is how the older form of record is covered.
  NSMutableDictionary* mine = recordOf({{"__recordId", "r1"}, {"a", "old"}, {"__creator", "Ann Lee/Ops/Acme"}});
  NSMutableDictionary* bobs = recordOf({{"__recordId", "r1"}, {"a", "old"}, {"__creator", kBob}});
  // "whom" is 7, the sender's identifier, so Bob is the addressee of this message while Ann is its
  // author. He may move its status forward but not touch its text.
  NSMutableDictionary* sent = recordOf(
      {{"__recordId", "m1"}, {"status", "sent"}, {"text", "hi"}, {"whom", "7"}, {"__creator", "Ann Lee/Ops/Acme"}});
  // The same message one step further. A receipt saying "delivered" would take it back from
  // "read", so the row that sends one expects no change.
  NSMutableDictionary* read = recordOf(
      {{"__recordId", "m1"}, {"status", "read"}, {"text", "hi"}, {"whom", "7"}, {"__creator", "Ann Lee/Ops/Acme"}});
  auto change = [](std::initializer_list<std::pair<const char*, const char*>> pairs) { return recordOf(pairs); };
  // With a record here, a newer change also applies the modifier, his identifier and the time,
  // hence [a, __modifier, __modifierId, __modified]; for a new record the applied list names just
  // the listed fields. Traced against local fields stamped 12:00: a change of 15:00 gives "a:won",
  // one of 09:00 gives "unchanged a:lost". The same time from the same user is applied without a
  // conflict, and a field listed twice appears once. The older receipt applies status and text but
  // leaves the audit fields alone.
  const Case cases[] = {
      // The shape.
      {"no record", nullptr, nullptr, listOf({"a"}), Update, false, "refused: no record"},
      {"no identifier", nullptr, change({{"a", "x"}}), listOf({"a"}), Update, false, "refused: no record identifier"},
      {"field list not a list", nullptr, change({{"__recordId", "r1"}}), "a"_ns, Update, false,
       "refused: the field list is not a list"},
      {"undeclared field listed", nullptr, change({{"__recordId", "r1"}}), listOf({"x"}), Update, false,
       "refused: the sheet has no field 'x'"},
      {"reserved key listed", nullptr, change({{"__recordId", "r1"}}), listOf({"__creator"}), Update, false,
       "refused: the reserved key '__creator' is listed"},
      // Only what the change takes is checked: fields the configuration no
      // longer declares (or gives another kind) are kept and ignored.
      {"undeclared field in a new record, not listed", nullptr, change({{"__recordId", "r1"}, {"x", "y"}}),
       listOf({}), Deposit, false, "applied [] __creator=Bob Ray/Ops/Acme __creatorId=7 __modifierId=7"},
      {"a record here holding an undeclared field",
       recordOf({{"__recordId", "r1"}, {"a", "old"}, {"legacy", "kept"}, {"__creator", "Ann Lee/Ops/Acme"}}),
       change({{"__recordId", "r1"}, {"a", "x"}, {"legacy", "kept"}, {"due", "not a date"}, {"__modified", kLate}}),
       listOf({"a"}), Update, false, "applied [a, __modifier, __modifierId, __modified] a:won a=x __creator=Ann Lee/Ops/Acme __modifierId=7"},
      {"text where a date belongs", nullptr, change({{"__recordId", "r1"}, {"due", "soon"}}), listOf({"due"}),
       Update, false, "refused: the value of 'due' is not a date"},
      {"date where a text belongs", nullptr, change({{"__recordId", "r1"}, {"a", kNoon}}), listOf({"a"}), Update,
       false, "refused: the value of 'a' is not a text"},
      {"unknown reserved key", nullptr, change({{"__recordId", "r1"}, {"__foo", "x"}}), listOf({}), Update, false,
       "refused: the reserved key '__foo' is unknown"},
      {"audit date not a date", nullptr, change({{"__recordId", "r1"}, {"__modified", "x"}}), listOf({}), Update, false,
       "refused: '__modified' is not a date"},
      // The rights.
      {"new record without deposit", nullptr, change({{"__recordId", "r1"}, {"a", "x"}}), listOf({"a"}), None, false,
       "refused: no right to add or change records"},
      {"another's record with updateown", mine, change({{"__recordId", "r1"}, {"a", "x"}}), listOf({"a"}), UpdateOwn,
       false, "refused: no right to change a record of another user"},
      {"a record here without update", mine, change({{"__recordId", "r1"}, {"a", "x"}}), listOf({"a"}), Deposit, false,
       "refused: no right to change records"},
      {"own record with updateown", bobs, change({{"__recordId", "r1"}, {"a", "x"}, {"__modified", kLate}}),
       listOf({"a"}), UpdateOwn, false, "applied [a, __modifier, __modifierId, __modified] a:won a=x __creator=Bob Ray/Ops/Acme __modifierId=7"},
      // Whose a record is: by the creator's identifier where the record
      // keeps it (a renamed user keeps his records, a namesake has none of
      // them), by name for an older record.
      {"own record by identifier under another name",
       recordOf({{"__recordId", "r1"}, {"a", "old"}, {"__creator", "Bob Ray/Sales/Acme"}, {"__creatorId", "7"}}),
       change({{"__recordId", "r1"}, {"a", "x"}, {"__modified", kLate}}), listOf({"a"}), UpdateOwn, false,
       "applied [a, __modifier, __modifierId, __modified] a:won a=x __creator=Bob Ray/Sales/Acme __creatorId=7 "
       "__modifierId=7"},
      {"a namesake's record with updateown",
       recordOf({{"__recordId", "r1"}, {"a", "old"}, {"__creator", kBob}, {"__creatorId", "9"}}),
       change({{"__recordId", "r1"}, {"a", "x"}, {"__modified", kLate}}), listOf({"a"}), UpdateOwn, false,
       "refused: no right to change a record of another user"},
      {"a message of its author by identifier",
       recordOf({{"__recordId", "m1"}, {"text", "hi"}, {"whom", "3"}, {"__creator", "Bob Ray/Sales/Acme"},
                 {"__creatorId", "7"}}),
       change({{"__recordId", "m1"}, {"text", "ho"}, {"__modified", kLate}}), listOf({"text"}), None, true,
       "applied [text, __modifier, __modifierId, __modified] text:won __creator=Bob Ray/Sales/Acme __creatorId=7 "
       "__modifierId=7"},
      {"a namesake's message",
       recordOf({{"__recordId", "m1"}, {"text", "hi"}, {"whom", "3"}, {"__creator", kBob}, {"__creatorId", "9"}}),
       change({{"__recordId", "m1"}, {"text", "ho"}}), listOf({"text"}), None, true,
       "refused: only its author changes a message; its addressee marks it read"},
      {"restricted field", nullptr, change({{"__recordId", "r1"}, {"secret", "x"}}), listOf({}), Update, false,
       "refused: the field 'secret' is restricted"},
      {"a new record leaving a restricted field empty", nullptr,
       change({{"__recordId", "r1"}, {"a", "x"}, {"secret", ""}}), listOf({"a", "secret"}), Deposit, false,
       "applied [a, secret] a=x __creator=Bob Ray/Ops/Acme __creatorId=7 __modifierId=7"},
      {"a restricted field a change of a record here carries but does not list", mine,
       change({{"__recordId", "r1"}, {"a", "x"}, {"secret", "theirs"}, {"__modified", kLate}}), listOf({"a"}),
       Update, false, "applied [a, __modifier, __modifierId, __modified] a:won a=x __creator=Ann Lee/Ops/Acme __modifierId=7"},
      {"a restricted field listed for a record here", mine,
       change({{"__recordId", "r1"}, {"secret", ""}, {"__modified", kLate}}), listOf({"secret"}), Update, false,
       "refused: the field 'secret' is restricted"},
      {"restricted field, role held", nullptr, change({{"__recordId", "r1"}, {"secret", "x"}}), listOf({"secret"}),
       Update, false, "applied [secret] __creator=Bob Ray/Ops/Acme __creatorId=7 __modifierId=7", false, kNoon,
       NSSet::setWithArray(listOf({"Boss"}))},
      {"removed here", mine, change({{"__recordId", "r1"}, {"a", "x"}}), listOf({"a"}), Update, false, "removed", true},
      // New records are taken over whole; the audit values name the sender
      // unless he may change every record and brings his own.
      {"new record", nullptr, change({{"__recordId", "r1"}, {"a", "x"}, {"__creator", "Eve/X/Y"}}), listOf({"a"}),
       Deposit, false, "applied [a] a=x __creator=Bob Ray/Ops/Acme __creatorId=7 __modifierId=7"},
      {"new record pushed by an administrator", nullptr,
       change({{"__recordId", "r1"}, {"a", "x"}, {"__creator", "Eve/X/Y"}, {"__creatorId", "3"}}), listOf({"a"}),
       Update, false, "applied [a] a=x __creator=Eve/X/Y __creatorId=3 __modifierId=7"},
      {"new record with another's identifier, no administrator", nullptr,
       change({{"__recordId", "r1"}, {"a", "x"}, {"__creator", "Eve/X/Y"}, {"__creatorId", "3"}, {"__modifierId", "3"}}),
       listOf({"a"}), Deposit, false, "applied [a] a=x __creator=Bob Ray/Ops/Acme __creatorId=7 __modifierId=7"},
      {"identifier not a text", nullptr, [] {
         NSMutableDictionary* r = recordOf({{"__recordId", "r1"}});
         // A date where a text belongs. The sender holds Update and so may bring a creator's
         // identifier of his own, but the type of the value is still checked.
         r->setObject_forKey(at(kNoon), OxCreatorIdKey());
         return r;
       }(), listOf({}), Update, false, "refused: '__creatorId' is not a text"},
      // The merge by stamp.
      {"later change wins", mine, change({{"__recordId", "r1"}, {"a", "x"}, {"__modified", kLate}}), listOf({"a"}),
       Update, false, "applied [a, __modifier, __modifierId, __modified] a:won a=x __creator=Ann Lee/Ops/Acme __modifierId=7"},
      {"earlier change loses", mine, change({{"__recordId", "r1"}, {"a", "x"}, {"__modified", kEarly}}), listOf({"a"}),
       Update, false, "unchanged a:lost"},
      {"a listed field the change lacks", mine, change({{"__recordId", "r1"}, {"__modified", kLate}}), listOf({"a"}),
       Update, false, "applied [__modifier, __modifierId, __modified] a=old __creator=Ann Lee/Ops/Acme __modifierId=7"},
      {"the same stamp again", mine, change({{"__recordId", "r1"}, {"a", "x"}, {"__modified", kNoon}}),
       listOf({"a", "a"}), Update, false, "applied [a, __modifier, __modifierId, __modified] a=x __creator=Ann Lee/Ops/Acme __modifierId=7", false,
       kNoon, nullptr, kBobUnique},
      // Messages.
      {"a message changed by another", sent, change({{"__recordId", "m1"}, {"text", "no"}}), listOf({"text"}), None,
       true, "refused: only its author changes a message; its addressee marks it read"},
      {"a new message from anyone", nullptr, change({{"__recordId", "m1"}, {"text", "hi"}}), listOf({"text"}), None,
       true, "applied [text] __creator=Bob Ray/Ops/Acme __creatorId=7 __modifierId=7"},
      {"the addressee's receipt, even an older one", sent,
       change({{"__recordId", "m1"}, {"status", "delivered"}, {"text", "hi"}, {"__modified", kEarly}}),
       listOf({"status", "text"}), None, true, "applied [status, text] status=delivered __creator=Ann Lee/Ops/Acme"},
      {"a receipt that would move it back", read, change({{"__recordId", "m1"}, {"status", "delivered"}}),
       listOf({"status"}), None, true, "unchanged"},
      {"a receipt that changes the text too", sent, change({{"__recordId", "m1"}, {"status", "read"}, {"text", "no"}}),
       listOf({"status", "text"}), None, true,
       "refused: only its author changes a message; its addressee marks it read"},
  };
  for (const Case& c : cases) {
    // Declared first in the body, so it is destroyed last, after the verdict and the sender. The
    // objects of the table belong to the outer pool and stay valid for every row.
    AutoreleasePool inner;
    OxChangeSender sender;
    // The two forms of the name serve different ends: the unique one is compared with the users in
    // stamps, the plain one appears as __creator in the expected lines.
    sender.uniqueIdentity = NSString::stringWithUTF8String(kBobUnique);
    sender.identity = NSString::stringWithUTF8String(kBob);
    // This value shows up as __creatorId and __modifierId. It also decides ownership where a
    // record keeps an identifier, and whether the sender is a message's addressee.
    sender.recordId = "7"_ns;
    sender.rights = rightsOf(c.right);
    sender.roles = c.roles ? c.roles : NSSet::set();
    OxCurrentRecord current;
    current.record = c.local;
    // Set in one row, which still has its local record: the mark of removal outweighs the record
    // and the sender's right to update.
    current.removed = c.removed;
    // The local time goes through the same conversion from a date as stamp times do elsewhere, so
    // equal dates give equal times. The row with the repeated stamp needs exact equality.
    const OxStamp local{OxConflictList::stampTimeOfDate(at(c.localStamp)), c.localUser};
    // The field name is ignored: every field, the audit fields included, has the same stamp in a
    // row. The next test gives fields stamps of their own.
    current.stampOf = [local](std::string_view) { return local; };
    const OxIncomingVerdict v = OxIncomingChange::judgeSet(c.object, c.fields, current, sender, shape(c.messages));
    EXPECT_EQ(summary(v), c.expected) << c.what;
  }
}

// Looks into the verdict itself, at the stamps, the conflicts, the resulting record and the
// reduced change, which the one-line summaries above leave out.
TEST(IncomingChange, AppliedChangesCarryTheirStampsAndConflicts) {
  AutoreleasePool pool;
  NSMutableDictionary* local = recordOf({{"__recordId", "r1"}, {"a", "old"}, {"secret", "s"}, {"__creator", kBob}});
  // Times of 100 and 500 lie far before the change's date in 2026, so the change is newer for
  // every field although the fields differ among themselves.
  std::map<std::string, OxStamp> stamps{{"a", {100, "Ann"}}, {"secret", {500, "Ann"}}, {"__modified", {500, "Ann"}}};
  OxCurrentRecord current;
  current.record = local;
  // A field without an entry in the map, such as __modifier, gets a default stamp, which the
  // lookup also inserts; the capture by reference is needed for that.
  current.stampOf = [&](std::string_view f) { return stamps[std::string(f)]; };
  OxChangeSender sender;
  // No recordId is given to this sender. That is why the applied list further down has __modifier
  // and __modified but no __modifierId, unlike the rows of the table test.
  sender.uniqueIdentity = "Bob-7"_ns;
  sender.identity = NSString::stringWithUTF8String(kBob);
  sender.rights = rightsOf(Update);
  // "secret" is restricted and listed in the change, so without this role the whole change would
  // be refused instead of producing two conflicts.
  sender.roles = NSSet::setWithArray(listOf({"Boss"}));
  NSMutableDictionary* object = recordOf({{"__recordId", "r1"}, {"a", "new"}, {"secret", "t"}});
  // Computed on its own from the same date, so the stamps in the verdict can be compared exactly.
  const double time = OxConflictList::stampTimeOfDate(at(kNoon));
  object->setObject_forKey(at(kNoon), OxModifiedKey());
  const OxIncomingVerdict v =
      OxIncomingChange::judgeSet(object, listOf({"a", "secret"}), current, sender, shape(false));
  // Stops the test here if the change was refused, since the checks below read the record and the
  // change of an applied verdict.
  ASSERT_TRUE(v.isApplied());
  // Every stamp here is older than the change: both fields win, each
  // listing the value it replaced, and the audit values follow.
  ASSERT_GT(time, 500);
  EXPECT_EQ(text(v.applied), "[a, secret, __modifier, __modified]");
  // One stamp for each applied key, the audit fields included: two listed fields and two audit
  // values make four.
  ASSERT_EQ(v.stamps.size(), 4u);
  for (const auto& [field, stamp] : v.stamps) {
    EXPECT_EQ(stamp.time, time) << text(field);
    EXPECT_EQ(stamp.user, "Bob-7") << text(field);
  }
  // Two conflicts against four stamps: the audit values are overwritten without being reported as
  // conflicts. The size is asserted first, so the indexing below stays within the list.
  ASSERT_EQ(v.conflicts.size(), 2u);
  EXPECT_EQ(text(v.conflicts[0].localValue), "old");
  // The conflict keeps the stamp of the value that lost, 100 for "a", not the time of the change
  // that replaced it.
  EXPECT_EQ(v.conflicts[0].localStamp.time, 100);
  EXPECT_EQ(text(v.conflicts[1].incomingValue), "t");
  // The record as it will stand: the change's values over ours, our creator
  // kept (a change never moves the creator of a record here).
  EXPECT_EQ(text(v.record->objectForKey("a"_ns)), "new");
  EXPECT_EQ(text(v.record->objectForKey(OxCreatorKey())), kBob);
  // The change names no creator, neither before nor after judging, whereas the resulting record
  // has one because it starts from the record here.
  EXPECT_EQ(v.change->objectForKey(OxCreatorKey()), nullptr);
  // The record here is left as it was.
  EXPECT_EQ(text(local->objectForKey("a"_ns)), "old");
  // A new record gets a stamp for its audit time as well.
  current.record = nullptr;
  // The same change from the same sender, now judged as a new record because none is here. It
  // lists just "a", so one field stamp and the audit time make two.
  const OxIncomingVerdict fresh = OxIncomingChange::judgeSet(object, listOf({"a"}), current, sender, shape(false));
  ASSERT_EQ(fresh.stamps.size(), 2u);
  EXPECT_EQ(text(fresh.stamps[1].first), "__modified");
}

// A removal brings an identifier and nothing else, so there are no fields or dates to weigh. What
// counts is the right, whose the record is, whether it is a message and whether it is gone
// already.
TEST(IncomingChange, RemovalsAreJudgedByTheRemoveRights) {
  AutoreleasePool pool;
  NSMutableDictionary* mine = recordOf({{"__recordId", "r1"}, {"__creator", "Ann Lee/Ops/Acme"}});
  NSMutableDictionary* bobs = recordOf({{"__recordId", "r1"}, {"__creator", kBob}});
  // The creator's name differs from the sender's but the identifier is his: the identifier
  // decides, and he may remove it as his own.
  NSMutableDictionary* renamed = recordOf({{"__recordId", "r1"}, {"__creator", "Bob Ray/Sales/Acme"}, {"__creatorId", "7"}});
  // The opposite case: the sender's name with another identifier. Going by name would let him
  // remove a record that belongs to someone else.
  NSMutableDictionary* namesakes = recordOf({{"__recordId", "r1"}, {"__creator", kBob}, {"__creatorId", "9"}});
  const struct {
    const char* what;
    // A plain object pointer, so that null can be passed as well as an empty text; both are
    // refused as a missing identifier.
    NSObject* id;
    // Null means that the record is not here. With RemoveOwn that leads to a refusal, because
    // nothing shows whose record it is.
    NSMutableDictionary* local;
    Right right;
    bool messages;
    // Checked ahead of the rights: the row that sets it has no right at all and still expects
    // "removed" rather than a refusal.
    bool removed;
    const char* expected;
  } cases[] = {
      {"no identifier", nullptr, nullptr, Remove, false, false, "refused: no record identifier"},
      {"empty identifier", ""_ns, nullptr, Remove, false, false, "refused: no record identifier"},
      {"removed already", "r1"_ns, nullptr, None, false, true, "removed"},
      {"remove", "r1"_ns, mine, Remove, false, false, "applied"},
      {"removeown, own record", "r1"_ns, bobs, RemoveOwn, false, false, "applied"},
      {"removeown, another's", "r1"_ns, mine, RemoveOwn, false, false,
       "refused: no right to remove a record of another user"},
      {"removeown, own by identifier under another name", "r1"_ns, renamed, RemoveOwn, false, false, "applied"},
      {"removeown, a namesake's", "r1"_ns, namesakes, RemoveOwn, false, false,
       "refused: no right to remove a record of another user"},
      {"removeown, record not here", "r1"_ns, nullptr, RemoveOwn, false, false, "refused: no right to remove records"},
      {"no right", "r1"_ns, bobs, Update, false, false, "refused: no right to remove records"},
      {"a message by its author", "r1"_ns, bobs, None, true, false, "applied"},
      {"a message by another", "r1"_ns, mine, None, true, false, "refused: no right to remove records"},
  };
  for (const auto& c : cases) {
    // No stamps are supplied, as these verdicts follow from the rights and the state of the
    // record, not from times.
    OxCurrentRecord current;
    current.record = c.local;
    current.removed = c.removed;
    OxChangeSender sender;
    // The name settles ownership for records without a creator's identifier; the identifier set
    // next settles it for those that keep one.
    sender.identity = NSString::stringWithUTF8String(kBob);
    sender.recordId = "7"_ns;
    sender.rights = rightsOf(c.right);
    // On the message sheet the author may remove his message with no right granted, while the
    // addressee or anyone else needs one.
    const OxIncomingVerdict v = OxIncomingChange::judgeRemoval(c.id, current, sender, shape(c.messages));
    // No row expects "unchanged", so that word in a result makes the comparison fail and names the
    // outcome that came instead.
    std::string got = v.outcome == OxIncomingVerdict::Outcome::Refused   ? "refused: " + text(v.reason)
                      : v.outcome == OxIncomingVerdict::Outcome::Removed ? "removed"
                      : v.isApplied()                                    ? "applied"
                                                                         : "unchanged";
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace oak
