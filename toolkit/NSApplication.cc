/*
 * Runs the message loop and turns native events into messages to toolkit objects. The register
 * methods file controls, tables, tabs and windows under their native handles, and the dispatch
 * methods use these registries to find the object and send its action to its target.
 * sharedApplication has to be called first, because shared only answers what it stored. The main
 * window and the status line are kept in process-wide state rather than in the application object,
 * so replacing the application has to clear them separately.
 */
#include "toolkit/NSApplication.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "platform/gui_controls.h"
#include "platform/gui_events.h"
#include "platform/gui_shell.h"
#include "platform/gui_startup.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSControl.h"
#include "toolkit/NSNotification.h"
#include "toolkit/NSTabView.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSWindow.h"

namespace oak {

// The selectors listed here can be sent by name; the other methods are reached from C++ only.
OAK_DEFINE_CLASS(NSApplication, NSResponder,
                 .methods({oak::method("terminate:", &NSApplication::terminate),
                           oak::method("delegate", &NSApplication::delegate),
                           oak::method("setDelegate:", &NSApplication::setDelegate),
                           oak::method("mainWindow", &NSApplication::mainWindow)}));

namespace {

// Process-wide toolkit state. Never destroyed: it outlives every static of
// the native layer that its objects would touch on the way out.
struct ToolkitState {
  NSApplication* shared = nullptr;  // one reference
  Ref<NSWindow> mainWindow;
  Ref<NSTextField> statusLine;
  int32_t nextUid = 0;
};
ToolkitState& state() {
  static ToolkitState* s = new ToolkitState;
  return *s;
}

// The registries use two kinds of key: this one for controls and windows, the 32-bit number below
// for tables and tab views. Registering and looking up must use the same kind, or the object is
// not found.
NSValue* pointerKey(platform::Handle h) { return NSValue::valueWithPointer(reinterpret_cast<const void*>(h)); }
NSNumber* numberKey(platform::Handle h) { return NSNumber::numberWithLong(static_cast<int32_t>(h)); }

}  // namespace

// Counts up from 0 and does not give a number out again; dispatchCommand matches clicks by it.
int32_t NSNextControlUid() { return state().nextUid++; }

void NSRunOnMainThread(std::function<void()> call, bool wait) { platform::runOnMainThread(std::move(call), wait); }

void NSRunOnMainThreadAfter(double seconds, std::function<void()> call) {
  // Adding 0.5 before the cast rounds to the nearest millisecond: 0.0016 s gives 2.1 and so 2 ms,
  // where plain truncation would give 1.
  platform::runOnMainThreadAfter(static_cast<int>(seconds * 1000 + 0.5), std::move(call));
}

void NSBeep() { platform::beep(); }

// Makes a new application on each call and replaces the earlier one; use shared to get the current
// one without that effect.
NSApplication* NSApplication::sharedApplication() {
  platform::initializeGui();
  // Marshalled calls from other threads get a pool of their own.
  platform::setMainThreadCallWrapper([](const std::function<void()>& call) {
    AutoreleasePool pool;
    call();
  });
  NSApplication* app = NSApplication::alloc()->init();
  NSApplication* previous = state().shared;
  // The new application is in place before the old one is released, so code that runs during the
  // release and asks for shared does not get the dying object.
  state().shared = app;
  if (previous) {
    // A new application starts from nothing: the previous one's windows go.
    state().mainWindow = nullptr;
    state().statusLine = nullptr;
    previous->release();
  }
  return app;
}

// Null until sharedApplication has been called.
NSApplication* NSApplication::shared() { return state().shared; }

NSApplication* NSApplication::init() {
  controls_ = adopt(NSMutableArray::alloc()->initWithCapacity(16));
  tableViews_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(16));
  tabViews_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(16));
  mapOfControls_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(16));
  windows_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(16));
  keyEquivalents_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(10));
  return this;
}

void NSApplication::dealloc() {
  // Windows first: their native windows take the controls' with them.
  windows_ = nullptr;
  mapOfControls_ = nullptr;
  tableViews_ = nullptr;
  tabViews_ = nullptr;
  keyEquivalents_ = nullptr;
  controls_ = nullptr;
  NSResponder::dealloc();
}

void NSApplication::setDelegate(NSObject* delegate) {
  if (delegate == delegate_.get()) return;
  delegate_ = delegate;
}

// Each message has its own pool, so objects a handler leaves to the pool go when the message is
// done instead of piling up for as long as the loop runs.
void NSApplication::dispatchOne(platform::Message& message) {
  AutoreleasePool pool;
  platform::dispatchMessage(message);
}

void NSApplication::run() {
  platform::Message message;
  while (platform::getMessage(&message)) dispatchOne(message);
}

// Handles what is waiting and returns without blocking. False means a quit message was met; it is
// not dispatched, and the caller should stop its own loop.
bool NSApplication::processPendingMessages() {
  platform::Message message;
  while (platform::peekMessage(&message)) {
    if (message.kind == platform::MessageKind::Quit) return false;
    dispatchOne(message);
  }
  return true;
}

// Pending messages are handled at least once, even for an interval of zero or less. The deadline
// uses the steady clock, so setting the system time does not stretch or cut the wait.
bool NSApplication::runForInterval(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (!processPendingMessages()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    // Waits in slices of at most 5 ms, so messages are looked at again soon: with 12 ms left and
    // nothing to do, about 5, 5 and 2. A rest below one millisecond is cut to 0 and ends the wait.
    platform::processNativeEvents(static_cast<int>(std::min<int64_t>(left.count(), 5)));
  }
}

// Returns only if the delegate refuses by answering 0; without a delegate, or with one that lacks
// the method, the process ends.
void NSApplication::terminate(NSObject*) {
  if (delegate_ && delegate_->respondsToSelector("applicationShouldTerminate:")) {
    if (send(delegate_, "applicationShouldTerminate:", this).integer == 0) return;
  }
  // _Exit runs no exit handlers or static destructors and need not write out buffered streams, so
  // they are flushed here first.
  std::fflush(nullptr);
  std::_Exit(0);
}

NSWindow* NSApplication::mainWindow() { return state().mainWindow; }
NSWindow* NSApplication::mainWindowOrNull() { return state().mainWindow; }
void NSApplication::setMainWindow(NSWindow* window) { state().mainWindow = window; }
// Without an owner, a dialog is not tied to a window; this is the answer off the main thread and
// as long as no main window is set.
platform::Handle NSApplication::dialogOwner() {
  if (!platform::isMainThread()) return platform::kNoHandle;
  NSWindow* main = state().mainWindow;
  return main ? main->hWnd() : platform::kNoHandle;
}
NSTextField* NSApplication::statusLine() { return state().statusLine; }
void NSApplication::setStatusLine(NSTextField* field) { state().statusLine = field; }

// ---- registries ----

void NSApplication::addControl(NSControl* control) { controls_->addObject(control); }

// The control needs its native handle by now, since the key is taken from it once and does not
// follow a later change.
void NSApplication::registerControl(NSControl* control) {
  mapOfControls_->setObject_forKey(control, pointerKey(control->currentHWnd()));
}

void NSApplication::registerTableView(NSTableView* view) {
  tableViews_->setObject_forKey(view, numberKey(view->currentHWnd()));
}

void NSApplication::registerTabView(NSTabView* view) {
  tabViews_->setObject_forKey(view, numberKey(view->currentHWnd()));
}

void NSApplication::registerWindow(NSWindow* window) { windows_->setObject_forKey(window, pointerKey(window->hWnd())); }

// Several buttons may share a key, for instance in different windows; they are kept in the order
// they were registered.
void NSApplication::registerButton_forKeyEquiv(NSButton* button, NSString* key) {
  if (!button || !key) return;
  auto* list = cast<NSMutableArray>(keyEquivalents_->objectForKey(key));
  if (!list) {
    list = NSMutableArray::array();
    keyEquivalents_->setObject_forKey(list, key);
  }
  list->addObject(button);
}

// Answers the live list, not a copy, and null for a key without buttons.
NSArray* NSApplication::buttonsForKeyEquivalent(NSString* key) {
  return key ? cast<NSArray>(keyEquivalents_->objectForKey(key)) : nullptr;
}

NSControl* NSApplication::controlForHandle(platform::Handle h) {
  return cast<NSControl>(mapOfControls_->objectForKey(pointerKey(h)));
}

NSTableView* NSApplication::tableViewForHandle(platform::Handle h) {
  return cast<NSTableView>(tableViews_->objectForKey(numberKey(h)));
}

NSTabView* NSApplication::tabViewForHandle(platform::Handle h) {
  return cast<NSTabView>(tabViews_->objectForKey(numberKey(h)));
}

NSWindow* NSApplication::windowForHandle(platform::Handle h) {
  return cast<NSWindow>(windows_->objectForKey(pointerKey(h)));
}

// ---- dispatch ----

void NSApplication::dispatchCommand(const platform::Message& message) {
  // The command word must equal the uid as a whole: only clicks (code 0).
  if (message.code != platform::kCommandClicked) return;
  Ref<NSMutableArray> controls = controls_;
  // By index: an action may create controls.
  for (uint32_t i = 0; i < controls->count(); ++i) {
    // The list holds controls of every kind; those that are not buttons give null here and are
    // passed over.
    auto* button = dynamic_cast<NSButton*>(controls->objectAtIndex(i));
    if (!button || button->uid() != message.id) continue;
    // Holds the button while its action runs, which may drop the last other reference to it. The
    // loop goes on after a match, so another button with the same uid would be sent its action as
    // well.
    Ref<NSButton> keep = retainRef(button);
    send(button->target(), button->action(), button);
  }
}

void NSApplication::dispatchListNotification(const platform::Message& message) {
  Ref<NSTableView> table = retainRef(tableViewForHandle(message.source));
  if (!table) return;
  if (message.code == platform::kNotifyColumnClick) {
    auto* column = cast<NSTableColumn>(table->tableColumns()->objectAtIndex(static_cast<uint32_t>(message.item)));
    if (!column || message.item < 0) return;
    NSTableHeaderCell* cell = column->headerCell();
    // A header without a target ignores the click.
    if (cell && cell->target()) send(cell->target(), cell->action(), column);
  } else if (message.code == platform::kNotifyItemChanged) {
    // Starting from -1 searches from the top, so with several rows selected the first one counts.
    const int row = platform::listNextSelected(table->currentHWnd(), -1);
    // A change that leaves nothing selected keeps the old row, and a repeated report is dropped:
    // going from row 2 to 5 posts once, and further reports of 5 post nothing.
    if (row < 0 || row == table->selectedRow()) return;
    // Set before the notification goes out, so observers that ask the table read the new row.
    table->setSelectedRow(row);
    NSNotificationCenter::defaultCenter()->postNotificationName_object("NSTableViewSelectionDidChangeNotification"_ns,
                                                                       table);
  }
}

void NSApplication::performKeyEquivalent(NSString* key, NSView* control) {
  Ref<NSArray> buttons = retainRef(buttonsForKeyEquivalent(key));
  if (!buttons || !control) return;
  for (uint32_t i = 0; i < buttons->count(); ++i) {
    Ref<NSButton> button = retainRef(static_cast<NSButton*>(buttons->objectAtIndex(i)));
    // The key acts only within the window of the given control, so the same key can serve a button
    // in each window.
    if (button->window() == control->window()) send(button->target(), button->action(), button.get());
  }
}

}  // namespace oak
