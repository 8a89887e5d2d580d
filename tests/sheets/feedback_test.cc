// What the main window tells the user after a real login. The state of
// synchronisation: an exchange on the transceiver's own thread against a
// port where nothing listens puts "Relay unreachable since HH:MM" on the
// status line through the main thread, and leaves the line's other messages
// alone while the state stays the same; the texts of the other states.
// "Compose..." opens the message form cleared, ready to type. A message for
// the user arriving in a delta from another user raises the desktop
// notification from the status item, which is marked; one from a stranger
// is refused and raises nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>

#include "oak/build_settings.h"
#include "sheets/OxSheetForm.h"
#include "sheets/OxMainWindow.h"
#include "toolkit/NSStatusBar.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxStartup.h"
#include "sync/LXTransceiver.h"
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

TEST_F(FeedbackTest, ComposeOpensTheMessageFormReadyToType) {
  const std::string messages =
      " ((name message labelled (Instant messages)) (field text as string) (field whom as string)\n"
      "  (hiddenfield status as string) (hiddenfield dummy as string) (restrict read (Readers)))\n";
  open(configuration(messages));
  login();
  OxSheet* sheet = this->sheet("message");
  ASSERT_NE(sheet, nullptr);
  NSMenuItem* compose = nullptr;
  for (NSObject* top : *OxMainMenu()->itemArray())
    if (NSMenu* sub = cast<NSMenuItem>(top)->submenu())
      for (NSObject* item : *sub->itemArray())
        if (text(cast<NSMenuItem>(item)->title()) == "Verfassen...") compose = cast<NSMenuItem>(item);
  ASSERT_NE(compose, nullptr);
  send(compose->target(), compose->action(), compose);
  pump();
  ASSERT_NE(OxSheetForm::formOfSheet(sheet)->window(), nullptr);
  EXPECT_TRUE(platform::isWindowVisible(OxSheetForm::formOfSheet(sheet)->window()->hWnd()));
  // The focus is in the first field, and what is typed lands there.
  platform::Handle first = handle(control(sheet, "text"));
  EXPECT_EQ(platform::focusedWindow(), first);
  input::typeText(platform::focusedWindow(), "hello there");
  pump();
  EXPECT_EQ(text(cast<NSControl>(control(sheet, "text"))->stringValue()), "hello there");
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
  EXPECT_EQ(shown.back().title, u"Neue Sofortnachricht für Ann Lee");
  EXPECT_EQ(shown.back().text, u"lunch at noon?");
  auto* item = cast<NSStatusItem>(OxAppDelegate::statusItem());
  ASSERT_NE(item, nullptr);
  EXPECT_NE(text(item->title()).find("neue Sofortnachricht"), std::string::npos);
  EXPECT_EQ(text(OxStatusLine()->stringValue()), "Neue Sofortnachricht: lunch at noon?");
}

}  // namespace
}  // namespace oak::testing
