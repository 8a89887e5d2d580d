// NSApplication: the single application object. It keeps the registries
// that map native handles back to toolkit objects, runs the message loop
// with one deferred-release pool per message, turns native commands and
// notifications into target/action calls, owns the key-equivalent table
// (Return and Escape buttons) and the termination protocol with the
// application delegate.
//
// Process-wide toolkit state lives here too: the shared application, the
// main window (whose closing ends the run; the first window created, later
// replaced by the application), the status line (a text field that shows
// the tool tip of the control under the mouse) and the counter that gives
// every control its uid (from 0).
//
// Ownership: sharedApplication makes a new application and keeps it as the
// shared one (the previous one, if any, is released with everything it
// registered). The registries retain what is registered and only grow. The
// delegate is retained.
//
// Threading: the toolkit has no locks. Windows are created and every window
// procedure runs on the main thread, so the registries, the dispatch and the
// notification center belong to it. Another thread that must reach toolkit
// objects hands the work to the main thread with NSRunOnMainThread (waiting
// for it, for instance for an alert's answer, or not); a background thread
// never touches a window directly.
#pragma once

#include <functional>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"
#include "platform/gui_events.h"
#include "toolkit/NSResponder.h"

namespace oak {

class NSButton;
class NSControl;
class NSTableView;
class NSTabView;
class NSTextField;
class NSView;
class NSWindow;

class NSApplication : public NSResponder {
  OAK_CLASS(NSApplication, NSResponder)
 public:
  // Creates the application object, makes it the shared one and returns it
  // (borrowed: the toolkit keeps it). The start-up code calls it once.
  static NSApplication* sharedApplication();
  // The shared application, or null before sharedApplication.
  static NSApplication* shared();
  NSApplication* init();

  NSObject* delegate() { return delegate_; }
  // The same object again does nothing; otherwise the old delegate is
  // released and the new one retained.
  void setDelegate(NSObject* delegate);

  // Takes one message at a time and dispatches it with a deferred-release
  // pool around its handling; returns when the quit message arrives.
  void run();
  // If the delegate implements applicationShouldTerminate: and answers 0,
  // nothing happens; otherwise the process ends at once with status 0.
  void terminate(NSObject* sender);

  NSWindow* mainWindow();
  static NSWindow* mainWindowOrNull();
  static void setMainWindow(NSWindow* window);
  // The native window dialogs open over: the main window's, asked on the
  // main thread (kNoHandle elsewhere, and before there is a main window).
  static platform::Handle dialogOwner();
  static NSTextField* statusLine();
  static void setStatusLine(NSTextField* field);

  // ---- registries ----
  void addControl(NSControl* control);
  void registerControl(NSControl* control);
  void registerTableView(NSTableView* view);
  void registerTabView(NSTabView* view);
  void registerWindow(NSWindow* window);
  NSMutableArray* controls() { return controls_; }
  NSMutableDictionary* tableViews() { return tableViews_; }
  NSMutableDictionary* tabViews() { return tabViews_; }
  NSMutableDictionary* mapOfControls() { return mapOfControls_; }
  NSMutableDictionary* windows() { return windows_; }
  // Adds the button under the key (a button registered twice is called twice).
  void registerButton_forKeyEquiv(NSButton* button, NSString* key);
  // The buttons registered under the key, in registration order, or null.
  NSArray* buttonsForKeyEquivalent(NSString* key);

  // Lookups by native handle.
  NSControl* controlForHandle(platform::Handle h);
  NSTableView* tableViewForHandle(platform::Handle h);
  NSTabView* tabViewForHandle(platform::Handle h);
  NSWindow* windowForHandle(platform::Handle h);

  // ---- dispatch (used by the window procedures) ----
  // Every button whose uid equals the command id (clicks only) makes its
  // target receive its action with the button, in creation order.
  void dispatchCommand(const platform::Message& message);
  // Column clicks and item changes of a table view.
  void dispatchListNotification(const platform::Message& message);
  // Return ("\r") or Escape ("\x1b"): the buttons registered under the key
  // whose window is the control's window, in registration order.
  void performKeyEquivalent(NSString* key, NSView* control);

  // ---- for tests, tools and benchmarks ----
  // Dispatches every message that is ready, each with its pool, without
  // waiting. False when the quit message was among them.
  bool processPendingMessages();
  // Dispatches messages as they come for `seconds`. False when the quit
  // message arrived (it ends the wait).
  bool runForInterval(double seconds);

 protected:
  void dealloc() override;

 private:
  void dispatchOne(platform::Message& message);

  Ref<NSMutableArray> controls_;
  Ref<NSMutableDictionary> tableViews_;
  Ref<NSMutableDictionary> tabViews_;
  Ref<NSMutableDictionary> mapOfControls_;
  Ref<NSMutableDictionary> windows_;
  Ref<NSObject> delegate_;
  Ref<NSMutableDictionary> keyEquivalents_;
};

// The next control uid (from 0, one per control).
int32_t NSNextControlUid();

// Runs `call` on the main thread inside a deferred-release pool; with wait
// the calling thread blocks until it has run. Called on the main thread it
// runs at once.
void NSRunOnMainThread(std::function<void()> call, bool wait);
// Runs `call` on the main thread, inside a deferred-release pool, once
// `seconds` have passed. Any thread.
void NSRunOnMainThreadAfter(double seconds, std::function<void()> call);

// The simple beep. Any thread.
void NSBeep();

}  // namespace oak
