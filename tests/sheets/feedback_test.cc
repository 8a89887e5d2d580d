// What the main window tells the user after a real login. The state of
// synchronisation: an exchange on the transceiver's own thread against a
// port where nothing listens puts "Relay unreachable since HH:MM" on the
// status line through the main thread, and leaves the line's other messages
// alone while the state stays the same; the texts of the other states.
// "Compose..." brings the messages tab with its form cleared, ready to
// type, and Save works there. A message for
// the user arriving in a delta from another user raises the desktop
// notification from the status item, which is marked; one from a stranger
// is refused and raises nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <ctime>
#include <string>
#include <thread>

#include "oak/build_settings.h"
#include "sheets/OxSheetForm.h"
#include "sheets/OxChangeListWindow.h"
#include "sheets/OxMainWindow.h"
#include "toolkit/NSStatusBar.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxStartup.h"
#include "sync/LXDelta.h"
#include "sync/LXTransceiver.h"
#include "sync/LXUser.h"
#include "workspace/app_fixture.h"

namespace oak::testing {
namespace {

// A loopback port that was free a moment ago and has nothing listening.
int32_t closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int32_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

class FeedbackTest : public AppTest {};

TEST_F(FeedbackTest, AnUnreachableRelayShowsOnTheStatusLine) {
  OxWorkspace* w = open(configuration(""));
  w->setUpPool();
  login();
  ASSERT_TRUE(platform::isWindowVisible(OxMainWindow()->hWnd()));
  const int32_t port = closedPort();
  ASSERT_GT(port, 0);
  LXTransceiver* transceiver = LXTransceiver::defaultTransceiver();
  auto exchange = [&] {
    std::thread([&] {
      AutoreleasePool pool;
      transceiver->checkWithPort_host(port, "127.0.0.1"_ns);
    }).join();
  };

  exchange();
  const std::time_t since = transceiver->syncState().unreachableSince;
  std::tm local{};
  localtime_r(&since, &local);
  char clock[8];
  std::strftime(clock, sizeof clock, "%H:%M", &local);
  // The relay settings name no authority: plain mode, which the line says.
  const std::string expected = std::string("Unverschlüsseltes Relay; Relay seit ") + clock + " nicht erreichbar";
  for (int i = 0; i < 100 && text(OxStatusLine()->stringValue()) != expected; ++i) runFor(0.02);
  EXPECT_EQ(text(OxStatusLine()->stringValue()), expected);

  // Another message on the line stays while the state is the same.
  OxStatusLine()->setStringValue("Family name"_ns);
  exchange();
  runFor(0.1);
  EXPECT_EQ(text(OxStatusLine()->stringValue()), "Family name");
}

// The sync item keeps the state while the pointer rests on a field whose
// tool tip takes the status line, and shows an incoming stream's count
// until the stream ends.
TEST_F(FeedbackTest, TheSyncItemKeepsTheStateUnderToolTipsAndCountsArrivals) {
  OxWorkspace* w = open(configuration(""));
  w->setUpPool();
  login();
  ASSERT_NE(OxSyncItem(), nullptr);
  const int32_t port = closedPort();
  ASSERT_GT(port, 0);
  std::thread([&] {
    AutoreleasePool pool;
    LXTransceiver::defaultTransceiver()->checkWithPort_host(port, "127.0.0.1"_ns);
  }).join();
  const std::string state = text(OxSyncStatusText(LXTransceiver::defaultTransceiver()->syncState()));
  ASSERT_NE(state.find(" nicht erreichbar"), std::string::npos);
  for (int i = 0; i < 100 && text(OxSyncItem()->stringValue()) != state; ++i) runFor(0.02);
  EXPECT_EQ(text(OxSyncItem()->stringValue()), state);

  NSView* content = OxMainWindow()->contentView();
  Ref<NSTextField> field = adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(20, 300, 120, 20)));
  field->setToolTip("Family name"_ns);
  content->addSubview(field);
  runFor(0.05);
  input::mouseMove(field->hWnd(), 5, 5);
  runFor(0.05);
  EXPECT_EQ(text(OxStatusLine()->stringValue()), "Family name");
  EXPECT_EQ(text(OxSyncItem()->stringValue()), state);
  // A sync item under the pointer has no tool tip of its own to show.
  input::mouseMove(OxSyncItem()->hWnd(), 5, 5);
  runFor(0.05);
  EXPECT_EQ(text(OxSyncItem()->stringValue()), state);

  OxShowArrivingChanges(1204);
  EXPECT_EQ(text(OxSyncItem()->stringValue()), "1204 treffen ein");
  OxShowArrivingChanges(0);
  EXPECT_EQ(text(OxSyncItem()->stringValue()), state);
}

// The tests run with the German table, the texts a German user reads.
TEST_F(FeedbackTest, TheStatesInTheUsersWords) {
  const std::time_t since = 1767225600;  // some moment; shown in local time
  std::tm local{};
  localtime_r(&since, &local);
  char clock[8];
  std::strftime(clock, sizeof clock, "%H:%M", &local);
  const struct {
    LXSyncState::Kind kind;
    uint32_t queued;
    bool unencrypted;
    std::string german;
  } cases[] = {
      {LXSyncState::Kind::Unknown, 0, false, ""},
      {LXSyncState::Kind::InStep, 0, false, "Abgeglichen"},
      {LXSyncState::Kind::Sending, 1, false, "1 zu senden"},
      {LXSyncState::Kind::Sending, 7, false, "7 zu senden"},
      {LXSyncState::Kind::Unreachable, 0, false, std::string("Relay seit ") + clock + " nicht erreichbar"},
      {LXSyncState::Kind::Unknown, 0, true, "Unverschlüsseltes Relay"},
      {LXSyncState::Kind::InStep, 0, true, "Unverschlüsseltes Relay; Abgeglichen"},
  };
  for (const auto& c : cases) {
    LXSyncState s;
    s.kind = c.kind;
    s.queued = c.queued;
    s.unencrypted = c.unencrypted;
    s.unreachableSince = since;
    EXPECT_EQ(text(OxSyncStatusText(s)), c.german);
  }
  // The English table says the same in English.
  Ref<NSDictionary> german = retainRef(OxActiveStringTable());
  OxSetActiveStringTable(OxLocalization::localization()->englishStrings());
  LXSyncState s;
  s.kind = LXSyncState::Kind::Sending;
  s.queued = 3;
  s.unencrypted = true;
  EXPECT_EQ(text(OxSyncStatusText(s)), "Unencrypted relay; 3 to send");
  s.kind = LXSyncState::Kind::InStep;
  s.unencrypted = false;
  EXPECT_EQ(text(OxSyncStatusText(s)), "In step");
  OxSetActiveStringTable(german);
}

// The message sheet as the demo declares it: the addressee chosen from the
// users, both fields required.
const char* kComposedMessages = " ((name message labelled (Instant messages))\n"
                                "  (field (whom labelled To) as reference user (firstName lastName))\n"
                                "  (field (text labelled Message) as string)\n"
                                "  (hiddenfield status as string) (hiddenfield dummy as string)\n"
                                "  (validate whom notempty) (validate text notempty) (restrict updateown (Readers)))\n";

// The item of the main menu with the title, or null.
NSMenuItem* menuItemTitled(const std::string& title) {
  for (NSObject* top : *OxMainMenu()->itemArray())
    if (NSMenu* sub = cast<NSMenuItem>(top)->submenu())
      for (NSObject* item : *sub->itemArray())
        if (text(cast<NSMenuItem>(item)->title()) == title) return cast<NSMenuItem>(item);
  return nullptr;
}

// "Compose..." brings the messages tab to the front with its own form
// cleared for a new message: the tab keeps one set of columns and
// controls, and a message chosen and typed there is saved.
TEST_F(FeedbackTest, ComposeUsesTheMessagesTabsOwnFormAndSaveThereWorks) {
  OxWorkspace* w = open(configuration(kComposedMessages));
  w->setUpPool();
  login();
  OxSheet* sheet = this->sheet("message");
  ASSERT_NE(sheet, nullptr);
  OxSheetForm* form = OxSheetForm::formOfSheet(sheet);
  const uint32_t columns = form->sheetTableView()->tableColumns()->count();
  NSControl* to = control(sheet, "whom");
  NSControl* message = control(sheet, "text");
  int tab = -1;
  for (uint32_t i = 0; i < OxVisibleSheets()->count(); ++i)
    if (OxVisibleSheets()->objectAtIndex(i) == sheet) tab = static_cast<int>(i);
  ASSERT_GT(tab, 0);  // not the tab in front after login

  NSMenuItem* compose = menuItemTitled("Verfassen...");
  ASSERT_NE(compose, nullptr);
  send(compose->target(), compose->action(), compose);
  runFor(0.3);  // the page's controls are made on its timer
  EXPECT_EQ(OxTabView()->indexOfSelectedTabViewItem(), tab);
  EXPECT_EQ(form->window(), nullptr);
  EXPECT_EQ(form->sheetTableView()->tableColumns()->count(), columns);
  EXPECT_EQ(control(sheet, "whom"), to);
  EXPECT_EQ(control(sheet, "text"), message);
  // The focus is in the first field.
  EXPECT_EQ(platform::focusedWindow(), handle(to));

  // Bo chosen, the text typed, Save: stored, nothing refused.
  input::keyClick(handle(to), platform::kKeyDown);
  input::keyClick(handle(to), platform::kKeyDown);  // Ann Lee, then Bo Kim
  input::typeText(handle(message), "lunch at noon?");
  pump();
  platform::clearMessageBoxHistory();
  input::click(handle(form->saveButton()));
  pump();
  EXPECT_TRUE(platform::messageBoxHistory().empty());
  ASSERT_EQ(sheet->matrix()->numberOfRows(), 1u);
  EXPECT_EQ(text(sheet->matrix()->valueInRow_column(0, "whom"_ns)), "43");
  EXPECT_EQ(text(sheet->matrix()->valueInRow_column(0, "text"_ns)), "lunch at noon?");

  // Compose again: the same form, cleared, the stored message in its table.
  send(compose->target(), compose->action(), compose);
  pump();
  EXPECT_EQ(text(cast<NSControl>(control(sheet, "text"))->stringValue()), "");
  EXPECT_EQ(form->sheetTableView()->tableColumns()->count(), columns);
  EXPECT_EQ(form->sheetTableView()->numberOfRows(), 1);
}

// Typed changes on a tab page are asked about before the page goes, as
// when another row is clicked: a click on another tab (each answer), the
// main window's close box and Quit (Cancel keeps the window and the run).
TEST_F(FeedbackTest, LeavingATabClosingOrQuittingWithTypedChangesAsksFirst) {
  const struct {
    int answer;
    const char* stored;  // the group's name afterwards
    const char* shown;   // what the group tab's field shows afterwards
    int tab;             // the tab in front afterwards
  } cases[] = {{platform::kAnswerOk, "Typed", "", 0},
               {platform::kAnswerDiscard, "Staff", "Staff", 0},
               {platform::kAnswerCancel, "Staff", "Typed", 1}};
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    if (!first) {
      // The next case starts from the stored groups again.
      OxForgetWindows();
      for (const auto& entry : std::filesystem::directory_iterator("data"))
        if (entry.path().filename().string().rfind("group", 0) == 0) std::filesystem::remove_all(entry.path());
      storeRecords("data/group", {record({{"__recordId", "g-staff"}, {"name", "Staff"}, {"roles", "r-ed r-rd"}}),
                                  record({{"__recordId", "g-guest"}, {"name", "Guests"}, {"roles", "r-rd"}})});
    }
    first = false;
    OxWorkspace* w = open(configuration(""));
    w->setUpPool();
    login();
    OxSheet* groups = sheet("group");
    ASSERT_EQ(OxVisibleSheets()->indexOfObject(groups), 1);
    NSView* groupPage = OxTabView()->tabViewItemAtIndex(1)->view();
    input::clickTab(OxTabView()->currentHWnd(), 1);
    pump();
    ASSERT_EQ(OxTabView()->indexOfSelectedTabViewItem(), 1);
    OxSheetForm* form = OxSheetForm::formOfSheet(groups);
    NSMutableDictionary* staff = groups->matrix()->objectWithRecordId("g-staff"_ns);
    input::clickListRow(handle(form->sheetTableView()),
                        groups->dataSource()->translateIndexReversely(groups->matrix()->rowForObjectUnlocked(staff)));
    pump();
    NSControl* name = control(groups, "name");
    ASSERT_EQ(text(name->stringValue()), "Staff");
    name->setStringValue(""_ns);
    input::typeText(handle(name), "Typed");
    pump();

    platform::clearMessageBoxHistory();
    platform::answerNextMessageBox(c.answer);
    input::clickTab(OxTabView()->currentHWnd(), 0);
    pump();
    const std::vector<platform::MessageBoxRecord> boxes = platform::messageBoxHistory();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].buttons, platform::MessageBoxButtons::SaveDiscardCancel);
    EXPECT_EQ(boxes[0].owner, OxMainWindow()->hWnd());  // over the main window
    EXPECT_EQ(text(groups->matrix()->objectWithRecordId("g-staff"_ns)->objectForKey("name"_ns)), c.stored);
    EXPECT_EQ(text(name->stringValue()), c.shown);
    EXPECT_EQ(OxTabView()->indexOfSelectedTabViewItem(), c.tab);
    EXPECT_EQ(groupPage->isHidden(), c.tab != 1);
    if (c.answer == platform::kAnswerCancel) {
      // Still typed: the close box and Quit ask too, and Cancel keeps
      // everything as it is.
      platform::answerNextMessageBox(platform::kAnswerCancel);
      input::requestClose(OxMainWindow()->hWnd());
      pump();
      platform::answerNextMessageBox(platform::kAnswerCancel);
      NSMenuItem* quit = menuItemTitled(text(OxLocalizedString("m_Quit")));
      ASSERT_NE(quit, nullptr);
      send(quit->target(), quit->action(), quit);
      pump();
      EXPECT_EQ(platform::messageBoxHistory().size(), 3u);
      EXPECT_TRUE(platform::isWindowVisible(OxMainWindow()->hWnd()));
      EXPECT_EQ(text(name->stringValue()), "Typed");
      EXPECT_EQ(OxTabView()->indexOfSelectedTabViewItem(), 1);
    }
  }
}

// A conflict listed while the user works raises the notice beside the
// status line, not a box; its link opens the conflict list and the notice
// goes.
TEST_F(FeedbackTest, ANewConflictRaisesANoticeWhoseLinkOpensTheList) {
  // Ann may change users: an administrator, who is told of refusals too.
  std::string config =
      configuration(" ((name contact labelled (Contacts)) (field (lastName labelled Last name) as string)\n"
                    "  (restrict update (Readers)))\n");
  const std::string users = "(field groups as string) (restrict read (Readers)))";
  ASSERT_NE(config.find(users), std::string::npos);
  config.replace(config.find(users), users.size(),
                 "(field groups as string) (restrict read (Readers)) (restrict update (Editors)))");
  OxWorkspace* w = open(config);
  w->setUpPool();
  login();
  NSButton* notice = OxListNotice();
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isHidden());
  ASSERT_TRUE(w->currentUserIsAdministrator());
  auto from = [&](const char* sender, int seconds, const char* lastName) {
    NSDate* when = NSDate::dateWithString("2026-03-01 10:00:00 +0100"_ns)->addTimeInterval(seconds);
    NSMutableDictionary* object = NSDictionary::dictionary();
    object->setObject_forKey("k1"_ns, "__recordId"_ns);
    object->setObject_forKey(NSString::stringWithUTF8String(lastName), "lastName"_ns);
    object->setObject_forKey(when, "__modified"_ns);
    NSDictionary* contents = NSDictionary::dictionaryWithObjectsAndKeys(
        "set"_ns, "action"_ns, "contact"_ns, "sheet"_ns, NSArray::arrayWithObjects("lastName"_ns, nullptr), "fields"_ns,
        object, "object"_ns, nullptr);
    EXPECT_TRUE(w->processDelta(
        LXDelta::deltaWithPool_sender_contents(w->pool(), LXUser::userWithString(str(sender)), contents)));
  };
  auto fromBo = [&](int seconds, const char* lastName) { from("Bo Kim/Ops/Acme-43", seconds, lastName); };
  fromBo(0, "Bo's");
  OxMatrix* contacts = sheet("contact")->matrix();
  contacts->beginTransaction();
  contacts->setValue_inRow_column("Ann's"_ns, 0, "lastName"_ns);
  contacts->commitTransaction();
  // Ann's value replaced Bo's: listed, and the notice says so.
  for (int i = 0; i < 50 && notice->isHidden(); ++i) runFor(0.05);
  ASSERT_FALSE(notice->isHidden());
  EXPECT_EQ(text(notice->stringValue()), text(OxLocalizedString("notice_conflict")));
  platform::clearMessageBoxHistory();
  fromBo(10, "Late");  // older than Ann's change: it loses, and is listed again
  ASSERT_EQ(w->conflictList()->openConflicts()->count(), 1u);
  const std::string two = text(OxLocalizedStringWith("notice_conflicts", {"2"}));
  for (int i = 0; i < 50 && text(notice->stringValue()) != two; ++i) runFor(0.05);
  EXPECT_EQ(text(notice->stringValue()), two);
  EXPECT_TRUE(platform::isWindowVisible(notice->currentHWnd()));
  EXPECT_TRUE(platform::messageBoxHistory().empty());

  const uint32_t lists = OxChangeListWindows()->count();
  input::click(notice->currentHWnd());
  pump();
  ASSERT_EQ(OxChangeListWindows()->count(), lists + 1);
  auto* list = cast<OxChangeListWindow>(OxChangeListWindows()->lastObject());
  EXPECT_EQ(list->kind(), OxChangeListKind::Conflicts);
  EXPECT_TRUE(platform::isWindowVisible(list->window()->hWnd()));
  EXPECT_EQ(list->rows()->count(), 1u);
  // The list opens over the main window, centred on it (a list wider than
  // the main window stops at the screen's left edge).
  EXPECT_EQ(list->window()->owner(), OxMainWindow()->hWnd());
  const NSRect over = OxMainWindow()->frame();
  const NSRect placed = list->window()->frame();
  EXPECT_EQ(placed.x, std::max(0.0f, std::floor(over.x + (over.width - placed.width) / 2)));
  EXPECT_EQ(placed.y, std::max(0.0f, std::floor(over.y + (over.height - placed.height) / 2)));
  EXPECT_TRUE(notice->isHidden());
  list->window()->close();

  // Someone the workspace does not know: refused, and the notice leads to
  // the refused changes.
  from("Zed Doe/Ops/Acme-99", 20, "Zed's");
  ASSERT_EQ(w->refusedList()->entries()->count(), 1u);
  for (int i = 0; i < 50 && notice->isHidden(); ++i) runFor(0.05);
  ASSERT_FALSE(notice->isHidden());
  EXPECT_EQ(text(notice->stringValue()), text(OxLocalizedString("notice_refused")));
  input::click(notice->currentHWnd());
  pump();
  ASSERT_EQ(OxChangeListWindows()->count(), lists + 2);
  auto* refused = cast<OxChangeListWindow>(OxChangeListWindows()->lastObject());
  EXPECT_EQ(refused->kind(), OxChangeListKind::Refused);
  EXPECT_TRUE(notice->isHidden());
  refused->window()->close();
}

TEST_F(FeedbackTest, AnArrivingMessageRaisesTheDesktopNotification) {
  const std::string messages =
      " ((name message labelled (Instant messages)) (field text as string) (field whom as string)\n"
      "  (hiddenfield status as string) (hiddenfield dummy as string) (restrict read (Readers)))\n";
  OxWorkspace* w = open(configuration(messages));
  w->setUpPool();
  login();
  const size_t before = platform::trayMessageHistory().size();
  // A message for Ann (42) from `sender`, applied on a thread of its own as
  // the transceiver hands deltas on; it waits for the main thread, which
  // keeps running its loop meanwhile.
  auto deliver = [&](const char* recordId, NSString* sender, bool raises) {
    NSMutableDictionary* forMe = NSDictionary::dictionary();
    forMe->setObject_forKey(NSString::stringWithUTF8String(recordId), "__recordId"_ns);
    forMe->setObject_forKey("lunch at noon?"_ns, "text"_ns);
    forMe->setObject_forKey("42"_ns, "whom"_ns);
    forMe->setObject_forKey("sent"_ns, "status"_ns);
    NSDictionary* contents = NSDictionary::dictionaryWithObjectsAndKeys(
        "set"_ns, "action"_ns, "message"_ns, "sheet"_ns,
        NSArray::arrayWithObjects("text"_ns, "whom"_ns, "status"_ns, nullptr), "fields"_ns, forMe, "object"_ns,
        nullptr);
    std::atomic<bool> done{false};
    std::thread applier([&] {
      AutoreleasePool pool;
      LXPool* deltaPool = LXPool::poolWithName(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY));
      w->processDelta(LXDelta::deltaWithPool_sender_contents(deltaPool, LXUser::userWithString(sender), contents));
      done = true;
    });
    for (int i = 0; i < 250 && (!done || (raises && platform::trayMessageHistory().size() == before)); ++i)
      runFor(0.02);
    applier.join();
    pump();
  };
  // Someone this workspace does not know: refused, and nothing is raised.
  deliver("m0", "Zed Doe/Ops/Acme-99"_ns, false);
  EXPECT_EQ(platform::trayMessageHistory().size(), before);
  EXPECT_EQ(w->refusedList()->entries()->count(), 1u);
  // Bo, a user of the workspace.
  deliver("m1", "Bo Kim/Ops/Acme-43"_ns, true);
  const auto shown = platform::trayMessageHistory();
  ASSERT_EQ(shown.size(), before + 1);
  // It names its sender and the user it is for.
  EXPECT_EQ(shown.back().title, u"Sofortnachricht von Bo Kim für Ann Lee");
  EXPECT_EQ(shown.back().text, u"lunch at noon?");
  auto* item = cast<NSStatusItem>(OxAppDelegate::statusItem());
  ASSERT_NE(item, nullptr);
  EXPECT_NE(text(item->title()).find("neue Sofortnachricht"), std::string::npos);
  EXPECT_EQ(text(OxStatusLine()->stringValue()), "Neue Sofortnachricht von Bo Kim: lunch at noon?");
}

}  // namespace
}  // namespace oak::testing
