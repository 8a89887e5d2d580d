// Applying incoming deltas: new and known records, removals, unknown sheets
// and actions, the beep rule, the instant-message rules, and the hand-over
// of a delta from another thread to the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include "foundation/NSThread.h"

#include "foundation/NSDate.h"
#include "foundation/capture.h"
#include "oak/build_settings.h"
#include "workspace/OxSheet.h"
#include "sync/LXPool.h"
#include "sync/LXUser.h"
#include "workspace/OxMatrix.h"
#include "workspace/support.h"
#include "persistence/LXContainer.h"
#include "tests/support/full_disk.h"

namespace oak::testing {
namespace {

// In "message", changing and removing is granted to Clerks for their own records. "inbox" names
// "message" as its source and has no records of its own, so a delta for it ends up in the message
// sheet. The hidden fields status and dummy carry the delivery state.
const char* kMessages = " ((name message) (field text as string) (field whom as string) (hiddenfield status as string)"
                        "  (hiddenfield dummy as string) (restrict updateown (Clerks)) (restrict removeown (Clerks)))\n"
                        " ((source message) (name inbox) (field text as string))\n";

// The standard sheets, but customers are kept by the role Clerks.
std::string configuration() {
  // The customer restrictions take effect through the roles of a delta's sender, so the sheets
  // user, group and role must be able to link a user to a role.
  return "(\n"
         " ((name user) (field firstName as string) (field lastName as string) (field orgUnit as string)\n"
         "  (field company as string) (field role as string) (field groups as string))\n"
         " ((name group) (field name as string) (field roles as string))\n"
         " ((name role) (field name as string))\n"
         " ((name customer) (field lastName as string) (field firstName as string)\n"
         "  (hiddenfield whom as string) (hiddenfield status as string)\n"
         "  (restrict update (Clerks)) (restrict remove (Clerks)))\n" +
         std::string(kMessages) + ")\n";
}

// Hands a delta to the workspace from a thread of its own, as the
// transceiver does.
class Courier : public NSObject {
  OAK_CLASS(Courier, NSObject)
 public:
  // Stores the answer once processDelta has returned; from then on the waiting test may look at
  // the result.
  void deliver(NSObject*) { answer = workspace->processDelta(delta) ? 1 : 0; }
  // The two Refs keep the workspace and the delta alive while the courier's thread uses them.
  Ref<OxWorkspace> workspace;
  Ref<LXDelta> delta;
  // Written by the courier's thread and polled by the main thread, hence atomic. -1 means no
  // answer yet, 0 refused, 1 accepted.
  std::atomic<int> answer{-1};
};
// The name, colon included, must equal the selector given when the thread is started.
OAK_DEFINE_CLASS(Courier, NSObject, .methods({oak::method("deliver:", &Courier::deliver)}));

class DeltaTest : public WorkingDirectoryTest {
 protected:
  // Ann (42) receives; she, Bob (7) and Cid (8) are Clerks.
  OxWorkspace* receiver() {
    OxWorkspace* w = makeWorkspace(configuration());
    // A role reaches a user in two steps: the group g-clerks lists the role r-clerk, and each user
    // lists the group. The identifiers must match exactly, or the deltas for restricted sheets
    // would come from a sender without the role.
    addRecord(w, "role", {{"__recordId", "r-clerk"}, {"name", "Clerks"}});
    addRecord(w, "group", {{"__recordId", "g-clerks"}, {"name", "Clerks"}, {"roles", "r-clerk"}});
    OxMatrix* users = w->sheetNamed("user"_ns)->matrix();
    users->beginTransaction();
    // Row 0 is Ann's own user row, which the workspace already has; Bob and Cid are added after it
    // with the group given at once.
    users->setValue_inRow_column("g-clerks"_ns, 0, "groups"_ns);
    users->commitTransaction_(false);
    addUser(w, "Bob", "Ray", "Ops", "Acme", "7", "g-clerks");
    addUser(w, "Cid", "Moe", "Ops", "Acme", "8", "g-clerks");
    w->setUpPool();
    // Takes away whatever the setup has queued, so that the tests count their outgoing deltas from
    // an empty queue.
    drainQueuedDeltas();
    return w;
  }
  // A delta from Bob, the default sender. The user text is made of name, unit and company, then a
  // dash and the record identifier.
  LXDelta* delta(NSDictionary* contents) {
    return LXDelta::deltaWithPool_sender_contents(LXPool::poolWithName(str(OAK_SCRAMBLE_KEY)),
                                                  LXUser::userWithString("Bob Ray/Ops/Acme-7"_ns), contents);
  }
  // The same for a freely chosen sender, for tests in which it matters who sends.
  LXDelta* from(const char* sender, NSDictionary* contents) {
    return LXDelta::deltaWithPool_sender_contents(LXPool::poolWithName(str(OAK_SCRAMBLE_KEY)),
                                                  LXUser::userWithString(str(sender)), contents);
  }
  // "fields" lists the names that count as changed, while "object" carries the record and may hold
  // more values than are listed.
  LXDelta* setDelta(const char* sheet, NSArray* fields, NSMutableDictionary* object) {
    return delta(dict({{"action", "set"_ns}, {"sheet", str(sheet)}, {"fields", fields}, {"object", object}}));
  }
};

// Two changes of one field by the same sender within the same second: the
// later one, which arrives later, is kept.
TEST_F(DeltaTest, TheSameSendersLaterChangeInTheSameSecondIsKept) {
  OxWorkspace* w = receiver();
  OxMatrix* customers = w->sheetNamed("customer"_ns)->matrix();
  NSDate* when = NSDate::dateWithString("2008-05-05 09:03:07 +0100"_ns);
  NSArray* fields = NSArray::arrayWithObjects("lastName"_ns, nullptr);
  // The first round adds the record, the other two change it with an equal time. "Nova" sorts
  // before both earlier names, so keeping it proves that arrival order decides and not a
  // comparison of the values.
  for (const char* name : {"Novak", "Novakova", "Nova"})
    EXPECT_TRUE(w->processDelta(
        setDelta("customer", fields, dict({{"__recordId", "c1"_ns}, {"lastName", str(name)}, {"__modified", when}}))));
  EXPECT_EQ(text(customers->objectWithRecordId("c1"_ns)->objectForKey("lastName"_ns)), "Nova");
  // Equal times from one sender must not be recorded as a conflict either.
  EXPECT_EQ(w->conflictList()->openConflicts()->count(), 0u);
}

TEST_F(DeltaTest, SetDeltasAddNewRecordsWholeAndCopyListedFieldsLater) {
  OxWorkspace* w = receiver();
  OxMatrix* customers = w->sheetNamed("customer"_ns)->matrix();
  NSDate* created = NSDate::dateWithString("2008-05-05 09:03:07 +0100"_ns);
  NSMutableDictionary* sent = dict({{"__recordId", "c1"_ns},
                                    {"lastName", "Novak"_ns},
                                    {"firstName", "Jan"_ns},
                                    {"__creator", "Bob Ray/Ops/Acme"_ns},
                                    {"__created", created},
                                    {"__modifier", "Bob Ray/Ops/Acme"_ns},
                                    {"__modified", created}});
  // Just lastName is listed although the record holds firstName as well. For a record not yet
  // known here the list does not limit what is taken.
  EXPECT_TRUE(w->processDelta(setDelta("customer", NSArray::arrayWithObjects("lastName"_ns, nullptr), sent)));
  NSDictionary* local = customers->objectWithRecordId("c1"_ns);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(text(local->objectForKey("firstName"_ns)), "Jan");  // taken over whole
  EXPECT_EQ(text(local->objectForKey("__creator"_ns)), "Bob Ray/Ops/Acme");
  EXPECT_EQ(text(local->objectForKey("__modified"_ns)), "2008-05-05 09:03:07 +0100");
  EXPECT_FALSE(customers->seenRecords()->member("c1"_ns));

  // A later change copies only the listed fields into the local record.
  customers->markAsSeen_recordId(true, "c1"_ns);
  // firstName differs here too but is not listed, so "Jan" must survive.
  NSMutableDictionary* second = dict({{"__recordId", "c1"_ns},
                                      {"lastName", "Novakova"_ns},
                                      {"firstName", "Jana"_ns},
                                      {"__modified", created->addTimeInterval(60)}});
  EXPECT_TRUE(w->processDelta(setDelta("customer", NSArray::arrayWithObjects("lastName"_ns, nullptr), second)));
  local = customers->objectWithRecordId("c1"_ns);
  // The same record identifier finds the existing row, so no second one is added.
  EXPECT_EQ(customers->numberOfRows(), 1u);
  EXPECT_EQ(text(local->objectForKey("lastName"_ns)), "Novakova");
  EXPECT_EQ(text(local->objectForKey("firstName"_ns)), "Jan");
  // Sixty seconds after 09:03:07. The modification time is taken over although it is not among the
  // listed fields.
  EXPECT_EQ(text(local->objectForKey("__modified"_ns)), "2008-05-05 09:04:07 +0100");
  EXPECT_FALSE(customers->seenRecords()->member("c1"_ns));
  // Stored, never sent on.
  EXPECT_EQ(drainQueuedDeltas().size(), 0u);
  // Letting go of the first workspace before building another makes the next check read the stored
  // state. The pointers w, customers and local must not be used from here on.
  workspace = nullptr;
  OxWorkspace* again = makeWorkspace(configuration());
  EXPECT_EQ(text(again->sheetNamed("customer"_ns)->matrix()->objectWithRecordId("c1"_ns)->objectForKey("lastName"_ns)),
            "Novakova");
}

TEST_F(DeltaTest, DeleteDeltasRemoveKnownRecordsOnly) {
  OxWorkspace* w = receiver();
  addRecord(w, "customer", {{"__recordId", "c1"}, {"lastName", "Novak"}});
  OxMatrix* customers = w->sheetNamed("customer"_ns)->matrix();
  // Removing an unknown record changes nothing and still answers true: the delta counts as dealt
  // with.
  EXPECT_TRUE(w->processDelta(delta(dict({{"action", "delete"_ns}, {"sheet", "customer"_ns}, {"objectId", "zz"_ns}}))));
  EXPECT_EQ(customers->numberOfRows(), 1u);
  EXPECT_TRUE(w->processDelta(delta(dict({{"action", "delete"_ns}, {"sheet", "customer"_ns}, {"objectId", "c1"_ns}}))));
  EXPECT_EQ(customers->numberOfRows(), 0u);
  EXPECT_EQ(drainQueuedDeltas().size(), 0u);
  // Built anew from the same directory, the workspace must not bring the removed record back.
  workspace = nullptr;
  EXPECT_EQ(makeWorkspace(configuration())->sheetNamed("customer"_ns)->matrix()->numberOfRows(), 0u);
}

// A change the disk cannot hold is not taken: the transceiver gets no
// acknowledgement to send, so the relay offers it again; with room it is
// stored, and a removal likewise.
TEST_F(DeltaTest, AChangeTheDiskCannotHoldIsNotTakenAndIsStoredWhenItComesAgain) {
  OxWorkspace* w = receiver();
  LXContainer* box = w->sheetNamed("customer"_ns)->matrix()->container();
  ASSERT_NE(box, nullptr);
  LXDelta* change = setDelta("customer", NSArray::arrayWithObjects("lastName"_ns, nullptr),
                             dict({{"__recordId", "c1"_ns}, {"lastName", "Novak"_ns}}));
  {
    FullDisk full(16 * 1024);  // the new container's journal cannot make room for the record
    EXPECT_FALSE(w->processDelta(change));
  }
  EXPECT_EQ(box->allIds()->count(), 0u);
  EXPECT_TRUE(w->processDelta(change));
  EXPECT_EQ(box->allIds()->count(), 1u);

  LXDelta* removal = delta(dict({{"action", "delete"_ns}, {"sheet", "customer"_ns}, {"objectId", "c1"_ns}}));
  {
    FullDisk full(1);  // nothing may grow at all
    EXPECT_FALSE(w->processDelta(removal));
  }
  EXPECT_TRUE(w->processDelta(removal));
  EXPECT_EQ(box->allIds()->count(), 0u);
  workspace = nullptr;
  OxWorkspace* again = makeWorkspace(configuration());
  EXPECT_EQ(again->sheetNamed("customer"_ns)->matrix()->objectWithRecordId("c1"_ns), nullptr);
}

// A batch: the changes to customers are stored together at its end, a
// change to the users between them is applied on its own, and each delta
// gets processDelta:'s answer. When the disk cannot hold the batch, the
// deltas whose records were not stored are answered NO and are stored when
// they come again; nothing stored is lost with a restart.
TEST_F(DeltaTest, ABatchIsStoredWithOneCommitPerSheetAndAnswersEachDelta) {
  OxWorkspace* w = receiver();
  LXContainer* box = w->sheetNamed("customer"_ns)->matrix()->container();
  ASSERT_NE(box, nullptr);
  NSArray* lastName = NSArray::arrayWithObjects("lastName"_ns, nullptr);
  auto batch = [&](std::initializer_list<LXDelta*> deltas) {
    NSMutableArray* all = NSMutableArray::array();
    for (LXDelta* d : deltas) all->addObject(d);
    std::string answers;
    for (NSObject* a : *w->processDeltas(all)) answers += cast<NSNumber>(a)->boolValue() ? 'Y' : 'N';
    return answers;
  };
  LXDelta* c1 = setDelta("customer", lastName, dict({{"__recordId", "c1"_ns}, {"lastName", "Novak"_ns}}));
  LXDelta* c2 = setDelta("customer", lastName, dict({{"__recordId", "c2"_ns}, {"lastName", "Ruiz"_ns}}));
  {
    FullDisk full(16 * 1024);
    EXPECT_EQ(batch({c1, c2}), "NN");
  }
  EXPECT_EQ(box->allIds()->count(), 0u);
  NSObject* cid = nullptr;
  for (NSObject* o : *w->sheetNamed("user"_ns)->matrix()->allObjectsSorted())
    if (text(cast<NSDictionary>(o)->objectForKey("firstName"_ns)) == "Cid") cid = cast<NSDictionary>(o)->objectForKey("__recordId"_ns);
  ASSERT_NE(cid, nullptr);
  LXDelta* rename = setDelta("user", lastName, dict({{"__recordId", cid}, {"lastName", "Mole"_ns}}));
  LXDelta* c1Again = setDelta("customer", lastName, dict({{"__recordId", "c1"_ns}, {"lastName", "Nowak"_ns}}));
  LXDelta* gone = delta(dict({{"action", "delete"_ns}, {"sheet", "customer"_ns}, {"objectId", "c2"_ns}}));
  EXPECT_EQ(batch({c1, c2, rename, c1Again, gone, delta(dict({{"action", "merge"_ns}, {"sheet", "customer"_ns}}))}),
            "YYYYYN");
  EXPECT_EQ(box->allIds()->count(), 1u);
  workspace = nullptr;
  OxWorkspace* again = makeWorkspace(configuration());
  EXPECT_EQ(text(again->sheetNamed("customer"_ns)->matrix()->objectWithRecordId("c1"_ns)->objectForKey("lastName"_ns)),
            "Nowak");
  EXPECT_EQ(again->sheetNamed("customer"_ns)->matrix()->objectWithRecordId("c2"_ns), nullptr);
}

TEST_F(DeltaTest, UnknownSheetsAskOnceAndUnknownActionsRefuse) {
  OxWorkspace* w = receiver();
  LXDelta* kept = delta(dict({{"action", "set"_ns}, {"sheet", "nosuchsheet"_ns}}));
  LXDelta* ignored = delta(dict({{"action", "delete"_ns}, {"sheet", "nosuchsheet"_ns}, {"objectId", "x"_ns}}));
  RecordedInterface::current().clear();
  {
    CapturedOutput out;
    RecordedInterface::current().answerNext(OxAlertAlternateReturn);
    EXPECT_TRUE(w->processDelta(kept));  // kept here, so the relay may forget it
    RecordedInterface::current().answerNext(OxAlertDefaultReturn);
    EXPECT_TRUE(w->processDelta(ignored));  // dropped
    // Offered again, neither asks a second time.
    EXPECT_TRUE(w->processDelta(kept));
    EXPECT_TRUE(w->processDelta(ignored));
    EXPECT_EQ(out.text(), "could not find sheet 'nosuchsheet'\ndelta for sheet 'nosuchsheet' kept\n"
                          "could not find sheet 'nosuchsheet'\n");
  }
  std::vector<ShownAlert> boxes = RecordedInterface::current().alerts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].message, "Fehler");
  EXPECT_EQ(boxes[0].informative, "Unbekannte Tabelle. Delta ignorieren?");
  EXPECT_EQ(boxes[0].defaultButton + "/" + boxes[0].alternateButton, "OK/Cancel");
  EXPECT_EQ(w->keptDeltas()->count(), 2u);

  CapturedOutput out;
  EXPECT_FALSE(w->processDelta(delta(dict({{"action", "merge"_ns}, {"sheet", "customer"_ns}}))));
  EXPECT_EQ(out.text(), "unknown action for incoming delta: merge\n");
}

TEST_F(DeltaTest, BeepsAtMostOnceInTenSeconds) {
  OxWorkspace* w = receiver();
  const int before = RecordedInterface::current().beeps();
  for (int i = 0; i < 3; ++i) {
    NSMutableDictionary* r = dict({{"__recordId", str("b" + std::to_string(i))}, {"lastName", "X"_ns}});
    w->processDelta(setDelta("customer", NSArray::arrayWithObjects("lastName"_ns, nullptr), r));
  }
  EXPECT_EQ(RecordedInterface::current().beeps(), before + 1);
  ASSERT_NE(w->lastSyncBeep(), nullptr);
  w->setLastSyncBeep(NSDate::date()->addTimeInterval(-11));
  w->processDelta(
      setDelta("customer", NSArray::arrayWithObjects("lastName"_ns, nullptr), dict({{"__recordId", "b9"_ns}})));
  EXPECT_EQ(RecordedInterface::current().beeps(), before + 2);
  // Removals do not beep.
  w->setLastSyncBeep(NSDate::date()->addTimeInterval(-11));
  w->processDelta(delta(dict({{"action", "delete"_ns}, {"sheet", "customer"_ns}, {"objectId", "b9"_ns}})));
  EXPECT_EQ(RecordedInterface::current().beeps(), before + 2);
}

TEST_F(DeltaTest, InstantMessagesAreDeliveredAndAcknowledged) {
  OxWorkspace* w = receiver();
  NSArray* fields = NSArray::arrayWithObjects("text"_ns, "whom"_ns, "status"_ns, nullptr);
  // A message for this user (whose key identifier is 42) arrives "sent",
  // is taken as "delivered" and sent back to the others as delivered.
  NSMutableDictionary* forMe =
      dict({{"__recordId", "m1"_ns}, {"text", "hi"_ns}, {"whom", "42"_ns}, {"status", "sent"_ns}});
  EXPECT_TRUE(w->processDelta(setDelta("message", fields, forMe)));
  OxMatrix* messages = w->sheetNamed("message"_ns)->matrix();
  NSDictionary* local = messages->objectWithRecordId("m1"_ns);
  EXPECT_EQ(text(local->objectForKey("status"_ns)), "delivered");
  EXPECT_EQ(text(local->objectForKey("dummy"_ns)), "delivery");
  // Only the sender's instance hears of it, not Cid's.
  std::vector<LXDelta*> back = drainQueuedDeltas();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(text(back[0]->addressee()), "Bob Ray/Ops/Acme-7");
  auto* contents = cast<NSDictionary>(back[0]->contents());
  EXPECT_EQ(text(contents->objectForKey("fields"_ns)), "[status, dummy]");
  EXPECT_EQ(text(cast<NSDictionary>(contents->objectForKey("object"_ns))->objectForKey("status"_ns)), "delivered");

  // Through a view of the message sheet the rules apply as well; a message
  // for someone else is left alone.
  NSMutableDictionary* forCid =
      dict({{"__recordId", "m2"_ns}, {"text", "yo"_ns}, {"whom", "8"_ns}, {"status", "sent"_ns}});
  EXPECT_TRUE(w->processDelta(setDelta("inbox", fields, forCid)));
  EXPECT_EQ(text(messages->objectWithRecordId("m2"_ns)->objectForKey("status"_ns)), "sent");
  EXPECT_EQ(drainQueuedDeltas().size(), 0u);

  // Selecting the delivered message reads it, for everybody.
  OxSheet* sheet = cast<OxSheet>(w->sheetNamed("message"_ns));
  const int32_t row = messages->rowForObjectUnlocked(dict({{"__recordId", "m1"_ns}}));
  sheet->didSelectRow(row);
  EXPECT_EQ(text(local->objectForKey("status"_ns)), "read");
  back = drainQueuedDeltas();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(text(cast<NSDictionary>(back[0]->contents())->objectForKey("fields"_ns)), "[status]");
  // Selecting it again changes nothing.
  sheet->didSelectRow(row);
  EXPECT_EQ(drainQueuedDeltas().size(), 0u);

  // Storing a message marks it "sent" as a changed field.
  messages->beginTransaction();
  messages->setValue_inRow_column("new"_ns, messages->numberOfRows(), "text"_ns);
  messages->setValue_inRow_column("8"_ns, messages->numberOfRows() - 1, "whom"_ns);
  sheet->willStoreRow(static_cast<int32_t>(messages->numberOfRows() - 1));
  messages->commitTransaction();
  back = drainQueuedDeltas();
  ASSERT_EQ(back.size(), 1u);  // to its addressee alone
  EXPECT_EQ(text(back[0]->addressee()), "Cid Moe/Ops/Acme-8");
  EXPECT_EQ(text(cast<NSDictionary>(back[0]->contents())->objectForKey("fields"_ns)), "[text, whom, status]");
}

// A message is changed and removed by its author alone; its addressee
// sends receipts, which touch nothing but the delivery state.
TEST_F(DeltaTest, AMessageIsChangedByItsAuthorAndItsAddresseeSendsOnlyReceipts) {
  OxWorkspace* w = receiver();
  OxMatrix* messages = w->sheetNamed("message"_ns)->matrix();
  const char* bob = "Bob Ray/Ops/Acme-7";
  const char* cid = "Cid Moe/Ops/Acme-8";
  // Sends one set delta in which exactly the given fields are listed. The identifier and the
  // modification time go along in the object without being listed.
  auto set = [&](const char* sender, const char* id,
                 std::initializer_list<std::pair<const char*, const char*>> values) {
    NSMutableArray* fields = NSMutableArray::array();
    // Made after the messages here, as a receipt is.
    NSMutableDictionary* object = dict({{"__recordId", str(id)}, {"__modified", NSDate::date()->addTimeInterval(5)}});
    for (auto [field, value] : values) {
      fields->addObject(str(field));
      object->setObject_forKey(str(value), str(field));
    }
    // True is expected for refused changes too, because a refusal is also a final answer. Whether
    // a change was taken shows in the field values and in the refused list.
    EXPECT_TRUE(w->processDelta(
        from(sender, dict({{"action", "set"_ns}, {"sheet", "message"_ns}, {"fields", fields}, {"object", object}}))));
  };
  // Looks the record up afresh on each call, so it must exist; after a removal the test asks for
  // the record itself instead.
  auto field = [&](const char* id, const char* name) {
    return text(messages->objectWithRecordId(str(id))->objectForKey(str(name)));
  };
  auto remove = [&](const char* sender, const char* id) {
    EXPECT_TRUE(
        w->processDelta(from(sender, dict({{"action", "delete"_ns}, {"sheet", "message"_ns}, {"objectId", str(id)}}))));
  };

  // Bob writes to Ann; Ann's own message goes to Bob.
  set(bob, "m1", {{"text", "hi"}, {"whom", "42"}, {"status", "sent"}});
  // The message is for user 42, so it turned from "sent" to "delivered" on arrival.
  ASSERT_EQ(field("m1", "status"), "delivered");
  messages->beginTransaction();
  // The row count before the first write is the index of the new row. It is fixed here because the
  // count changes once the row exists.
  const uint32_t row = messages->numberOfRows();
  messages->setValue_inRow_column("mine"_ns, row, "text"_ns);
  messages->setValue_inRow_column("7"_ns, row, "whom"_ns);
  // Written by hand, as this test does not call willStoreRow, which would otherwise set it.
  messages->setValue_inRow_column("sent"_ns, row, "status"_ns);
  messages->commitTransaction();
  auto* mine = cast<NSDictionary>(messages->allObjectsSorted()->objectAtIndex(row));
  ASSERT_NE(mine, nullptr);
  // The identifier was given on storing and is not known beforehand. The copy in a std::string
  // keeps the text valid for the c_str() calls below.
  const std::string m2 = text(mine->objectForKey("__recordId"_ns));
  EXPECT_EQ(text(mine->objectForKey("__creator"_ns)), "Ann Lee/Ops/Acme");
  // The message just stored is queued for Bob and is of no interest here.
  drainQueuedDeltas();

  // Cid is neither author nor addressee: he changes, marks and removes nothing.
  set(cid, "m1", {{"text", "forged"}});
  set(cid, m2.c_str(), {{"status", "read"}});
  remove(cid, "m1");
  EXPECT_EQ(field("m1", "text"), "hi");
  EXPECT_EQ(field(m2.c_str(), "status"), "sent");
  // Bob, the addressee of Ann's message, marks it read but cannot rewrite it
  // or remove it; his own message he may change and remove.
  set(bob, m2.c_str(), {{"status", "read"}, {"dummy", "receipt"}, {"text", "mine"}});
  // This receipt lists the text as well, but with the value "mine" that is already stored. An
  // unchanged value is no rewrite, so the receipt is accepted.
  EXPECT_EQ(field(m2.c_str(), "status"), "read");
  // A receipt never takes a message back (a late "delivered" after "read").
  set(bob, m2.c_str(), {{"status", "delivered"}});
  EXPECT_EQ(field(m2.c_str(), "status"), "read");
  set(bob, m2.c_str(), {{"text", "rewritten"}});
  set(bob, m2.c_str(), {{"status", "delivered"}, {"text", "rewritten"}});
  remove(bob, m2.c_str());
  // The second attempt mixed a receipt with a new text and was refused as a whole. The removal
  // failed too, or there would be no record to read from.
  EXPECT_EQ(field(m2.c_str(), "text"), "mine");
  EXPECT_EQ(field(m2.c_str(), "status"), "read");
  set(bob, "m1", {{"text", "hello"}});
  EXPECT_EQ(field("m1", "text"), "hello");
  remove(bob, "m1");
  EXPECT_EQ(messages->objectWithRecordId("m1"_ns), nullptr);
  // Three refusals for Cid (text, status, removal) and three for Bob on Ann's message (text,
  // status with text, removal). The late "delivered" is passed over without counting as a refusal.
  EXPECT_EQ(w->refusedList()->count(), 6u);
}

TEST_F(DeltaTest, HooksChangeNothingOutsideTheMessageSheet) {
  OxWorkspace* w = receiver();
  NSMutableDictionary* r =
      dict({{"__recordId", "c1"_ns}, {"lastName", "X"_ns}, {"whom", "42"_ns}, {"status", "sent"_ns}});
  EXPECT_TRUE(w->processDelta(setDelta("customer", NSArray::arrayWithObjects("lastName"_ns, nullptr), r)));
  OxMatrix* m = w->sheetNamed("customer"_ns)->matrix();
  EXPECT_EQ(text(m->objectWithRecordId("c1"_ns)->objectForKey("status"_ns)), "sent");
  w->sheetNamed("customer"_ns)->willStoreRow(0);
  EXPECT_EQ(text(m->objectWithRecordId("c1"_ns)->objectForKey("status"_ns)), "sent");
  EXPECT_EQ(drainQueuedDeltas().size(), 0u);
}

TEST_F(DeltaTest, DeltasFromAnotherThreadAreAppliedOnTheMainThread) {
  OxWorkspace* w = receiver();
  Ref<Courier> courier = adopt(static_cast<Courier*>(Courier::alloc()->init()));
  courier->workspace = w;
  courier->delta = setDelta("customer", NSArray::arrayWithObjects("lastName"_ns, nullptr),
                            dict({{"__recordId", "t1"_ns}, {"lastName", "Far"_ns}}));
  NSThread::detachNewThreadSelector_toTarget_withObject("deliver:", courier, nullptr);
  while (courier->answer.load() < 0) RecordedInterface::current().runMainThreadCalls();
  EXPECT_EQ(courier->answer.load(), 1);
  EXPECT_NE(w->sheetNamed("customer"_ns)->matrix()->objectWithRecordId("t1"_ns), nullptr);
}

}  // namespace
}  // namespace oak::testing
