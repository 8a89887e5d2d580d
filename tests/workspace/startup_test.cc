// The start-up steps: the single-instance lock, the first-run data
// preparation, the user key, and the whole routine with its two failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/NSFileManager.h"
#include "foundation/capture.h"
#include "platform/gui.h"
#include "workspace/OxStartup.h"
#include "workspace/support.h"

namespace oak::testing {
namespace {

// Fixture for the start-up routine, which reads everything from the working directory: settings,
// key, configuration and data. Each test writes just the files its case needs and then judges the
// run by its return value, the message boxes and the files left behind.
class StartupTest : public WorkingDirectoryTest {
 protected:
  void SetUp() override {
    WorkingDirectoryTest::SetUp();
    // The base class has just created "data". It is removed so that each test begins as a first
    // run does.
    std::filesystem::remove_all("data");
    // The history belongs to the whole process. Boxes from an earlier test would spoil the counts
    // checked here.
    platform::clearMessageBoxHistory();
    // The routine chooses the language itself: German, whatever the machine.
    writeFile("settings.txt", "language de\n");
  }
  std::vector<platform::MessageBoxRecord> boxes() { return platform::messageBoxHistory(); }
};

TEST_F(StartupTest, DataIsPreparedOnceFromTheInitialContainers) {
  writeFile("data/init/user.oci", "index");
  writeFile("data/init/user.ocd", "data");
  writeFile("data/init/user.ocj", "journal");
  writeFile("data/init/readme.txt", "text");
  // The name has five characters, one too few to be considered, although its extension is right.
  writeFile("data/init/x.oci", "too short a name");
  OxPrepareDataDirectory();
  EXPECT_EQ(readFile("data/user.oci"), "index");
  EXPECT_EQ(readFile("data/user.ocd"), "data");
  EXPECT_EQ(readFile("data/user.ocj"), "journal");
  EXPECT_FALSE(fileExists("data/readme.txt"));
  EXPECT_FALSE(fileExists("data/x.oci"));
  // With "data/user.oci" present nothing more is copied.
  writeFile("data/init/group.oci", "new");
  // The presence of "data/user.oci" alone decides whether anything is copied. "group.oci" is new
  // and missing from "data", yet it stays behind until "user.oci" is gone.
  OxPrepareDataDirectory();
  EXPECT_FALSE(fileExists("data/group.oci"));
  // Existing files are never overwritten.
  std::filesystem::remove("data/user.oci");
  writeFile("data/user.ocd", "local");
  OxPrepareDataDirectory();
  // With "user.oci" removed the copying runs again, but file by file it passes over what exists:
  // "user.ocd" keeps "local" while "group.oci" arrives at last.
  EXPECT_EQ(readFile("data/user.ocd"), "local");
  EXPECT_EQ(readFile("data/group.oci"), "new");
  // Without "data/init" nothing happens.
  std::filesystem::remove_all("data");
  OxPrepareDataDirectory();
  EXPECT_FALSE(fileExists("data"));
}

TEST_F(StartupTest, OnlyTheFirstKeyFileIsTried) {
  EXPECT_EQ(OxReadUserKey(), nullptr);  // no "userkey/" at all
  writeFile("userkey/a.ouk", "five characters: ignored");
  EXPECT_EQ(OxReadUserKey(), nullptr);
  writeUserKey("userkey/good.ouk", "Ann Lee/Ops/Acme", "42");
  writeFile("userkey/bad1.ouk", "not a key");
  // The order of a directory listing is up to the file system. The test therefore works out for
  // itself which file comes first, skipping names under six characters, and expects the result
  // that belongs to that file.
  NSMutableArray* listing = NSFileManager::defaultManager()->directoryContentsAtPath("userkey"_ns);
  std::string first;
  for (NSObject* name : *listing)
    if (text(name).size() >= 6) {
      first = text(name);
      break;
    }
  NSMutableDictionary* key = OxReadUserKey();
  if (first == "good.ouk") {
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(text(key->objectForKey("UserID"_ns)), "Ann Lee/Ops/Acme");
    key->setObject_forKey("x"_ns, "changed"_ns);  // mutable
  } else {
    EXPECT_EQ(key, nullptr) << "the unreadable " << first << " comes first and ends the search";
  }
}

TEST_F(StartupTest, KeyWithoutIdentifierIsLoggedAndKept) {
  // An empty identifier makes writeUserKey leave out the "UniqueID" entry, which is the case
  // wanted here.
  writeUserKey("userkey/anne.ouk", "Ann Lee/Ops/Acme", "");
  CapturedOutput out;
  NSMutableDictionary* key = OxReadUserKey();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(out.text(), "Kein Benützerschlüssel gefunden\n");
}

TEST_F(StartupTest, SecondInstanceIsRefusedAndTheLockStays) {
  // Another instance runs here: it holds the working directory's lock.
  writeFile("oak.lock", "");
  int other = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // A flock belongs to the open file description, not to the process. A second open of the
  // directory within this same process therefore conflicts with this one, just as another instance
  // would.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  bool ran = false;
  OxStartupHooks hooks;
  hooks.runEventLoop = [&] { ran = true; };
  CapturedOutput out;
  EXPECT_EQ(OxRunStartup(hooks), 1);
  EXPECT_FALSE(ran);
  // The refused start must not clean up: the file belongs to the instance that is still running.
  EXPECT_TRUE(fileExists("oak.lock"));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].caption, u"Fehler");
  EXPECT_EQ(boxes()[0].text, u"Eine Instanz der Anwendung läuft noch.");
  // The log names the directory.
  EXPECT_NE(out.text().find(std::filesystem::current_path().string()), std::string::npos) << out.text();
  ::close(other);
}

TEST_F(StartupTest, ALockFileLeftByACrashedInstanceBlocksNothing) {
  writeFile("oak.lock", "");  // nobody holds it
  OxStartupHooks hooks;
  // The return value is 1 for a refused lock as well as for a missing key. Only the text of the
  // box shows how far the routine got.
  EXPECT_EQ(OxRunStartup(hooks), 1);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text, u"Kein Benützerschlüssel gefunden.");  // got past the lock
}

TEST_F(StartupTest, MissingKeyIsReportedAndLeavesNoLock) {
  OxStartupHooks hooks;
  EXPECT_EQ(OxRunStartup(hooks), 1);
  // Unlike the refused second instance, this run held the lock itself, so no file may remain after
  // it fails.
  EXPECT_FALSE(fileExists("oak.lock"));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text, u"Kein Benützerschlüssel gefunden.");
}

TEST_F(StartupTest, TheChosenLanguageSpeaksInTheAlertsAndInQtsOwnButtons) {
  // Overwrites the German setting from SetUp before the routine reads it.
  writeFile("settings.txt", "language cs\n");
  OxStartupHooks hooks;
  EXPECT_EQ(OxRunStartup(hooks), 1);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].caption, u"Chyba");
  EXPECT_EQ(boxes()[0].text, u"Nenalezen u\u017Eivatelsk\u00FD kl\u00ED\u010D.");
  // Qt's own dialogs take the same language, also when its user interface
  // starts after the choice.
  platform::initializeGui();
  EXPECT_EQ(platform::standardButtonTitle(platform::kAnswerCancel), u"Zru\u0161it");
  // With the user interface already running, a new choice has to take effect at once.
  EXPECT_TRUE(platform::setInterfaceLanguage("de"));
  EXPECT_EQ(platform::standardButtonTitle(platform::kAnswerCancel), u"Abbrechen");
  EXPECT_TRUE(platform::setInterfaceLanguage("en"));
  EXPECT_EQ(platform::standardButtonTitle(platform::kAnswerCancel), u"Cancel");
}

TEST_F(StartupTest, FullRunBuildsTheWorkspaceAndRemovesTheLockAtTheEnd) {
  // SetUp removed the directory, and without "data/init" the preparation does not create it, so it
  // is made here.
  std::filesystem::create_directories("data");
  writeFile("conf/cro.oak", standardConfiguration());
  writeUserKey("userkey/anne.ouk", "Ann Lee/Ops/Acme", "42");
  OxWorkspace* shown = nullptr;
  Ref<NSObject> delegate;
  bool lockedWhileRunning = false;
  OxStartupHooks hooks;
  // The windows are shown before the lock file appears, and the event loop runs after that. The
  // two hooks check this order from both sides.
  hooks.showWindows = [&](OxWorkspace* w) {
    shown = w;
    EXPECT_FALSE(fileExists("oak.lock"));
  };
  hooks.installDelegate = [&](NSObject* d) { delegate = d; };
  hooks.runEventLoop = [&] {
    lockedWhileRunning = fileExists("oak.lock");
    // The event loop is the only place where the delegate can be asked as during a real run: it is
    // installed by then and the workspace still exists.
    EXPECT_TRUE(send(delegate, "applicationShouldTerminate:", nullptr).integer);
  };
  EXPECT_EQ(OxRunStartup(hooks), 0);
  EXPECT_TRUE(lockedWhileRunning);
  EXPECT_FALSE(fileExists("oak.lock"));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown, OxApplicationWorkspace());
  EXPECT_EQ(text(OxApplicationUserInfo()->objectForKey("UniqueID"_ns)), "42");
  EXPECT_NE(shown->sheetNamed("orders"_ns), nullptr);
  EXPECT_EQ(boxes().size(), 0u);
  // The routine built this workspace, not the fixture, so TearDown would not release it. The
  // delegate and the application state are cleared here, while the pool is still open.
  delegate = nullptr;
  OxSetApplicationState(nullptr, nullptr);
}

}  // namespace
}  // namespace oak::testing
