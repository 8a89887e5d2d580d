// Progress windows, driven offscreen with real input: the platform's window
// shows only after its delay and answers a click on Cancel; a CSV export
// shows its progress and, cancelled with the button, leaves no file (an
// earlier one of the same name as it was) and keeps its dialog; a push
// cancelled with the button queues only the records it had reached; a PDF
// report cancelled with the button writes no file and shows no alert; the
// start names each sheet as it loads, in a window gone before the login.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/gui_dialogs.h"
#include "platform/gui_shell.h"
#include "report/OxReport.h"
#include "sheets/OxActionCSVExport.h"
#include "sheets/OxActionPushSpaces.h"
#include "sheets/OxActionRegistry.h"
#include "sheets/OxMainWindow.h"
#include "sync/LXDelta.h"
#include "sync/LXDeltaRepository.h"
#include "sync/LXTransceiver.h"
#include "toolkit/NSProgressIndicator.h"
#include "toolkit/text.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxStartup.h"
#include "workspace/app_fixture.h"

namespace oak::testing {
namespace {

namespace fs = std::filesystem;

const char* kNotes = " ((name notes labelled (Notes)) (field text as string) (restrict update (Readers))\n"
                     "  (action (Export) OxActionCSVExport perform))\n";
constexpr int kRecords = 40;

class ProgressTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    NSProgressIndicator::setShowDelay(0);
  }
  void TearDown() override {
    NSProgressIndicator::setStepObserver(nullptr);
    NSProgressIndicator::setShowDelay(1000);
    AppTest::TearDown();
  }
  OxMatrix* notes() {
    OxTableDataSource::resetCurrentUserCache();
    makeWorkspace(configuration(kNotes), "Ann Lee/Ops/Acme", "42");
    workspace->setUpPool();
    OxMatrix* m = sheet("notes")->matrix();
    m->beginTransaction();
    for (int i = 0; i < kRecords; ++i)
      m->setValue_inRow_column(NSString::stringWithFormat("note %d", i), static_cast<uint32_t>(i), "text"_ns);
    m->commitTransaction_(false);
    return m;
  }
  // Presses the window's Cancel button with the mouse when the work has
  // come to `at`; notes whether the window was on screen then.
  void cancelAt(uint64_t at) {
    NSProgressIndicator::setStepObserver([this, at](NSProgressIndicator* p, uint64_t done) {
      if (done != at) return;
      shownWhenCancelled = platform::isWindowVisible(p->hWnd());
      input::click(p->cancelButton());
    });
  }
  bool shownWhenCancelled = false;
};

TEST_F(ProgressTest, TheWindowShowsAfterItsDelayAndCancelIsAClick) {
  AutoreleasePool pool;
  platform::Handle later = platform::createProgressWindow(u"Work", u"Counting", 10, true, 60 * 1000);
  EXPECT_TRUE(platform::setProgress(later, 5));
  EXPECT_FALSE(platform::isWindowVisible(later)) << "short work shows nothing";
  platform::destroyProgressWindow(later);

  Ref<NSProgressIndicator> p =
      adopt(NSProgressIndicator::alloc()->initWithTitle_text_total_cancellable("Work"_ns, "Counting"_ns, 10, true));
  EXPECT_TRUE(p->setDoneCount(1));
  EXPECT_TRUE(platform::isWindowVisible(p->hWnd()));
  EXPECT_EQ(platform::windowText(p->hWnd()), u"Work");
  ASSERT_NE(p->cancelButton(), platform::kNoHandle);
  input::click(p->cancelButton());
  EXPECT_FALSE(p->setDoneCount(2));
  EXPECT_TRUE(p->wasCancelled());
  const platform::Handle window = p->hWnd();
  p->close();
  EXPECT_FALSE(platform::isWindow(window));

  // Work that may not be stopped has no Cancel button.
  Ref<NSProgressIndicator> fixed =
      adopt(NSProgressIndicator::alloc()->initWithTitle_text_total_cancellable("Work"_ns, "Counting"_ns, 10, false));
  EXPECT_EQ(fixed->cancelButton(), platform::kNoHandle);
  EXPECT_TRUE(fixed->setDoneCount(10));
}

TEST_F(ProgressTest, ACancelledExportLeavesNoFileAndKeepsTheDialog) {
  OxMatrix* m = notes();
  fs::create_directories("export");
  writeFile("export/notes.csv", "an earlier export\r\n");
  Ref<NSObject> action = adopt(OxNewActionObject("OxActionCSVExport"_ns));
  send(action, "perform::", NSNumber::numberWithInt(0), m);
  pump();
  auto* a = cast<OxActionCSVExport>(action.get());
  ASSERT_NE(a->window(), nullptr);
  platform::clearMessageBoxHistory();
  cancelAt(kRecords / 2);
  input::typeText(handle(a->fileNameEditbox()), "notes");
  input::click(handle(a->exportButton()));
  pump();
  EXPECT_TRUE(shownWhenCancelled);
  EXPECT_EQ(readFile("export/notes.csv"), "an earlier export\r\n");
  EXPECT_FALSE(fileExists("export/notes.csv.part"));
  EXPECT_TRUE(platform::messageBoxHistory().empty()) << "a cancelled export is no error";
  EXPECT_TRUE(platform::isWindowVisible(a->window()->hWnd()));

  // Not cancelled, the same dialog writes every record.
  NSProgressIndicator::setStepObserver(nullptr);
  input::click(handle(a->exportButton()));
  pump();
  const std::string written = readFile("export/notes.csv");
  EXPECT_NE(written.find("note 0,"), std::string::npos);
  EXPECT_NE(written.find("note 39,"), std::string::npos);
  EXPECT_FALSE(fileExists("export/notes.csv.part"));
}

TEST_F(ProgressTest, ACancelledPushQueuesOnlyTheRecordsItReached) {
  notes();
  LXDeltaRepository* queue = LXTransceiver::defaultTransceiver()->deltaRepository();
  while (LXDelta* d = queue->firstDelta()) queue->removeDelta(d);
  OxSheet* users = sheet("user");
  const int32_t bo = users->matrix()->rowForObjectUnlocked(
      NSDictionary::dictionaryWithObjectsAndKeys("43"_ns, "__recordId"_ns, nullptr));
  ASSERT_GE(bo, 0);
  // 2 groups, then the notes (the users and roles Ann may not change all of
  // are left out): cancelled among the notes.
  constexpr uint64_t kAt = 12;
  cancelAt(kAt);
  Ref<OxActionPushSpaces> push = adopt(static_cast<OxActionPushSpaces*>(OxActionPushSpaces::alloc()->init()));
  push->perform_(NSNumber::numberWithInt(bo), users->matrix());
  EXPECT_TRUE(shownWhenCancelled);
  EXPECT_TRUE(push->wasCancelled());
  EXPECT_EQ(queue->count(), kAt);

  // Pushed again without a click: every record goes.
  while (LXDelta* d = queue->firstDelta()) queue->removeDelta(d);
  NSProgressIndicator::setStepObserver(nullptr);
  push->perform_(NSNumber::numberWithInt(bo), users->matrix());
  EXPECT_FALSE(push->wasCancelled());
  EXPECT_EQ(queue->count(), 2u + kRecords);
}

TEST_F(ProgressTest, ACancelledReportWritesNoFileAndShowsNoAlert) {
  OxMatrix* m = notes();
  ASSERT_TRUE(OxReport::installSubstituteFonts("fonts"_ns));
  fs::create_directories("layout");
  fs::create_directories("tmp");
  std::vector<std::string> opened;
  platform::setDocumentOpener([&opened](const std::string& path) {
    opened.push_back(path);
    return true;
  });
  // One element per line of the page: enough for a step to cancel at.
  constexpr int kElements = 40;
  std::string layout = "<tool name=\"notes\">\n";
  for (int i = 0; i < kElements; ++i)
    layout += "<field posx=\"20\" posy=\"" + std::to_string(i * 20) + "\" fontfamily=\"Arial\">text</field>\n";
  writeFile("layout/layout-notes.xml", layout + "</tool>\n");
  platform::clearMessageBoxHistory();
  cancelAt(kElements / 2);
  Ref<NSObject> action = adopt(OxNewActionObject("OxActionCreatePDF"_ns));
  send(action, "perform::", NSNumber::numberWithInt(3), m);
  EXPECT_TRUE(shownWhenCancelled);
  EXPECT_FALSE(fileExists("tmp/report.pdf"));
  EXPECT_FALSE(fileExists("tmp/report.pdf.part"));
  EXPECT_TRUE(platform::messageBoxHistory().empty()) << "a cancelled report is no error";
  EXPECT_TRUE(opened.empty());

  // Not cancelled, the report is written and opened.
  NSProgressIndicator::setStepObserver(nullptr);
  send(action, "perform::", NSNumber::numberWithInt(3), m);
  EXPECT_TRUE(fileExists("tmp/report.pdf"));
  EXPECT_FALSE(fileExists("tmp/report.pdf.part"));
  EXPECT_NE(readFile("tmp/report.pdf").find("%PDF-"), std::string::npos);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_TRUE(platform::messageBoxHistory().empty());
  platform::setDocumentOpener(nullptr);
}

TEST_F(ProgressTest, TheStartNamesEachSheetAsItLoadsAndTheWindowIsGoneBeforeTheLogin) {
  AutoreleasePool pool;
  writeFile("conf/cro.oak", configuration(kNotes));
  writeUserKey("userkey/anne.ouk", "Ann Lee/Ops/Acme", "42");
  struct Step {
    platform::Handle window;
    std::u16string text;
    bool visible, cancellable;
  };
  std::vector<Step> steps;
  NSProgressIndicator::setStepObserver([&steps](NSProgressIndicator* p, uint64_t) {
    steps.push_back({p->hWnd(), platform::progressText(p->hWnd()), platform::isWindowVisible(p->hWnd()),
                     p->cancelButton() != platform::kNoHandle});
  });
  bool loadingGoneAtLogin = false, loginShown = false;
  OxStartupHooks hooks;
  hooks.loadingSheet = OxLoadingProgress();
  hooks.showWindows = [](OxWorkspace* w) { OxSetUpWindows(w); };
  hooks.runEventLoop = [&] {
    loadingGoneAtLogin = !steps.empty() && !platform::isWindow(steps.front().window);
    loginShown = platform::isWindowVisible(OxLoginWindow()->hWnd());
  };
  ASSERT_EQ(OxRunStartup(hooks), 0);
  EXPECT_TRUE(loadingGoneAtLogin);
  EXPECT_TRUE(loginShown);

  const char* names[] = {"user", "group", "role", "notes"};
  ASSERT_EQ(steps.size(), std::size(names));
  for (size_t i = 0; i < steps.size(); ++i) {
    std::string expected = text(OxLocalizedString("loadingsheet"));
    expected.replace(expected.find("%s"), 2, names[i]);
    EXPECT_EQ(text(toolkit::stringFromUTF16(steps[i].text)), expected) << i;
    EXPECT_EQ(steps[i].window, steps.front().window) << "one window for the whole load";
    EXPECT_TRUE(steps[i].visible) << i;
    EXPECT_FALSE(steps[i].cancellable) << "a half-loaded workspace is not safe to use";
  }
}

}  // namespace
}  // namespace oak::testing
