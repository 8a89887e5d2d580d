// What the application tests share: a working directory with users, groups
// and roles already stored, a workspace over a configuration of the test's
// choosing, the application's real windows (login and main window) and a
// fresh toolkit application per test, driven offscreen with real input.
//
// People: "Ann Lee/Ops/Acme" (record 42) is in the group Staff, which holds
// the roles Editors and Readers; "Bo Kim/Ops/Acme" (record 43) is in the
// group Guests, which holds Readers only; "Cy Roe/Ops/Acme" (record 44) is
// in no group. Every key file's password is "secret".
//
// The login's synchronisation threads are not started: the fixture counts
// the requests instead (the end-to-end tests run the real ones).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/NSNumber.h"
#include "platform/gui.h"
#include "platform/testing.h"
#include "sheets/OxSheetForm.h"
#include "workspace/OxSheet.h"
#include "toolkit/NSApplication.h"
#include "sheets/OxLogin.h"
#include "sheets/OxMainWindow.h"
#include "sheets/OxRemoteRefresh.h"
#include "workspace/OxPassword.h"
#include "workspace/OxStartup.h"
#include "workspace/support.h"

namespace oak::testing {

namespace input = ::oak::platform::testing;

// Di Fay/Ops/Acme (record 45), another editor in the group Staff, whose
// changes reach Ann; stored before the workspace is opened.
inline void storeDi() {
  storeRecords("data/user", {record({{"__recordId", "45"},
                                     {"firstName", "Di"},
                                     {"lastName", "Fay"},
                                     {"orgUnit", "Ops"},
                                     {"company", "Acme"},
                                     {"role", "editor"},
                                     {"groups", "g-staff"}})});
}

class AppTest : public WorkingDirectoryTest {
 protected:
  void SetUp() override {
    WorkingDirectoryTest::SetUp();
    app = NSApplication::sharedApplication();
    platform::clearMessageBoxHistory();
    threadStarts = 0;
    OxSetLoginThreadStarter([this](OxWorkspace*) { ++threadStarts; });
    storeRecords("data/role", {record({{"__recordId", "r-ed"}, {"name", "Editors"}}),
                               record({{"__recordId", "r-rd"}, {"name", "Readers"}})});
    storeRecords("data/group", {record({{"__recordId", "g-staff"}, {"name", "Staff"}, {"roles", "r-ed r-rd"}}),
                                record({{"__recordId", "g-guest"}, {"name", "Guests"}, {"roles", "r-rd"}})});
    storeRecords("data/user", {record({{"__recordId", "42"},
                                       {"firstName", "Ann"},
                                       {"lastName", "Lee"},
                                       {"orgUnit", "Ops"},
                                       {"company", "Acme"},
                                       {"role", "editor"},
                                       {"groups", "g-staff"}}),
                               record({{"__recordId", "43"},
                                       {"firstName", "Bo"},
                                       {"lastName", "Kim"},
                                       {"orgUnit", "Ops"},
                                       {"company", "Acme"},
                                       {"role", "author"},
                                       {"groups", "g-guest"}}),
                               record({{"__recordId", "44"},
                                       {"firstName", "Cy"},
                                       {"lastName", "Roe"},
                                       {"orgUnit", "Ops"},
                                       {"company", "Acme"},
                                       {"role", "author"},
                                       {"groups", ""}})});
  }

  void TearDown() override {
    app->processPendingMessages();
    OxSetLoginThreadStarter(nullptr);
    OxForgetWindows();
    OxAppDelegate::setStatusItem(nullptr);
    WorkingDirectoryTest::TearDown();
  }

  // The sheets of forms designed as records, with the button that tries
  // the selected form out.
  static constexpr const char* kFormSheets =
      " ((name form labelled (Forms)) (field name as string) (field label as string) (field source as string)\n"
      "  (field status as string) (field readers as string) (field updaters as string) (field removers as string)\n"
      "  (action (Test form) OxActionTestForm perform))\n"
      " ((name formfield) (field form as string) (field name as string) (field label as string)\n"
      "  (field type as string) (field location as string) (field required as string) (field default as string)\n"
      "  (field tooltip as string) (field parameters as string) (field order as string))\n";

  // The sheets user, group and role (visible to Readers, groups kept by
  // Readers) followed by `extra`.
  static std::string configuration(const std::string& extra) {
    return "(\n"
           " ((name user labelled (Users)) (field firstName as string) (field lastName as string)\n"
           "  (field orgUnit as string) (field company as string) (field role as string)\n"
           "  (field groups as string) (restrict read (Readers)))\n"
           " ((name group) (field name as string) (field roles as string) (restrict read (Readers))\n"
           "  (restrict update (Readers)))\n"
           " ((name role) (field name as string) (restrict see (Readers)))\n" +
           extra + ")\n";
  }

  // The workspace for the user, whose key holds the password "secret", and
  // the application's windows for it, the login window in front.
  OxWorkspace* open(const std::string& config, const std::string& userId = "Ann Lee/Ops/Acme",
                    const std::string& uniqueId = "42") {
    OxWorkspace* w = makeWorkspace(config, userId, uniqueId);
    w->userInfo()->setObject_forKey(OxMakePasswordVerifier("secret"_ns), "Password"_ns);
    OxSetUpWindows(w);
    platform::activateWindow(OxLoginWindow()->hWnd());
    pump();
    return w;
  }

  // Types the password into the login window and presses Return; runs the
  // loop until the login has answered: a beep for a wrong password, or the
  // main window with every visible tab page's controls made (on a busy
  // machine that takes longer than the usual fraction of a second).
  void login(const std::string& password = "secret") {
    const int beeps = platform::beepCount();
    input::typeText(OxPasswordField()->currentHWnd(), password);
    input::keyClick(OxPasswordField()->currentHWnd(), platform::kKeyReturn);
    pump();
    runFor(0.3);
    auto answered = [&] {
      if (platform::beepCount() != beeps) return true;
      if (platform::isWindowVisible(OxLoginWindow()->hWnd())) return false;
      for (NSObject* o : *OxVisibleSheets())
        if (!OxSheetForm::formOfSheet(cast<OxSheet>(o))->isFullyInitialized()) return false;
      return true;
    };
    for (int i = 0; i < 400 && !answered(); ++i) runFor(0.05);
  }

  // The workspace's sheet `name` in its own window, ready for input: the
  // form built and the window in front, as the application shows it.
  OxSheet* showSheetWindow(const char* name) {
    workspace->setUpPool();
    OxSheet* s = sheet(name);
    OxSheetForm::formOfSheet(s)->prepare(true);
    platform::activateWindow(OxSheetForm::formOfSheet(s)->window()->hWnd());
    pump();
    return s;
  }

  OxSheet* sheet(const char* name) {
    return cast<OxSheet>(workspace->sheetNamed(NSString::stringWithUTF8String(name)));
  }
  NSControl* control(OxSheet* s, const char* field) {
    return cast<NSControl>(
        OxSheetForm::formOfSheet(s)->fieldControls()->objectForKey(NSString::stringWithUTF8String(field)));
  }
  platform::Handle handle(NSView* v) { return v ? v->currentHWnd() : platform::kNoHandle; }

  void pump() { ASSERT_TRUE(app->processPendingMessages()); }
  void runFor(double seconds) { app->runForInterval(seconds); }
  // Runs the loop until the tables show the changes that arrived from other
  // users (they refresh a few times a second, sheets/OxRemoteRefresh.h).
  void waitForRemoteRefresh() { runFor(kRemoteRefreshSeconds + 0.05); }

  NSApplication* app = nullptr;
  int threadStarts = 0;
};

}  // namespace oak::testing
