// A sheet's form before it is built, and the action classes found by their
// names.
#include <gtest/gtest.h>

#include "foundation/capture.h"
#include "sheets/OxActionRegistry.h"
#include "sheets/OxActionTestForm.h"
#include "sheets/OxSheetForm.h"
#include "workspace/OxSheet.h"
#include "workspace/support.h"

namespace oak::testing {
namespace {

class SheetTest : public WorkingDirectoryTest {};

TEST_F(SheetTest, AFormNotYetShownStandsPastTheLastRow) {
  OxWorkspace* w = makeWorkspace(standardConfiguration());
  addRecord(w, "orders", {{"number", "2"}});
  addRecord(w, "orders", {{"number", "1"}});
  workspace = nullptr;
  w = makeWorkspace(standardConfiguration());
  OxSheet* orders = w->sheetNamed("orders"_ns);
  EXPECT_EQ(OxSheetForm::formOfSheet(orders)->activeRow(), 2);
  EXPECT_FALSE(OxSheetForm::formOfSheet(orders)->isFullyInitialized());
}

TEST_F(SheetTest, ActionClassesAreFoundByNameOnly) {
  Ref<NSObject> renderer = adopt(OxNewActionObject("OxActionTestForm"_ns));
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(text(renderer->className()), "OxActionTestForm");
  // The two colons stand for two arguments, the row number and the matrix that the rendering tests
  // pass to render_.
  EXPECT_TRUE(renderer->respondsToSelector("render::"));
  // Registered classes only: not any class the registry of the object
  // model knows.
  EXPECT_EQ(OxNewActionObject("NSString"_ns), nullptr);
  EXPECT_EQ(OxNewActionObject("NoSuchAction"_ns), nullptr);
}

}  // namespace
}  // namespace oak::testing
