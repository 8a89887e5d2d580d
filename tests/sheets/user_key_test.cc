// The user key generator, driven offscreen with real input: the dialog the
// user sheet's action button opens, the join file it saves where the file
// dialog says (the key inside it: name, entries, the password only as a
// verifier) and reads back by joining and through the start-up reader and a
// real login, the checks of the two entries, the refusal of names that
// would lead out of the working directory and of the first administrator's
// unit and company, and the push offered after saving.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/NSData.h"
#include "sheets/OxSheetForm.h"
#include "oak/build_settings.h"
#include "sheets/OxActionRegistry.h"
#include "sheets/OxActionUserKeyGenerator.h"
#include "sync/LXTransceiver.h"
#include "workspace/OxJoinFile.h"
#include "platform/certificates.h"
#include "workspace/OxKeyMaterial.h"
#include "workspace/app_fixture.h"

namespace oak::testing {
namespace {

namespace fs = std::filesystem;

// The user sheet with the generator's action; John Smith and the people of
// the fixture are its records. The Readers keep the users, groups and roles,
// so that the push after a key sends them.
std::string keyConfiguration() {
  return "(\n"
         " ((name user labelled (Users)) (field firstName as string) (field lastName as string)\n"
         "  (field orgUnit as string) (field company as string) (field role as string)\n"
         "  (field groups as string) (restrict read (Readers)) (restrict update (Readers))\n"
         "  (action (New key) OxActionUserKeyGenerator perform))\n"
         " ((name group) (field name as string) (field roles as string) (restrict update (Readers)))\n"
         " ((name role) (field name as string) (restrict update (Readers)))\n"
         ")\n";
}

class UserKeyTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // A main window as the application has one: closing a dialog must not
    // end the run.
    mainWindow =
        adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 200, 100), 1, 2, true));
    NSApplication::setMainWindow(mainWindow);
  }

  OxMatrix* users() { return sheet("user")->matrix(); }

  // The workspace of the key configuration in the administrator's
  // installation, with the workspace's authority, which signs every join
  // file's relay settings.
  void makeKeyWorkspace() {
    makeWorkspace(keyConfiguration());
    if (!platform::authorityExists(kOxAuthorityDirectory)) {
      ASSERT_EQ(platform::createAuthority(kOxAuthorityDirectory), "");
    }
  }

  // The matrix row of the user record with the identifier.
  int32_t rowOf(const char* id) {
    NSArray* rows = users()->allObjectsSorted();
    for (uint32_t i = 0; i < rows->count(); ++i)
      if (text(cast<NSDictionary>(rows->objectAtIndex(i))->objectForKey("__recordId"_ns)) == id)
        return static_cast<int32_t>(i);
    return -1;
  }

  // The generator started on a row, as the sheet's button does.
  OxActionUserKeyGenerator* openOn(int32_t row) {
    Ref<NSObject> action = adopt(OxNewActionObject("OxActionUserKeyGenerator"_ns));
    send(action, "perform::", NSNumber::numberWithInt(row), users());
    pump();
    return cast<OxActionUserKeyGenerator>(action.get());
  }

  // The join file the dialog suggests for the key being issued.
  static std::string joinNameOf(OxActionUserKeyGenerator* g) {
    const std::string key = text(g->fileName());
    return key.substr(0, key.size() - 4) + ".oakjoin";
  }

  // Types matching entries, presses Return and saves the join file under
  // its suggested name in the working directory.
  std::string issue(OxActionUserKeyGenerator* g, const std::string& password, const std::string& again) {
    const std::string join = joinNameOf(g);
    platform::answerNextFileDialog(join);
    enter(g, password, again);
    return join;
  }

  // Types both entries and presses Return in the second.
  void enter(OxActionUserKeyGenerator* g, const std::string& password, const std::string& again) {
    platform::Handle first = handle(g->passwordField()), second = handle(g->passwordAgainField());
    input::typeText(first, password);
    input::typeText(second, again);
    input::keyClick(second, platform::kKeyReturn);
    pump();
  }

  // The key's entries as the start-up routine reads them from "userkey/"
  // after joining the working directory with the join file.
  NSMutableDictionary* readBack(const std::string& joinFile) {
    fs::remove_all("userkey");
    std::string userId, error;
    EXPECT_TRUE(OxJoinWorkspace(joinFile, ".", &userId, &error)) << error;
    return OxReadUserKey();
  }

  std::vector<std::string> joinFilesHere() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator("."))
      if (entry.path().extension() == ".oakjoin" || entry.path().extension() == ".ouk")
        out.push_back(entry.path().filename().string());
    return out;
  }

  Ref<NSWindow> mainWindow;
};

TEST_F(UserKeyTest, TheSheetsButtonOpensTheDialogAndGenerateWritesTheKey) {
  makeKeyWorkspace();
  workspace->setUpPool();
  addUser(workspace, "John", "Smith", "Sales", "Acme", "j-1");
  OxSheet* s = sheet("user");
  OxSheetForm::formOfSheet(s)->prepare(true);
  platform::activateWindow(OxSheetForm::formOfSheet(s)->window()->hWnd());
  pump();

  // Select John Smith in the table and press the action button.
  const int32_t row = rowOf("j-1");
  ASSERT_GE(row, 0);
  int tableRow = -1;
  for (int i = 0; i < static_cast<int>(users()->numberOfRows()); ++i)
    if (s->dataSource()->translateIndex(i) == row) tableRow = i;
  ASSERT_GE(tableRow, 0);
  input::clickListRow(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), tableRow);
  pump();
  NSButton* keyButton = nullptr;
  for (NSObject* o : *OxSheetForm::formOfSheet(s)->guiObjects())
    if (auto* b = cast<NSButton>(o); b && OxSheetForm::formOfSheet(s)->actionInfos()->objectForKey(b)) keyButton = b;
  ASSERT_NE(keyButton, nullptr);
  input::click(handle(keyButton));
  pump();

  OxActionUserKeyGenerator* g = nullptr;
  for (NSObject* o : *app->controls()) {
    auto* b = cast<NSButton>(o);
    if (auto* action = b ? cast<OxActionUserKeyGenerator>(b->target()) : nullptr) g = action;
  }
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(text(g->fullId()), "John Smith/Sales/Acme");
  EXPECT_EQ(text(g->uniqueId()), "j-1");
  EXPECT_EQ(text(g->fileName()), "John_Smith__Sales__Acme.ouk");
  EXPECT_FALSE(g->isAdminType());
  platform::Handle dialog = g->window()->hWnd();
  EXPECT_EQ(platform::windowText(dialog), u"Passwort für den Benutzerschlüssel");
  EXPECT_TRUE(platform::isWindowVisible(dialog));

  // The focus starts in the first entry; Tab goes back and forth.
  platform::Handle first = handle(g->passwordField()), second = handle(g->passwordAgainField());
  EXPECT_EQ(platform::focusedWindow(), first);
  input::keyClick(first, platform::kKeyTab);
  pump();
  EXPECT_EQ(platform::focusedWindow(), second);
  input::keyClick(second, platform::kKeyTab);
  pump();
  EXPECT_EQ(platform::focusedWindow(), first);

  // A trailing blank in one entry only: both are trimmed, so they agree.
  // The file dialog suggests the join file's name in the working directory;
  // the user saves it elsewhere.
  fs::create_directories("handover");
  platform::answerNextFileDialog("handover/for-john.oakjoin");
  enter(g, "s3cret pass ", "s3cret pass");
  const auto dialogs = platform::fileDialogHistory();
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs.back().kind, platform::FileDialogKind::Save);
  EXPECT_EQ(fs::path(dialogs.back().suggested), fs::current_path() / "John_Smith__Sales__Acme.oakjoin");
  EXPECT_FALSE(platform::isWindowVisible(dialog));
  // One alert names the file and offers the push (offscreen: Cancel, later).
  const auto alerts = platform::messageBoxHistory();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].caption, u"Beitrittsdatei gespeichert");
  EXPECT_NE(alerts[0].text.find(u"handover/for-john.oakjoin"), std::u16string::npos);
  EXPECT_EQ(alerts[0].buttons, platform::MessageBoxButtons::OkCancel);
  // It names the buttons it has, as they are titled.
  for (int answer : {platform::kAnswerOk, platform::kAnswerCancel})
    EXPECT_NE(alerts[0].text.find(platform::standardButtonTitle(answer) + u" "), std::u16string::npos) << answer;
  EXPECT_EQ(alerts[0].text.find(u"Push sends"), std::u16string::npos);
  // Only there, readable by its owner alone; nothing in "userkey/" or beside.
  EXPECT_TRUE(joinFilesHere().empty());
  EXPECT_FALSE(fileExists("userkey"));
  struct stat info {};
  ASSERT_EQ(::stat("handover/for-john.oakjoin", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile("handover/for-john.oakjoin").find("s3cret"), std::string::npos);

  // The start-up reader takes the key from "userkey/" after joining:
  // scrambled whole, the password nowhere in it, the four entries and the
  // certificate with its sealed key.
  NSMutableDictionary* key = readBack("handover/for-john.oakjoin");
  const std::string raw = readFile("userkey/John_Smith__Sales__Acme.ouk");
  EXPECT_EQ(raw.find("UserID"), std::string::npos);
  NSMutableData* plain = NSMutableData::dataWithContentsOfFile("userkey/John_Smith__Sales__Acme.ouk"_ns);
  plain->decryptWithKey(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY));
  const std::string unscrambled(reinterpret_cast<const char*>(plain->constBytes()), plain->length());
  EXPECT_NE(unscrambled.find("UserID"), std::string::npos);
  EXPECT_EQ(unscrambled.find("s3cret"), std::string::npos);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->count(), 6u);
  EXPECT_EQ(text(key->objectForKey("UserID"_ns)), "John Smith/Sales/Acme");
  EXPECT_EQ(text(key->objectForKey("UniqueID"_ns)), "j-1");
  auto* admin = cast<NSNumber>(key->objectForKey("Admin"_ns));
  ASSERT_NE(admin, nullptr);
  EXPECT_FALSE(admin->boolValue());
  auto* password = cast<NSString>(key->objectForKey("Password"_ns));
  ASSERT_NE(password, nullptr);
  EXPECT_TRUE(OxIsPasswordVerifier(password)) << text(password);
  EXPECT_TRUE(OxPasswordMatches(password, "s3cret pass"_ns));
  EXPECT_FALSE(OxPasswordMatches(password, "s3cret pass "_ns));
}

TEST_F(UserKeyTest, AKeyInAnotherInstallationLetsTheUserLogIn) {
  // The administrator issues Bo Kim's key ...
  makeKeyWorkspace();
  OxActionUserKeyGenerator* g = openOn(rowOf("43"));
  const std::string join = issue(g, "bo's word", "bo's word");
  ASSERT_TRUE(fileExists(join));
  workspace = nullptr;
  OxForgetWindows();

  // ... which Bo's installation reads from its "userkey/" at start-up.
  NSMutableDictionary* key = readBack(join);
  ASSERT_NE(key, nullptr);
  makeWorkspace(keyConfiguration(), text(key->objectForKey("UserID"_ns)), text(key->objectForKey("UniqueID"_ns)));
  workspace->userInfo()->setObject_forKey(key->objectForKey("Password"_ns), "Password"_ns);
  OxSetUpWindows(workspace);
  platform::activateWindow(OxLoginWindow()->hWnd());
  pump();

  login("wrong");
  EXPECT_TRUE(platform::isWindowVisible(OxLoginWindow()->hWnd()));
  EXPECT_EQ(threadStarts, 0);
  login("bo's word");
  EXPECT_FALSE(platform::isWindowVisible(OxLoginWindow()->hWnd()));
  EXPECT_TRUE(platform::isWindowVisible(OxMainWindow()->hWnd()));
  EXPECT_EQ(threadStarts, 1);
}

TEST_F(UserKeyTest, InTheAdministratorsInstallationTheKeyCarriesACertificateAndASealedKey) {
  makeWorkspace(keyConfiguration());
  ASSERT_EQ(platform::createAuthority(kOxAuthorityDirectory), "");
  OxActionUserKeyGenerator* g = openOn(rowOf("43"));
  const std::string join = issue(g, "bo's word", "bo's word");
  ASSERT_TRUE(fileExists(join));
  struct stat st {};
  ASSERT_EQ(::stat(join.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  NSMutableDictionary* key = readBack(join);
  ASSERT_NE(key, nullptr);
  // The four entries of the format as before, and the two of the key
  // material.
  EXPECT_EQ(key->count(), 6u);
  EXPECT_EQ(text(key->objectForKey("UniqueID"_ns)), "43");
  EXPECT_TRUE(OxPasswordMatches(cast<NSString>(key->objectForKey("Password"_ns)), "bo's word"_ns));
  const std::string certificate = text(key->objectForKey("Certificate"_ns));
  EXPECT_EQ(platform::certificateCommonName(certificate), "43");
  auto* sealed = cast<NSString>(key->objectForKey("PrivateKey"_ns));
  ASSERT_NE(sealed, nullptr);
  EXPECT_EQ(text(sealed).find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(OxUnsealPrivateKey(sealed, "wrong"_ns), nullptr);
  NSData* pem = OxUnsealPrivateKey(sealed, "bo's word"_ns);
  ASSERT_NE(pem, nullptr);
  EXPECT_TRUE(platform::keyMatchesCertificate(
      certificate, std::string(reinterpret_cast<const char*>(pem->constBytes()), pem->length())));
}

TEST_F(UserKeyTest, EmptyOrDifferentPasswordsAreRefusedWithTheAlert) {
  makeKeyWorkspace();
  const struct {
    const char* password;
    const char* again;
  } cases[] = {{"", ""}, {"   ", " "}, {"abc", ""}, {"", "abc"}, {"abc", "abd"}, {"abc", "ABC"}, {"a bc", "abc"}};
  for (const auto& c : cases) {
    platform::clearMessageBoxHistory();
    OxActionUserKeyGenerator* g = openOn(rowOf("42"));
    platform::Handle dialog = g->window()->hWnd();
    enter(g, c.password, c.again);
    const auto alerts = platform::messageBoxHistory();
    ASSERT_EQ(alerts.size(), 1u) << '"' << c.password << "\" / \"" << c.again << '"';
    EXPECT_EQ(alerts[0].caption, u"Fehler");
    EXPECT_EQ(alerts[0].text, u"Die Passwörter dürfen nicht leer sein und müssen gleich sein.");
    EXPECT_EQ(alerts[0].buttons, platform::MessageBoxButtons::Ok);
    EXPECT_TRUE(joinFilesHere().empty());
    EXPECT_TRUE(platform::isWindowVisible(dialog));
    input::click(handle(g->closeButton()));
    pump();
    EXPECT_FALSE(platform::isWindowVisible(dialog));
  }
  EXPECT_TRUE(joinFilesHere().empty());
}

TEST_F(UserKeyTest, NamesThatWouldLeadOutOfTheWorkingDirectoryAreRefused) {
  makeKeyWorkspace();
  const struct {
    const char* first;
    const char* last;
    const char* unit;
    const char* company;
  } cases[] = {
      {"John", "Smith", "Sales", "../../etc"}, {"John", "Smith", "Sales/East", "Acme"},
      {"..", "Smith", "Sales", "Acme"},        {"John", "Sm\\ith", "Sales", "Acme"},
      {"/tmp/John", "Smith", "Sales", "Acme"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "bad-" + std::to_string(n++);
    addUser(workspace, c.first, c.last, c.unit, c.company, id);
    platform::clearMessageBoxHistory();
    const uint32_t windows = app->windows()->count();
    // No dialog opens, and the action goes with the reference the sheet
    // held: the pointer answered here is not used.
    openOn(rowOf(id.c_str()));
    EXPECT_EQ(app->windows()->count(), windows) << id;
    const auto alerts = platform::messageBoxHistory();
    ASSERT_EQ(alerts.size(), 1u) << id;
    EXPECT_EQ(alerts[0].caption, u"Fehler");
    EXPECT_EQ(alerts[0].text, u"Ungültiger Dateiname.");
  }
  EXPECT_TRUE(joinFilesHere().empty());
  // A company ending in a full stop names an ordinary file.
  addUser(workspace, "Ann", "Lee", "Ops", "Acme Inc.", "fine");
  platform::clearMessageBoxHistory();
  OxActionUserKeyGenerator* g = openOn(rowOf("fine"));
  issue(g, "pw", "pw");
  ASSERT_EQ(platform::messageBoxHistory().size(), 1u);
  EXPECT_EQ(platform::messageBoxHistory()[0].caption, u"Beitrittsdatei gespeichert");
  EXPECT_EQ(joinFilesHere(), std::vector<std::string>{"Ann_Lee__Ops__Acme Inc..oakjoin"});
}

TEST_F(UserKeyTest, TheFirstAdministratorsUnitAndCompanyGetNoKey) {
  makeKeyWorkspace();
  addUser(workspace, "Ben", "Demo", "Demo", "Admin", "ben");
  platform::clearMessageBoxHistory();
  const uint32_t windows = app->windows()->count();
  openOn(rowOf("ben"));
  EXPECT_EQ(app->windows()->count(), windows);
  const auto alerts = platform::messageBoxHistory();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].caption, u"Fehler");
  EXPECT_NE(alerts[0].text.find(u"Ben Demo/Demo/Admin"), std::u16string::npos);
  EXPECT_NE(alerts[0].text.find(u"first administrator"), std::u16string::npos);
  EXPECT_TRUE(joinFilesHere().empty());
}

TEST_F(UserKeyTest, ACancelledFileDialogKeepsTheDialogAndOKOnTheAlertPushes) {
  makeKeyWorkspace();
  workspace->setUpPool();
  OxActionUserKeyGenerator* g = openOn(rowOf("43"));
  platform::Handle dialog = g->window()->hWnd();
  // Cancelled: nothing written, the dialog still there.
  platform::answerNextFileDialog("");
  enter(g, "pw", "pw");
  EXPECT_TRUE(platform::isWindowVisible(dialog));
  EXPECT_TRUE(joinFilesHere().empty());
  EXPECT_TRUE(platform::messageBoxHistory().empty());
  // Saved, and OK on the alert pushes every record to Bo alone.
  const uint32_t before = LXTransceiver::defaultTransceiver()->deltaRepository()->count();
  platform::answerNextMessageBox(platform::kAnswerOk);
  platform::answerNextFileDialog(joinNameOf(g));
  input::keyClick(handle(g->passwordAgainField()), platform::kKeyReturn);
  pump();
  EXPECT_FALSE(platform::isWindowVisible(dialog));
  EXPECT_EQ(joinFilesHere(), std::vector<std::string>{"Bo_Kim__Ops__Acme.oakjoin"});
  uint32_t records = 0;
  for (const char* name : {"user", "group", "role"}) records += sheet(name)->matrix()->numberOfRows();
  EXPECT_EQ(LXTransceiver::defaultTransceiver()->deltaRepository()->count(), before + records);
}

TEST_F(UserKeyTest, AnExistingKeyFileIsReplacedAndAdminIsAlwaysFalse) {
  makeKeyWorkspace();
  writeFile("Ann_Lee__Ops__Acme.oakjoin", "an older join file");
  OxActionUserKeyGenerator* g = openOn(rowOf("42"));
  NSMutableDictionary* key = readBack(issue(g, "new one", "new one"));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(text(key->objectForKey("UniqueID"_ns)), "42");
  EXPECT_TRUE(OxPasswordMatches(cast<NSString>(key->objectForKey("Password"_ns)), "new one"_ns));
  EXPECT_FALSE(cast<NSNumber>(key->objectForKey("Admin"_ns))->boolValue());
}

}  // namespace
}  // namespace oak::testing
