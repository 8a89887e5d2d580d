/*
 * Builds the window for a single form, and decides for sheet windows and the main window alike
 * whether a form may go out of sight and where views sit after a resize. A delegate with a form
 * acts on that form alone; one without acts on the main window's tabs and visible sheets. Closing
 * and tab changes are answered with a bool that comes from the forms' leaveRecord, while a resize
 * recomputes frames from the window's outer size.
 */
#include "sheets/OxSheetWindow.h"

#include "sheets/OxMainWindow.h"
#include "sheets/OxSheetForm.h"
#include "toolkit/NSNotification.h"
#include "toolkit/NSTabView.h"
#include "toolkit/NSTextField.h"

namespace oak {

OAK_DEFINE_CLASS(OxSheetDelegate, NSObject,
                 .methods({oak::method("initWithForm:", &OxSheetDelegate::initWithForm),
                           oak::method("windowDidBecomeKey:", &OxSheetDelegate::windowDidBecomeKey),
                           oak::method("windowShouldClose:", &OxSheetDelegate::windowShouldClose),
                           oak::method("tabViewShouldLeaveSelectedItem:",
                                       &OxSheetDelegate::tabViewShouldLeaveSelectedItem),
                           oak::method("windowDidResize:", &OxSheetDelegate::windowDidResize)}));

Ref<NSWindow> OxSheetWindow::windowForForm(OxSheetForm* form, NSString* title) {
  Ref<NSWindow> window = adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(
      NSMakeRect(OxSheetLayout::kWindowX, OxSheetLayout::kWindowY, OxSheetLayout::kWindowWidth,
                 OxSheetLayout::kWindowHeight),
      1, 2, true));
  if (!window) return nullptr;
  window->setTitle(title);
  window->setDelegate(autoreleased(OxSheetDelegate::alloc()->initWithForm(form)));
  return window;
}

// ---- leaving a form ----------------------------------------------------------------

bool OxSheetDelegate::windowShouldClose(NSObject*) {
  return form_ ? form_->leaveRecord() : OxSheetForm::leaveEveryRecord();
}

// Uses the tab's index as an index into OxVisibleSheets, so tabs and visible sheets must stay in
// the same order. With no selection, no list or an index past its end there is no form to ask, and
// the tab may go.
bool OxSheetDelegate::tabViewShouldLeaveSelectedItem(NSObject* tabView) {
  auto* tabs = cast<NSTabView>(tabView);
  NSMutableArray* sheets = OxVisibleSheets();
  const int index = tabs ? tabs->indexOfSelectedTabViewItem() : -1;
  if (index < 0 || !sheets || static_cast<uint32_t>(index) >= sheets->count()) return true;
  OxSheetForm* form =
      OxSheetForm::existingFormOfSheet(cast<OxSheet>(sheets->objectAtIndex(static_cast<uint32_t>(index))));
  return !form || form->leaveRecord();
}

// ---- resizing ----------------------------------------------------------------------

void OxSheetDelegate::windowDidResize(NSObject* notification) {
  auto* n = cast<NSNotification>(notification);
  auto* window = n ? cast<NSWindow>(n->object()) : nullptr;
  if (!window) return;
  const NSRect outer = window->frame();
  const float contentHeight = window->contentView() ? window->contentView()->bounds().height : 0;
  // The cast drops the fraction so the table starts on a whole coordinate: a content height of
  // 652.5 gives 42, not 42.5.
  const float tableY = static_cast<float>(static_cast<int>(contentHeight - OxSheetLayout::kTableTopFromContent));
  auto moveTable = [&](OxSheetForm* form, float width, float height) {
    NSTableView* table = form ? form->sheetTableView() : nullptr;
    if (!table || !table->currentHWnd()) return;
    // The table keeps its left edge; the form beside it may be wider than usual.
    const float grown = form->tableX() - OxSheetLayout::kTableX;
    // Narrowing by the shift keeps the right edge in place. In a window 850 wide, a table at 330
    // gets 500 and one at 380 gets 450, and both end at 830.
    table->setFrameFromTopLeft(NSMakeRect(form->tableX(), tableY, width - grown, height));
    table->relayoutColumns();
  };
  if (form_) {
    moveTable(form_, outer.width - 350, outer.height - 80);
    return;
  }
  const float w = outer.width;
  const float h = outer.height;
  if (NSTabView* tabs = OxTabView()) {
    tabs->setFrameFromTopLeft(NSMakeRect(-1, 0, w - 7, h - 79));
    for (int i = 0; i < tabs->numberOfTabViewItems(); ++i) {
      NSView* page = tabs->tabViewItemAtIndex(i)->view();
      if (page) page->setFrameFromTopLeft(NSMakeRect(0, 20, w - 8, h - 100));
    }
  }
  OxLayOutStatusRow(w, h);
  if (NSMutableArray* sheets = OxVisibleSheets()) {
    // A visible sheet may have no form yet, which moveTable skips.
    for (NSObject* o : *sheets) moveTable(OxSheetForm::existingFormOfSheet(cast<OxSheet>(o)), w - 350, h - 150);
  }
}

}  // namespace oak
