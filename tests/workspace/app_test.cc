// The application's windows driven with real input offscreen: the login
// refuses wrong passwords and opens the main window with one tab per sheet
// the user may see; a sheet's tab page creates, saves and removes records
// that reach the matrix, the container and the delta queue; the menus, the
// resize layout and a picture of the main window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "oak/build_settings.h"
#include "sheets/OxSheetForm.h"
#include "persistence/LXContainer.h"
#include "sheets/OxSheetWindow.h"
#include "sync/LXTransceiver.h"
#include "sync/LXUser.h"
#include "toolkit/NSStatusBar.h"
#include "sheets/OxChangeListWindow.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxUserInterface.h"
#include "workspace/app_fixture.h"
#include "app/demo/OxDemoDirectory.h"
#include "sheets/OxSearchField.h"

namespace oak::testing {
namespace {

const char* kContacts = " ((name contact labelled (Contacts)) (field (lastName labelled Last name) as string)\n"
                        "  (field (kind labelled Kind) as enum (customer supplier)) (validate lastName notempty)\n"
                        "  (tooltip lastName Family name) (restrict update (Editors)) (restrict remove (Editors))\n"
                        "  (restrict read (Readers)))\n"
                        " ((name secret) (field code as string) (restrict read (Auditors)))\n";

std::vector<std::u16string> tabTitles() {
  std::vector<std::u16string> titles;
  NSTabView* tabs = OxTabView();
  for (int i = 0; i < tabs->numberOfTabViewItems(); ++i)
    titles.push_back(platform::tabItemText(tabs->currentHWnd(), i));
  return titles;
}

// The records the sheet's container holds.
std::vector<std::string> stored(const char* name) {
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(NSString::stringWithFormat("data/%s", name)));
  std::vector<std::string> out;
  for (NSObject* o : *c->query(NSMutableDictionary::classObject())) {
    auto* r = cast<NSDictionary>(o);
    out.push_back(text(r->objectForKey("lastName"_ns)) + "/" + text(r->objectForKey("kind"_ns)));
  }
  return out;
}

class LoginTest : public AppTest {};

TEST_F(LoginTest, WrongPasswordsAreRefusedAndTheRightOneOpensThePermittedTabs) {
  open(configuration(kContacts));
  EXPECT_TRUE(platform::isWindowVisible(OxLoginWindow()->hWnd()));
  EXPECT_FALSE(platform::isWindowVisible(OxMainWindow()->hWnd()));
  EXPECT_EQ(NSApplication::mainWindowOrNull(), OxLoginWindow());
  EXPECT_EQ(std::string(OxLoginWindow()->title()->view()), std::string(OAK_PRODUCT_NAME) + " 3.0");
  EXPECT_EQ(platform::focusedWindow(), OxPasswordField()->currentHWnd());

  for (const char* wrong : {"", "wrong", "secre", "secret ", "SECRET"}) {
    const int beeps = platform::beepCount();
    login(wrong);
    EXPECT_EQ(platform::beepCount(), beeps + 1) << wrong;
    EXPECT_STREQ(OxPasswordField()->stringValue()->UTF8String(), "") << wrong;
    EXPECT_TRUE(platform::isWindowVisible(OxLoginWindow()->hWnd())) << wrong;
    EXPECT_EQ(OxTabView()->numberOfTabViewItems(), 0) << wrong;
  }
  EXPECT_EQ(threadStarts, 0);

  login("secret");
  EXPECT_EQ(threadStarts, 1);
  EXPECT_FALSE(platform::isWindowVisible(OxLoginWindow()->hWnd()));
  EXPECT_TRUE(platform::isWindowVisible(OxMainWindow()->hWnd()));
  EXPECT_EQ(NSApplication::mainWindowOrNull(), OxMainWindow());
  EXPECT_FALSE(platform::isWindowVisible(OxPasswordField()->currentHWnd()));
  // "secret" is granted to Auditors only; "role" only to be seen.
  EXPECT_EQ(tabTitles(), (std::vector<std::u16string>{u"Users", u"Group", u"Role", u"Contacts"}));
  for (NSObject* o : *OxVisibleSheets()) EXPECT_TRUE(OxSheetForm::formOfSheet(cast<OxSheet>(o))->isFullyInitialized());
  EXPECT_FALSE(OxSheetForm::formOfSheet(sheet("secret"))->isFullyInitialized());

  auto* item = cast<NSStatusItem>(OxAppDelegate::statusItem());
  ASSERT_NE(item, nullptr);
  // The tool tip and the title tell this instance from another user's.
  EXPECT_EQ(text(item->title()), std::string(OAK_PRODUCT_NAME) + " (Ann Lee)");
  EXPECT_EQ(text(OxMainWindow()->title()),
            std::string(OAK_PRODUCT_NAME) + " 3.0 - Ann Lee - " + std::filesystem::path(dir).filename().string());
  EXPECT_STREQ(item->action(), "statusItemClicked:");
  EXPECT_TRUE(platform::trayExists(item->notifyIconData().owner, item->notifyIconData().id));
  EXPECT_EQ(item->notifyIconData().owner, OxMainWindow()->hWnd());
}

TEST_F(LoginTest, AUserWhoMaySeeNoSheetGetsAMainWindowWithoutTabs) {
  open(configuration(kContacts), "Cy Roe/Ops/Acme", "44");
  login();
  EXPECT_TRUE(platform::isWindowVisible(OxMainWindow()->hWnd()));
  EXPECT_EQ(OxTabView()->numberOfTabViewItems(), 0);
}

TEST_F(LoginTest, ComposeWithoutAMessageSheetSaysSoAndQuitTerminates) {
  open(configuration(kContacts));
  login();
  NSMenu* menu = OxMainMenu();
  auto* file = cast<NSMenuItem>(menu->itemArray()->objectAtIndex(0));
  auto* messages = cast<NSMenuItem>(menu->itemArray()->objectAtIndex(1));
  EXPECT_STREQ(messages->title()->UTF8String(), "Sofortnachrichten");
  NSArray* fileItems = file->submenu()->itemArray();
  auto* quit = cast<NSMenuItem>(fileItems->objectAtIndex(fileItems->count() - 1));
  EXPECT_STREQ(quit->title()->UTF8String(), "Beenden");
  auto* compose = cast<NSMenuItem>(messages->submenu()->itemArray()->objectAtIndex(0));
  EXPECT_STREQ(compose->title()->UTF8String(), "Verfassen...");

  // The workspace has no message sheet: no empty window, the status line
  // says why.
  const uint32_t before = app->windows()->count();
  ASSERT_TRUE(input::chooseMenuItem(menu->hMenu(), compose->itemId()));
  pump();
  EXPECT_EQ(app->windows()->count(), before);
  EXPECT_EQ(text(OxStatusLine()->stringValue()), "Dieser Arbeitsbereich hat keine Sofortnachrichten.");

  int terminations = 0;
  OxSetTerminationHandler([&] { ++terminations; });
  ASSERT_TRUE(input::chooseMenuItem(menu->hMenu(), quit->itemId()));
  pump();
  EXPECT_EQ(terminations, 1);
}

TEST_F(LoginTest, ResizingTheMainWindowLaysOutTabsStatusLineAndTables) {
  open(configuration(kContacts));
  login();
  input::resizeWindow(OxMainWindow()->hWnd(), 1000, 800);
  pump();
  const platform::Rect tabs = platform::childRect(OxTabView()->currentHWnd());
  EXPECT_EQ((std::vector<int>{tabs.x, tabs.y, tabs.width, tabs.height}), (std::vector<int>{-1, 0, 993, 721}));
  // The status line, then the sync item at the right edge, in one row.
  const platform::Rect line = platform::childRect(OxStatusLine()->currentHWnd());
  EXPECT_EQ((std::vector<int>{line.x, line.y, line.width, line.height}), (std::vector<int>{5, 726, 685, 20}));
  const platform::Rect sync = platform::childRect(OxSyncItem()->currentHWnd());
  EXPECT_EQ((std::vector<int>{sync.x, sync.y, sync.width, sync.height}), (std::vector<int>{695, 726, 292, 20}));
  // The content height stays that of the window's creation (690 - 35); the
  // table starts a row lower, under its search field.
  const platform::Rect table =
      platform::childRect(OxSheetForm::formOfSheet(sheet("contact"))->sheetTableView()->currentHWnd());
  EXPECT_EQ((std::vector<int>{table.x, table.y, table.width, table.height}), (std::vector<int>{330, 75, 650, 620}));
  const platform::Rect search = platform::childRect(OxSearchField::ofSheet(sheet("contact"))->field()->currentHWnd());
  EXPECT_LE(search.y + search.height, table.y);
  EXPECT_GE(search.x, table.x);
}

TEST_F(LoginTest, MainWindowPictureIsNotBlank) {
  open(configuration(kContacts));
  login();
  const std::string picture = dir + "/main-window.png";
  ASSERT_TRUE(platform::saveScreenshot(OxMainWindow()->hWnd(), picture));
  EXPECT_GT(input::distinctColors(picture), 10);
}

class TabPageTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The real pool, so that commits are sent; no threads.
    OxSetLoginThreadStarter([this](OxWorkspace* w) {
      w->setUpPool();
      ++threadStarts;
    });
  }
};

TEST_F(TabPageTest, NewSaveAndRemoveReachTheMatrixTheContainerAndTheOtherUsers) {
  open(configuration(kContacts));
  login();
  OxSheet* contacts = sheet("contact");
  NSTableView* table = OxSheetForm::formOfSheet(contacts)->sheetTableView();
  NSControl* lastName = control(contacts, "lastName");
  NSControl* kind = control(contacts, "kind");
  ASSERT_NE(handle(lastName), platform::kNoHandle);                            // the page's timer has created the form
  EXPECT_TRUE(OxSheetForm::formOfSheet(contacts)->saveButton()->isEnabled());  // ready for a new record
  // The status line shows the tool tip of the control under the mouse.
  input::mouseMove(handle(lastName), 3, 3);
  pump();
  EXPECT_STREQ(OxStatusLine()->stringValue()->UTF8String(), "Family name");

  input::click(handle(OxSheetForm::formOfSheet(contacts)->newButton()));
  pump();
  EXPECT_TRUE(OxSheetForm::formOfSheet(contacts)->saveButton()->isEnabled());
  EXPECT_FALSE(OxSheetForm::formOfSheet(contacts)->removeButton()->isEnabled());
  input::typeText(handle(lastName), "Smith");
  input::keyClick(handle(kind), platform::kKeyDown);
  pump();
  input::click(handle(OxSheetForm::formOfSheet(contacts)->saveButton()));
  pump();

  ASSERT_EQ(contacts->matrix()->numberOfRows(), 1u);
  NSObject* id = contacts->matrix()->valueInRow_column(0, "__recordId"_ns);
  EXPECT_EQ(text(contacts->matrix()->valueInRow_column(0, "lastName"_ns)), "Smith");
  EXPECT_EQ(text(contacts->matrix()->valueInRow_column(0, "kind"_ns)), "customer");
  EXPECT_EQ(text(contacts->matrix()->valueInRow_column(0, "__creator"_ns)), "Ann Lee/Ops/Acme");
  EXPECT_EQ(stored("contact"), (std::vector<std::string>{"Smith/customer"}));
  // One for each other user who may read contacts: Bo (a Reader), not Cy.
  std::vector<LXDelta*> sent = drainQueuedDeltas();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(text(sent[0]->addressee()), "Bo Kim/Ops/Acme-43");
  for (LXDelta* d : sent) {
    auto* contents = cast<NSDictionary>(d->contents());
    EXPECT_EQ(text(contents->objectForKey("action"_ns)), "set");
    EXPECT_EQ(text(contents->objectForKey("sheet"_ns)), "contact");
  }
  // The table shows it; the form is empty again.
  EXPECT_EQ(platform::listItemCount(handle(table)), 1);
  EXPECT_EQ(platform::listItemText(handle(table), 0, 1), u"Smith");
  EXPECT_STREQ(lastName->stringValue()->UTF8String(), "");

  // Selecting the row shows the record; Remove asks first.
  input::clickListRow(handle(table), 0);
  pump();
  EXPECT_EQ(OxSheetForm::formOfSheet(contacts)->activeRow(), 0);
  EXPECT_STREQ(lastName->stringValue()->UTF8String(), "Smith");
  EXPECT_TRUE(OxSheetForm::formOfSheet(contacts)->saveButton()->isEnabled());
  EXPECT_TRUE(OxSheetForm::formOfSheet(contacts)->removeButton()->isEnabled());
  platform::answerNextMessageBox(platform::kAnswerCancel);
  input::click(handle(OxSheetForm::formOfSheet(contacts)->removeButton()));
  pump();
  EXPECT_EQ(contacts->matrix()->numberOfRows(), 1u);
  EXPECT_TRUE(drainQueuedDeltas().empty());

  platform::answerNextMessageBox(platform::kAnswerOk);
  input::click(handle(OxSheetForm::formOfSheet(contacts)->removeButton()));
  pump();
  EXPECT_EQ(contacts->matrix()->numberOfRows(), 0u);
  EXPECT_TRUE(stored("contact").empty());
  EXPECT_EQ(platform::listItemCount(handle(table)), 0);
  sent = drainQueuedDeltas();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(text(cast<NSDictionary>(sent[0]->contents())->objectForKey("action"_ns)), "delete");
  EXPECT_EQ(text(cast<NSDictionary>(sent[0]->contents())->objectForKey("objectId"_ns)), text(id));
  const std::vector<platform::MessageBoxRecord> boxes = platform::messageBoxHistory();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].buttons, platform::MessageBoxButtons::OkCancel);
}

// The "Changes" menu opens the conflict list; taking the other value of an
// entry writes it into the record and sends it. The refused changes are on
// the menu for administrators only, which Ann is not here.
TEST_F(TabPageTest, TheConflictListSettlesAConflictWithANewChange) {
  storeDi();
  OxWorkspace* w = open(configuration(kContacts));
  login();
  drainQueuedDeltas();
  auto fromDi = [&](int seconds, const char* lastName) {
    NSDate* when = NSDate::dateWithString("2026-03-01 10:00:00 +0100"_ns)->addTimeInterval(seconds);
    NSMutableDictionary* object = dict({{"__recordId", "k1"_ns}, {"lastName", str(lastName)}, {"__modified", when}});
    LXDelta* d =
        LXDelta::deltaWithPool_sender_contents(w->pool(), LXUser::userWithString("Di Fay/Ops/Acme-45"_ns),
                                               dict({{"action", "set"_ns},
                                                     {"sheet", "contact"_ns},
                                                     {"fields", NSArray::arrayWithObjects("lastName"_ns, nullptr)},
                                                     {"object", object}}));
    EXPECT_TRUE(w->processDelta(d));
  };
  fromDi(0, "Di's");
  OxMatrix* contacts = sheet("contact")->matrix();
  contacts->beginTransaction();
  contacts->setValue_inRow_column("Ann's"_ns, 0, "lastName"_ns);
  contacts->commitTransaction();
  fromDi(10, "Late");  // older than Ann's change: it loses
  EXPECT_EQ(text(contacts->valueInRow_column(0, "lastName"_ns)), "Ann's");
  EXPECT_EQ(w->conflictList()->openConflicts()->count(), 1u);
  drainQueuedDeltas();

  auto* changes = cast<NSMenuItem>(OxMainMenu()->itemArray()->objectAtIndex(2));
  EXPECT_STREQ(changes->title()->UTF8String(), "Änderungen");
  ASSERT_EQ(changes->submenu()->itemArray()->count(), 3u);
  auto* conflicts = cast<NSMenuItem>(changes->submenu()->itemArray()->objectAtIndex(0));
  ASSERT_TRUE(input::chooseMenuItem(OxMainMenu()->hMenu(), conflicts->itemId()));
  pump();
  auto* list = cast<OxChangeListWindow>(OxChangeListWindows()->lastObject());
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(platform::isWindowVisible(list->window()->hWnd()));
  ASSERT_EQ(platform::listItemCount(handle(list->table())), 1);
  EXPECT_EQ(platform::listItemText(handle(list->table()), 0, 0), u"Contacts");
  EXPECT_EQ(platform::listItemText(handle(list->table()), 0, 1), u"Ann's");
  EXPECT_EQ(platform::listItemText(handle(list->table()), 0, 2), u"Last name");
  EXPECT_EQ(platform::listItemText(handle(list->table()), 0, 3), u"Ann's");
  EXPECT_EQ(platform::listItemText(handle(list->table()), 0, 6), u"Late");
  EXPECT_EQ(platform::listItemText(handle(list->table()), 0, 7), u"Di Fay");

  input::clickListRow(handle(list->table()), 0);
  pump();
  input::click(handle(list->takeButton()));
  pump();
  EXPECT_EQ(text(contacts->valueInRow_column(0, "lastName"_ns)), "Late");
  EXPECT_EQ(platform::listItemCount(handle(list->table())), 0);
  std::vector<LXDelta*> sent = drainQueuedDeltas();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(text(cast<NSDictionary>(sent[0]->contents())->objectForKey("fields"_ns)), "[lastName]");
}

// A change stamped an hour ahead of this instance's clock waits: the
// "Held changes..." list shows when it is due, from whom and for which
// record, and the record keeps its value meanwhile.
TEST_F(TabPageTest, AChangeFromTheFutureIsListedAsHeld) {
  storeDi();
  OxWorkspace* w = open(configuration(kContacts));
  login();
  drainQueuedDeltas();
  NSDate* due = NSDate::date()->addTimeInterval(3600);
  NSMutableDictionary* object = dict({{"__recordId", "k1"_ns}, {"lastName", "Ahead"_ns}, {"__modified", due}});
  EXPECT_TRUE(w->processDelta(
      LXDelta::deltaWithPool_sender_contents(w->pool(), LXUser::userWithString("Di Fay/Ops/Acme-45"_ns),
                                             dict({{"action", "set"_ns},
                                                   {"sheet", "contact"_ns},
                                                   {"fields", NSArray::arrayWithObjects("lastName"_ns, nullptr)},
                                                   {"object", object}}))));
  EXPECT_EQ(sheet("contact")->matrix()->objectWithRecordId("k1"_ns), nullptr);

  auto* changes = cast<NSMenuItem>(OxMainMenu()->itemArray()->objectAtIndex(2));
  auto* held = cast<NSMenuItem>(changes->submenu()->itemArray()->objectAtIndex(2));
  EXPECT_STREQ(held->title()->UTF8String(), "Zurückgehaltene Änderungen...");
  ASSERT_TRUE(input::chooseMenuItem(OxMainMenu()->hMenu(), held->itemId()));
  pump();
  auto* list = cast<OxChangeListWindow>(OxChangeListWindows()->lastObject());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->kind(), OxChangeListKind::Held);
  ASSERT_EQ(platform::listItemCount(handle(list->table())), 1);
  const std::string until = OxDateText(OxConflictList::dateOfStampTime(OxConflictList::stampTimeOfDate(due)), true)->UTF8String();
  EXPECT_EQ(platform::listItemText(handle(list->table()), 0, 0), std::u16string(until.begin(), until.end()));
  EXPECT_EQ(platform::listItemText(handle(list->table()), 0, 2), u"(nicht in dieser Kopie)");  // not here yet
  EXPECT_EQ(platform::listItemText(handle(list->table()), 0, 3), u"Di Fay");
}

// A change the relay cannot take (its addressee has no unique identifier)
// is set aside by the real transceiver on a thread of its own: the main
// thread shows it on the status line and in the set-aside list, with its
// reason, addressee, sender and time; "Try again" queues it again, and when
// the next exchange sets it aside once more the open list shows it again.
TEST_F(TabPageTest, ASetAsideChangeIsShownAndCanBeTriedAgain) {
  OxWorkspace* w = open(configuration(kContacts));
  login();
  drainQueuedDeltas();
  LXTransceiver* transceiver = LXTransceiver::defaultTransceiver();
  auto forgetSetAside = [&] {  // the shared transceiver outlives each test
    for (NSObject* o : *transceiver->setAside()->entries())
      transceiver->setAside()->removeEntryWithId(
          cast<NSNumber>(cast<NSDictionary>(o)->objectForKey("identifier"_ns))->intValue());
  };
  forgetSetAside();
  LXDelta::deltaWithPool_sender_contents(
      w->pool(), LXUser::userWithString("Ann Lee/Ops/Acme-42"_ns),
      dict({{"action", "set"_ns}, {"sheet", "contact"_ns}, {"object", dict({{"__recordId", "k1"_ns}})}}))
      ->postTo(LXUser::userWithString("Ola Berg/Support/Acme"_ns));
  // One exchange on the transceiver's own thread; nothing listens on the
  // relay's side (port 1), and the set-aside change needs no connection.
  auto exchangeOnItsThread = [&] {
    std::thread exchange([&] {
      AutoreleasePool threadPool;
      transceiver->checkWithPort_host(1, "127.0.0.1"_ns);
    });
    exchange.join();
  };
  auto pumpUntil = [&](const std::function<bool()>& condition) {
    for (int i = 0; i < 500 && !condition(); ++i) runFor(0.01);
    return condition();
  };
  exchangeOnItsThread();
  EXPECT_EQ(transceiver->deltaRepository()->count(), 0u);
  // The problem, and after the exchange the state of synchronisation,
  // which counts it.
  ASSERT_TRUE(pumpUntil([] {
    return OxStatusLine()->stringValue()->view().find("1 Änderung zurückgestellt") != std::string_view::npos;
  })) << OxStatusLine()->stringValue()->UTF8String();

  auto* changes = cast<NSMenuItem>(OxMainMenu()->itemArray()->objectAtIndex(2));
  auto* setAside = cast<NSMenuItem>(changes->submenu()->itemArray()->objectAtIndex(1));
  EXPECT_STREQ(setAside->title()->UTF8String(), "Zurückgestellte Änderungen...");
  ASSERT_TRUE(input::chooseMenuItem(OxMainMenu()->hMenu(), setAside->itemId()));
  pump();
  auto* list = cast<OxChangeListWindow>(OxChangeListWindows()->lastObject());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->kind(), OxChangeListKind::SetAside);
  EXPECT_TRUE(platform::isWindowVisible(list->window()->hWnd()));
  platform::Handle table = handle(list->table());
  ASSERT_EQ(platform::listItemCount(table), 1);
  EXPECT_FALSE(platform::listItemText(table, 0, 0).empty());  // the time
  EXPECT_EQ(platform::listItemText(table, 0, 1), u"Ihr Empfänger hat noch keinen Schlüssel (keine eindeutige Kennung).");
  EXPECT_EQ(platform::listItemText(table, 0, 2), u"Contacts");
  EXPECT_EQ(platform::listItemText(table, 0, 3), u"k1");  // the change carries no field values
  EXPECT_EQ(platform::listItemText(table, 0, 4), u"Ola Berg");
  EXPECT_EQ(platform::listItemText(table, 0, 5), u"Ann Lee");

  input::clickListRow(table, 0);
  pump();
  input::click(handle(list->tryAgainButton()));
  pump();
  EXPECT_EQ(platform::listItemCount(table), 0);
  ASSERT_EQ(transceiver->deltaRepository()->count(), 1u);
  EXPECT_EQ(text(transceiver->deltaRepository()->firstDelta()->addressee()->lastName()), "Berg");

  // Nothing has changed about its addressee: set aside again, and the open
  // list follows.
  exchangeOnItsThread();
  EXPECT_TRUE(pumpUntil([&] { return platform::listItemCount(table) == 1; }));
  forgetSetAside();
}

// The demo working directory as scripts/demo prepares it: the first start
// enters the administrator, who logs in with the demo password to every
// sheet and may create records; a saved instant message is "sent".
class DemoTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    std::filesystem::remove_all("data");
    OxSetLoginThreadStarter([](OxWorkspace* w) { w->setUpPool(); });
  }
};

TEST_F(DemoTest, TheAdministratorLogsInToEverySheetAndSendsAMessage) {
  ASSERT_EQ(OxPrepareDemoDirectory(".", OAK_DEMO_CONFIGURATION), "");
  OxPrepareDataDirectory();
  NSMutableDictionary* userInfo = OxReadUserKey();
  ASSERT_NE(userInfo, nullptr);
  workspace = adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, userInfo));
  ASSERT_EQ(sheet("user")->matrix()->numberOfRows(), 1u);  // the first start
  OxSetUpWindows(workspace);
  pump();
  login(kOxDemoPassword);
  EXPECT_EQ(tabTitles(),
            (std::vector<std::u16string>{u"Users", u"Groups", u"Roles", u"Contacts", u"Instant messages"}));
  for (NSObject* o : *OxVisibleSheets())
    EXPECT_TRUE(OxSheetForm::formOfSheet(cast<OxSheet>(o))->newButton()->isEnabled());

  // A message to herself: the addressee list holds the one user.
  OxSheet* messages = sheet("message");
  input::clickTab(OxTabView()->currentHWnd(), 4);
  pump();
  input::click(handle(OxSheetForm::formOfSheet(messages)->newButton()));
  pump();
  input::keyClick(handle(control(messages, "whom")), platform::kKeyDown);
  input::typeText(handle(control(messages, "text")), "hello");
  pump();
  input::click(handle(OxSheetForm::formOfSheet(messages)->saveButton()));
  pump();
  ASSERT_EQ(messages->matrix()->numberOfRows(), 1u);
  EXPECT_EQ(text(messages->matrix()->valueInRow_column(0, "status"_ns)), "sent");
  EXPECT_EQ(text(messages->matrix()->valueInRow_column(0, "whom"_ns)), text(userInfo->objectForKey("UniqueID"_ns)));
  EXPECT_EQ(text(messages->matrix()->valueInRow_column(0, "text"_ns)), "hello");
}

}  // namespace
}  // namespace oak::testing
