// The states of instant messages in the message table, after a real login
// and with real input. The author's side: a message typed and saved waits to
// be sent while its delta is queued, is "Sent" once a real relay took it
// (an exchange on the transceiver's own thread), and follows the
// addressee's copies sent back: "Delivered", "Read". The addressee's side:
// the message arrives "Delivered" and its copy goes back to the author;
// clicking its row reads it, and the read copy goes back too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "foundation/NSDate.h"
#include "sheets/OxSheetForm.h"
#include "oak/build_settings.h"
#include "sheets/OxMainWindow.h"
#include "workspace/OxMessageStates.h"
#include "sync/LXDelta.h"
#include "sync/LXDeltaRepository.h"
#include "sync/LXTransceiver.h"
#include "tests/sync/support.h"
#include "workspace/OxLocalization.h"
#include "workspace/app_fixture.h"

namespace oak::testing {
namespace {

const std::string kMessages =
    " ((name message labelled (Instant messages)) (field text as string) (field whom as string)\n"
    "  (hiddenfield status as string) (hiddenfield dummy as string) (restrict updateown (Readers)))\n";

class MessageStatesTest : public AppTest {
 protected:
  OxSheet* loginWithMessages(const std::string& userId, const std::string& uniqueId) {
    OxTableDataSource::resetCurrentUserCache();
    workspace_ = open(configuration(kMessages), userId, uniqueId);
    workspace_->setUpPool();
    login();
    OxSheet* s = sheet("message");
    EXPECT_NE(s, nullptr);
    platform::activateWindow(OxMainWindow()->hWnd());
    pump();
    // Its tab page in front, as the user clicks it.
    NSMutableArray* visible = OxVisibleSheets();
    for (uint32_t i = 0; visible && i < visible->count(); ++i)
      if (visible->objectAtIndex(i) == s) input::clickTab(OxTabView()->currentHWnd(), static_cast<int>(i));
    pump();
    EXPECT_NE(cast<OxMessageDataSource>(s ? s->dataSource() : nullptr), nullptr);
    return s;
  }
  // The text of the message's cell in the state column.
  std::string stateOf(OxSheet* s, const char* recordId) {
    NSArray* columns = OxSheetForm::formOfSheet(s)->sheetTableView()->tableColumns();
    int column = -1;
    for (uint32_t c = 0; c < columns->count(); ++c)
      if (text(cast<NSTableColumn>(columns->objectAtIndex(c))->identifier()) == "status") column = static_cast<int>(c);
    NSMutableDictionary* r = s->matrix()->objectWithRecordId(NSString::stringWithUTF8String(recordId));
    const int row = r ? s->dataSource()->translateIndexReversely(s->matrix()->rowForObjectUnlocked(r)) : -1;
    if (column < 0 || row < 0) return "(not shown)";
    const std::u16string cell =
        platform::listItemText(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), row, column);
    return text(NSString::stringWithCharacters_length(reinterpret_cast<const uint16_t*>(cell.data()),
                                                      static_cast<uint32_t>(cell.size())));
  }
  // A copy of the message from `sender` with `status` (changed now), handed on from a
  // thread of its own as the transceiver does; the main loop runs meanwhile.
  void arrives(const char* recordId, const char* sender, const char* status, const char* dummy = nullptr) {
    NSMutableDictionary* object = NSDictionary::dictionary();
    object->setObject_forKey(NSString::stringWithUTF8String(recordId), "__recordId"_ns);
    object->setObject_forKey("lunch at noon?"_ns, "text"_ns);
    object->setObject_forKey("43"_ns, "whom"_ns);
    object->setObject_forKey(NSString::stringWithUTF8String(status), "status"_ns);
    // Changed now, as the sender's commit stamps it.
    object->setObject_forKey(NSDate::date(), "__modified"_ns);
    NSMutableArray* fields = NSArray::arrayWithObjects("text"_ns, "whom"_ns, "status"_ns, nullptr);
    if (dummy) {
      object->setObject_forKey(NSString::stringWithUTF8String(dummy), "dummy"_ns);
      fields->addObject("dummy"_ns);
    }
    NSDictionary* contents = NSDictionary::dictionaryWithObjectsAndKeys(
        "set"_ns, "action"_ns, "message"_ns, "sheet"_ns, fields, "fields"_ns, object, "object"_ns, nullptr);
    std::atomic<bool> done{false};
    std::thread applier([&] {
      AutoreleasePool pool;
      LXPool* deltaPool = LXPool::poolWithName(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY));
      workspace_->processDelta(LXDelta::deltaWithPool_sender_contents(
          deltaPool, LXUser::userWithString(NSString::stringWithUTF8String(sender)), contents));
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) runFor(0.01);
    applier.join();
    waitForRemoteRefresh();
  }
  // The status the queued deltas carry for the record, oldest first.
  std::string queuedStatuses(const char* recordId) {
    std::string out;
    LXContainer* queue = LXTransceiver::defaultTransceiver()->deltaRepository()->container();
    for (NSObject* o : *queue->query(LXDelta::classObject())) {
      auto* contents = cast<NSDictionary>(cast<LXDelta>(o)->contents());
      auto* object = contents ? cast<NSDictionary>(contents->objectForKey("object"_ns)) : nullptr;
      if (object && text(object->objectForKey("__recordId"_ns)) == recordId)
        out += text(object->objectForKey("status"_ns)) + ";";
    }
    return out;
  }
  std::string words(const char* key) { return text(OxLocalizedString(key)); }

  OxWorkspace* workspace_ = nullptr;
};

TEST_F(MessageStatesTest, TheAuthorSeesWaitingSentDeliveredAndRead) {
  OxSheet* s = loginWithMessages("Ann Lee/Ops/Acme", "42");
  ASSERT_NE(s, nullptr);
  // Typed and saved with the form's own controls.
  input::click(handle(OxSheetForm::formOfSheet(s)->newButton()));
  pump();
  input::typeText(handle(control(s, "text")), "lunch at noon?");
  input::typeText(handle(control(s, "whom")), "43");
  input::click(handle(OxSheetForm::formOfSheet(s)->saveButton()));
  pump();
  ASSERT_EQ(s->matrix()->numberOfRows(), 1u);
  const std::string id = text(s->matrix()->valueInRow_column(0, "__recordId"_ns));
  EXPECT_EQ(text(s->matrix()->valueInRow_column(0, "status"_ns)), "sent");
  // Its delta for Bo waits in the queue.
  EXPECT_EQ(queuedStatuses(id.c_str()), "sent;");
  EXPECT_EQ(stateOf(s, id.c_str()), words("msg_waiting"));

  // A real relay takes it, in an exchange on a thread of its own; the table
  // follows on the main thread.
  {
    RelayRunner relay;
    std::thread([&] {
      AutoreleasePool pool;
      LXTransceiver::defaultTransceiver()->checkWithPort_host(relay.port(), "127.0.0.1"_ns);
    }).join();
    for (int i = 0; i < 200 && stateOf(s, id.c_str()) != words("msg_sent"); ++i) runFor(0.01);
  }
  EXPECT_EQ(queuedStatuses(id.c_str()), "");
  EXPECT_EQ(stateOf(s, id.c_str()), words("msg_sent"));

  // Bo's copies come back: delivered, then read.
  arrives(id.c_str(), "Bo Kim/Ops/Acme-43", "delivered", "delivery");
  EXPECT_EQ(stateOf(s, id.c_str()), words("msg_delivered"));
  arrives(id.c_str(), "Bo Kim/Ops/Acme-43", "read");
  EXPECT_EQ(stateOf(s, id.c_str()), words("msg_read"));
  // Nothing of this goes back out from the author.
  EXPECT_EQ(queuedStatuses(id.c_str()), "");
}

TEST_F(MessageStatesTest, TheAddresseeGetsItDeliveredAndReadsItWithAClick) {
  OxSheet* s = loginWithMessages("Bo Kim/Ops/Acme", "43");
  ASSERT_NE(s, nullptr);
  arrives("m1", "Ann Lee/Ops/Acme-42", "sent");
  EXPECT_EQ(stateOf(s, "m1"), words("msg_delivered"));
  // The copy that tells Ann goes back, and waiting does not hide the state.
  EXPECT_EQ(queuedStatuses("m1"), "delivered;");

  NSMutableDictionary* r = s->matrix()->objectWithRecordId("m1"_ns);
  ASSERT_NE(r, nullptr);
  input::clickListRow(handle(OxSheetForm::formOfSheet(s)->sheetTableView()),
                      s->dataSource()->translateIndexReversely(s->matrix()->rowForObjectUnlocked(r)));
  pump();
  EXPECT_EQ(text(s->matrix()->objectWithRecordId("m1"_ns)->objectForKey("status"_ns)), "read");
  EXPECT_EQ(stateOf(s, "m1"), words("msg_read"));
  EXPECT_EQ(queuedStatuses("m1"), "delivered;read;");
}

TEST(MessageStateTextTest, TheWordsForEachState) {
  AutoreleasePool pool;
  const struct {
    NSString* status;
    bool waiting;
    const char* key;
  } cases[] = {{"sent"_ns, true, "msg_waiting"},        {"sent"_ns, false, "msg_sent"},
               {"delivered"_ns, true, "msg_delivered"}, {"delivered"_ns, false, "msg_delivered"},
               {"read"_ns, true, "msg_read"},           {"read"_ns, false, "msg_read"}};
  for (const auto& c : cases)
    EXPECT_EQ(std::string(OxMessageStateText(c.status, c.waiting)->view()),
              std::string(OxLocalizedString(c.key)->view()))
        << c.status->UTF8String() << " " << c.waiting;
  EXPECT_EQ(std::string(OxMessageStateText(nullptr, true)->view()), "");
  EXPECT_EQ(std::string(OxMessageStateText("junk"_ns, false)->view()), "");
}

}  // namespace
}  // namespace oak::testing
