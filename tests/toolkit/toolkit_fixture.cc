/*
 * Provides the recording object and the per-test setup that the toolkit tests share. A Recorder
 * serves as action target, delegate, observer and table data source: its handlers log the selector
 * with an object in calls, and return answers that the test sets in its fields beforehand. Data
 * source questions are only counted, so they never disturb an exact comparison of calls. SetUp
 * creates the pool before anything autoreleased, window() hands out windows owned by that pool,
 * and TearDown handles waiting messages before it lets go of either.
 */
#include "toolkit_fixture.h"

namespace oak::testing {

OAK_DEFINE_CLASS(Recorder, NSObject,
                 .methods({oak::lambda("clicked:", [](Recorder* r, NSObject* s) { r->record("clicked:", s); }),
                           oak::lambda("pressed:", [](Recorder* r, NSObject* s) { r->record("pressed:", s); }),
                           oak::lambda("chosen:", [](Recorder* r, NSObject* s) { r->record("chosen:", s); }),
                           oak::lambda("headerClicked:",
                                       [](Recorder* r, NSObject* s) { r->record("headerClicked:", s); }),
                           oak::lambda("selectionChanged:",
                                       [](Recorder* r, NSObject* n) {
                                         // Logs the object the notification is about, not the
                                         // notification itself, so a test can compare the entry
                                         // with the table it created.
                                         r->record("selectionChanged:", cast<NSNotification>(n)->object());
                                       }),
                           oak::lambda("released:", [](Recorder* r, NSObject* s) { r->record("released:", s); }),
                           oak::lambda("applicationShouldTerminate:",
                                       [](Recorder* r, NSObject* s) {
                                         // The question is logged before the answer is given, so a
                                         // refusal leaves an entry just as a consent does. The
                                         // other two should-handlers work the same way.
                                         r->record("applicationShouldTerminate:", s);
                                         return r->shouldTerminate;
                                       }),
                           oak::lambda("windowShouldClose:",
                                       [](Recorder* r, NSObject* s) {
                                         r->record("windowShouldClose:", s);
                                         return r->shouldClose;
                                       }),
                           oak::lambda("tabViewShouldLeaveSelectedItem:",
                                       [](Recorder* r, NSObject* s) {
                                         r->record("tabViewShouldLeaveSelectedItem:", s);
                                         return r->shouldLeaveTab;
                                       }),
                           oak::lambda("windowDidResize:",
                                       [](Recorder* r, NSObject* n) {
                                         // The notification must arrive as an object of its own
                                         // named class, and this is checked here because calls
                                         // keeps only the window.
                                         EXPECT_STREQ(n->className()->UTF8String(), "NSWindowDidResizeNotification");
                                         r->record("windowDidResize:", cast<NSNotification>(n)->object());
                                       }),
                           oak::lambda("windowDidBecomeKey:",
                                       [](Recorder* r, NSObject* n) {
                                         EXPECT_STREQ(n->className()->UTF8String(), "NSWindowDidBecomeKeyNotification");
                                         r->record("windowDidBecomeKey:", cast<NSNotification>(n)->object());
                                       }),
                           oak::lambda("numberOfRowsInTableView:",
                                       [](Recorder* r, NSObject*) {
                                         ++r->rowQuestions;
                                         // Generated data takes precedence over stored rows, and 0
                                         // counts as generated: it gives an empty table whatever
                                         // rows holds. Only a negative value selects the stored
                                         // rows.
                                         return r->generated >= 0 ? r->generated : static_cast<int>(r->rows.size());
                                       }),
                           oak::lambda("tableView:objectValueForTableColumn:row:",
                                       [](Recorder* r, NSObject*, NSObject* column, int row) -> NSObject* {
                                         auto* c = cast<NSTableColumn>(column);
                                         // Relies on the identifier being an NSNumber with the
                                         // column's index, as the table tests set it up.
                                         const int index = cast<NSNumber>(c->identifier())->intValue();
                                         ++r->cellQuestions;
                                         if (r->generated >= 0) {
                                           // With prefix s, row 99990 and index 1 this gives
                                           // s99990c1, the pattern that the painting checks
                                           // rebuild for themselves.
                                           return NSString::stringWithFormat("%s%dc%d", r->prefix.c_str(), row, index);
                                         }
                                         const auto& cells = r->rows[static_cast<size_t>(row)];
                                         // A stored row may have fewer cells than the table has
                                         // columns. The missing ones answer null, as does a cell a
                                         // test has set to null.
                                         return static_cast<size_t>(index) < cells.size()
                                                    ? cells[static_cast<size_t>(index)].get()
                                                    : nullptr;
                                       })}));
// Adds no selectors to those of NSObject, in contrast to the Recorder.
OAK_DEFINE_CLASS(Mute, NSObject);

// Replaces all stored rows with texts such as r2c1 for row 2, column 1. It leaves generated,
// prefix and the counters alone, so the new rows are used only while generated is negative.
void Recorder::fill(int n, int columns) {
  rows.clear();
  for (int r = 0; r < n; ++r) {
    std::vector<Ref<NSObject>> cells;
    for (int c = 0; c < columns; ++c) cells.emplace_back(NSString::stringWithFormat("r%dc%d", r, c));
    rows.push_back(std::move(cells));
  }
}

void ToolkitTest::SetUp() {
  // The pool comes first so that everything autoreleased from here on, the windows included, lives
  // until TearDown.
  pool.emplace();
  app = NSApplication::sharedApplication();
  // The history outlives a single test, so it is emptied to keep one test from seeing another's
  // message boxes.
  platform::clearMessageBoxHistory();
  recorder = adopt(Recorder::alloc());
}

void ToolkitTest::TearDown() {
  // Handled while the recorder and the pooled objects still exist, since waiting messages may lead
  // back to them. The application object is shared, so leftovers would otherwise reach the next
  // test.
  app->processPendingMessages();
  recorder = nullptr;
  pool.reset();
}

NSWindow* ToolkitTest::window(float x, float y, float width, float height) {
  // The pool owns the window, so callers keep a plain pointer that is good until TearDown and must
  // not release it.
  NSWindow* w = autoreleased(
      NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(x, y, width, height), 1, 2, true));
  w->orderFront(nullptr);
  platform::activateWindow(w->hWnd());
  // Handles the messages from showing and activating now, so the test starts with a settled
  // window.
  app->processPendingMessages();
  return w;
}

}  // namespace oak::testing
