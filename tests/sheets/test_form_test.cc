// The test-form button of the "form" sheet, pressed with real input
// offscreen: the selected form opens in a window of its own with its fields
// in order, the other forms get hidden windows, a second press opens a
// second window while the first stays, and a form whose name could leave
// its folder opens nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/capture.h"
#include "sheets/OxSheetForm.h"
#include "sheets/OxActionTestForm.h"
#include "sheets/OxSheetWindow.h"
#include "workspace/OxTableDataSource.h"
#include "workspace/app_fixture.h"

namespace oak::testing {
namespace {

class TestFormTest : public AppTest {
 protected:
  // The "form" sheet in its own window, over the records the test added.
  OxSheet* showForms() {
    OxTableDataSource::resetCurrentUserCache();
    // Closing a sheet window must not end the run: there is a main window.
    mainWindow =
        adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 200, 100), 1, 2, true));
    NSApplication::setMainWindow(mainWindow);
    OxSheet* s = sheet("form");
    OxSheetForm::formOfSheet(s)->prepare(true);
    platform::activateWindow(OxSheetForm::formOfSheet(s)->window()->hWnd());
    pump();
    return s;
  }
  // Selects the form named `name` in the table and presses the test-form
  // button.
  void pressTestForm(OxSheet* forms, const std::string& name) {
    const platform::Handle table = handle(OxSheetForm::formOfSheet(forms)->sheetTableView());
    int shown = -1;
    for (int r = 0; r < static_cast<int>(forms->dataSource()->allObjectsFiltered()->count()); ++r)
      if (platform::listItemText(table, r, 1) == std::u16string(name.begin(), name.end())) shown = r;
    ASSERT_GE(shown, 0) << name;
    input::clickListRow(table, shown);
    pump();
    NSButton* button = nullptr;
    for (NSObject* o : *OxSheetForm::formOfSheet(forms)->guiObjects())
      if (auto* b = cast<NSButton>(o); b && OxSheetForm::formOfSheet(forms)->actionInfos()->objectForKey(b)) button = b;
    ASSERT_NE(button, nullptr);
    input::click(handle(button));
    pump();
  }
  std::string fieldNames(OxSheet* s) {
    std::string names;
    for (NSObject* o : *s->fields()) names += text(cast<NSArray>(o)->objectAtIndex(0)) + " ";
    return names;
  }
  Ref<NSWindow> mainWindow;
};

TEST_F(TestFormTest, TheSelectedFormOpensInAWindowOfItsOwnAndEarlierWindowsStay) {
  makeWorkspace(configuration(kFormSheets));
  addRecord(workspace, "form",
            {{"__recordId", "f1"}, {"name", "visits"}, {"label", "Customer visits"}, {"updaters", "r-ed"}});
  addRecord(workspace, "form", {{"__recordId", "f2"}, {"name", "places"}, {"label", "Places"}});
  addRecord(workspace, "formfield",
            {{"form", "f1"}, {"name", "when"}, {"label", "When"}, {"type", "datepicker"}, {"order", "2"}});
  addRecord(workspace, "formfield",
            {{"form", "f1"}, {"name", "who"}, {"label", "Who"}, {"type", "string"}, {"order", "10"}});
  addRecord(workspace, "formfield",
            {{"form", "f1"},
             {"name", "how"},
             {"label", "How"},
             {"type", "enumeration"},
             {"parameters", "low, high"},
             {"order", "1"},
             {"location", "form"}});
  addRecord(workspace, "formfield", {{"form", "f2"}, {"name", "town"}, {"type", "string"}, {"order", "0"}});
  const uint32_t listed = workspace->listOfSheets()->count();
  OxSheet* forms = showForms();
  OxSheetForm::formOfSheet(forms)->refresh();

  pressTestForm(forms, "visits");
  OxSheet* first = sheet("visits");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(OxSheetForm::formOfSheet(first)->window(), nullptr);
  EXPECT_TRUE(platform::isWindowVisible(OxSheetForm::formOfSheet(first)->window()->hWnd()));
  EXPECT_EQ(platform::windowTextBytes(OxSheetForm::formOfSheet(first)->window()->hWnd()), "Customer visits");
  // The fields in "order" compared as text, their controls down the form.
  EXPECT_EQ(fieldNames(first), "how who when ");
  int previousTop = -1;
  for (const char* field : {"how", "who", "when"}) {
    NSControl* c = control(first, field);
    ASSERT_NE(c, nullptr) << field;
    EXPECT_EQ(platform::rootWindow(handle(c)), OxSheetForm::formOfSheet(first)->window()->hWnd()) << field;
    const int top = platform::childRect(handle(c)).y;
    EXPECT_GT(top, previousTop) << field;
    previousTop = top;
  }
  EXPECT_EQ(control(first, "town"), nullptr);
  // The other form is rendered too, its window built but hidden; neither
  // joins the list of sheets.
  OxSheet* places = sheet("places");
  ASSERT_NE(places, nullptr);
  ASSERT_NE(OxSheetForm::formOfSheet(places)->window(), nullptr);
  EXPECT_FALSE(platform::isWindowVisible(OxSheetForm::formOfSheet(places)->window()->hWnd()));
  EXPECT_EQ(fieldNames(places), "town ");
  EXPECT_EQ(workspace->listOfSheets()->count(), listed);

  // A second press renders afresh into a new window; the first one stays,
  // and so does the hidden sheet of the other form.
  pressTestForm(forms, "visits");
  OxSheet* second = sheet("visits");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_NE(OxSheetForm::formOfSheet(second)->window(), OxSheetForm::formOfSheet(first)->window());
  EXPECT_TRUE(platform::isWindowVisible(OxSheetForm::formOfSheet(second)->window()->hWnd()));
  EXPECT_TRUE(platform::isWindowVisible(OxSheetForm::formOfSheet(first)->window()->hWnd()));
  EXPECT_EQ(sheet("places"), places);
  EXPECT_EQ(workspace->listOfSheets()->count(), listed);

  // The earlier window still works as a form (Ann holds the updating role
  // the form names): what it saves goes to the sheet behind it.
  input::click(handle(OxSheetForm::formOfSheet(first)->newButton()));
  pump();
  input::typeText(handle(control(first, "who")), "Ann");
  input::click(handle(OxSheetForm::formOfSheet(first)->saveButton()));
  pump();
  ASSERT_EQ(first->matrix()->numberOfRows(), 1u);
  EXPECT_EQ(text(first->matrix()->valueInRow_column(0, "who"_ns)), "Ann");
}

TEST_F(TestFormTest, AFormWhoseNameCouldLeaveItsFolderOpensNothing) {
  const std::vector<std::string> names = {"../evil", "a/b", "back\\slash"};
  makeWorkspace(configuration(kFormSheets));
  for (const std::string& name : names) addRecord(workspace, "form", {{"name", name.c_str()}, {"label", "Evil"}});
  const uint32_t known = workspace->sheets()->count();
  OxSheet* forms = showForms();
  OxSheetForm::formOfSheet(forms)->refresh();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    CapturedOutput out;
    pressTestForm(forms, name);
    EXPECT_EQ(workspace->sheets()->count(), known);
    EXPECT_EQ(platform::rootWindow(platform::focusedWindow()), OxSheetForm::formOfSheet(forms)->window()->hWnd());
    EXPECT_NE(out.text().find("form name '" + name + "' is not a valid sheet name; form not rendered\n"),
              std::string::npos);
  }
  EXPECT_FALSE(fileExists("evil.oci"));
  EXPECT_FALSE(fileExists("data/a/b.oci"));
}

}  // namespace
}  // namespace oak::testing
