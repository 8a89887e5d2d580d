/*
 * Turns native window messages into calls on the toolkit's objects. Each procedure finds its
 * object from the message's handle, through the application's registries or the views dictionary,
 * acts on the kinds it knows and usually lets the message continue to the default procedure or to
 * the control's own earlier one. Returning early is how a message is withheld from that native
 * handling. Windows and controls are held by a reference while a message is served, since
 * delegates and actions may release them.
 */
#include "toolkit/procedures.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/NSIntermediaries.h"
#include "foundation/NSLog.h"
#include "foundation/NSNumber.h"
#include "platform/gui_controls.h"
#include "platform/gui_events.h"
#include "platform/gui_windows.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSControl.h"
#include "toolkit/NSMenu.h"
#include "toolkit/NSNotification.h"
#include "toolkit/NSStatusBar.h"
#include "toolkit/NSTabView.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSView.h"
#include "toolkit/NSWindow.h"

namespace oak::toolkit {
namespace {

using platform::Message;
using platform::MessageKind;

// Shift is down: one flag for the whole process, as the keyboard has one.
bool gShift = false;

// The delegate receives `selector` with a notification of that name about
// the window, if it implements it.
void tellDelegate(NSWindow* window, SEL selector, NSString* name) {
  NSObject* delegate = window ? window->delegate() : nullptr;
  if (!delegate || !delegate->respondsToSelector(selector)) return;
  send(delegate, selector, NSNotification::notificationWithName_object(name, window));
}

// A subclassed control's window that is not registered cannot be served.
NSControl* registeredControl(const Message& m) {
  // Without an application there is no control either, so a caller that gets an answer may use the
  // shared application unchecked. Otherwise the process ends at once; _Exit need not flush open
  // streams, hence the flush before it.
  NSApplication* app = NSApplication::shared();
  NSControl* c = app ? app->controlForHandle(m.window) : nullptr;
  if (!c) {
    NSLog("oops");
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return c;
}

void showToolTipInStatusLine(NSControl* c) {
  NSTextField* line = NSApplication::statusLine();
  // A control without a tip leaves the line as it was; moving over the bare tab page empties it.
  if (line && c->toolTip()) line->setStringValue(c->toolTip());
}

intptr_t passOn(NSControl* c, Message& m) {
  platform::WindowProc own = c->prevWndProc();
  return own ? own(m) : platform::defaultWindowProc(m);
}

bool isListNotification(const Message& m) {
  return m.code == platform::kNotifyColumnClick || m.code == platform::kNotifyItemChanged;
}

}  // namespace

intptr_t topLevelProc(Message& m) {
  NSApplication* app = NSApplication::shared();
  // May be null: messages sent during native creation arrive before the window is registered.
  Ref<NSWindow> window = retainRef(app ? app->windowForHandle(m.window) : nullptr);
  switch (m.kind) {
    case MessageKind::Tray:
      if (m.id == NSStatusItem::trayMessage() && m.code == platform::kMouseLeftDown) {
        NSStatusBar::systemStatusBar()->trayClicked(m.window);
      }
      return 0;
    case MessageKind::Size: tellDelegate(window, "windowDidResize:", "NSWindowDidResizeNotification"_ns); break;
    case MessageKind::Activate:
      if (m.code & 3) tellDelegate(window, "windowDidBecomeKey:", "NSWindowDidBecomeKeyNotification"_ns);
      break;
    case MessageKind::Close:
      if (window && window.get() == NSApplication::mainWindowOrNull()) {
        // Closing the main window ends the run: the window's delegate (say,
        // about typed changes) and then the application's may refuse.
        NSObject* own = window->delegate();
        // Only an answer of 0 refuses; a delegate that does not implement the question agrees.
        if (own && own->respondsToSelector("windowShouldClose:") &&
            send(own, "windowShouldClose:", window.get()).integer == 0) {
          return 0;
        }
        // The application exists here, because the window was found through it.
        NSObject* delegate = app->delegate();
        if (delegate && delegate->respondsToSelector("applicationShouldTerminate:") &&
            send(delegate, "applicationShouldTerminate:", app).integer == 0) {
          return 0;
        }
        platform::postQuitMessage();
        break;  // the default procedure destroys the window
      }
      if (window) {
        NSObject* delegate = window->delegate();
        if (delegate && delegate->respondsToSelector("windowShouldClose:") &&
            send(delegate, "windowShouldClose:", window.get()).integer == 0) {
          return 0;
        }
        // Other windows are only hidden. Returning 0 keeps the message from the default procedure,
        // which would destroy the native window.
        window->close();
        return 0;
      }
      break;
    case MessageKind::Notify:
      if (!app) break;
      if (isListNotification(m)) {
        app->dispatchListNotification(m);
      } else if (NSTabView* tabs = app->tabViewForHandle(m.source)) {
        // Changing: the page of the tab still selected goes (when its
        // delegate lets it); changed: the new one comes.
        Ref<NSTabView> keep = retainRef(tabs);
        tabs->selectionNotified(m.code == platform::kNotifyTabSelChanging);
      }
      break;
    case MessageKind::Command:
      if (!app) break;
      // A menu command triggers the window's menu and is then dispatched like any other command.
      if (window && window->menu() && m.fromMenu) window->menu()->trigger(static_cast<uint32_t>(m.id));
      app->dispatchCommand(m);
      break;
    default: break;
  }
  return platform::defaultWindowProc(m);
}

intptr_t controlProc(Message& m) {
  Ref<NSControl> c = retainRef(registeredControl(m));
  NSApplication* app = NSApplication::shared();
  switch (m.kind) {
    case MessageKind::KeyDown:
      if (m.id == platform::kKeyShift) {
        gShift = true;
      } else if (m.id == platform::kKeyTab) {
        // The flag is shared by all fields because the focus may move while Shift is held, so its
        // release can reach a different field from its press.
        NSResponder* next = gShift ? c->previousResponder() : c->nextResponder();
        // With a next responder, Tab is consumed and does not reach the edit; at the end of the
        // chain it is passed on like other keys.
        if (next) {
          if (auto* view = cast<NSView>(next)) platform::setFocus(view->currentHWnd());
          return 0;
        }
      } else if (m.id == platform::kKeyReturn) {
        // The key still goes on to the edit after the key equivalent has run.
        app->performKeyEquivalent("\r"_ns, c);
      } else if (m.id == platform::kKeyEscape) {
        app->performKeyEquivalent("\x1b"_ns, c);
      }
      break;
    case MessageKind::KeyUp:
      if (m.id == platform::kKeyShift) gShift = false;
      break;
    case MessageKind::MouseMove: showToolTipInStatusLine(c); break;
    default: break;
  }
  // The native control goes first, and its answer is kept so that the action below cannot change
  // it.
  const intptr_t answer = passOn(c, m);
  // The key has reached the field's text: a continuous field tells its
  // target.
  if (m.kind == MessageKind::KeyUp) {
    auto* field = dynamic_cast<NSTextField*>(c.get());
    // The release of any key counts, Shift and arrows included, while a key held until it repeats
    // sends one action when let go.
    if (field && field->isContinuous() && field->target() && field->action())
      send(field->target(), field->action(), field);
  }
  return answer;
}

intptr_t listProc(Message& m) {
  Ref<NSControl> c = retainRef(registeredControl(m));
  if (m.kind == MessageKind::MouseMove) showToolTipInStatusLine(c);
  return passOn(c, m);
}

intptr_t pageProc(Message& m) {
  NSApplication* app = NSApplication::shared();
  switch (m.kind) {
    case MessageKind::Timer: {
      // Views are looked up by the handle narrowed to 32 bits, so registration must use the same
      // narrowing.
      auto* page =
          cast<NSView>(NSView::views()->objectForKey(NSNumber::numberWithLong(static_cast<int32_t>(m.window))));
      NSMutableArray* awaited = page ? page->awaited() : nullptr;
      if (awaited && awaited->count() > 0) {
        // Every waiting creation runs in the order it was added.
        Ref<NSMutableArray> calls = adopt(static_cast<NSMutableArray*>(awaited->mutableCopy()));
        // The list is emptied before the copy runs, so calls may add further ones without losing
        // them. If A and B wait and A adds C, this tick runs A and B, and C runs on the next,
        // about 100 milliseconds later.
        awaited->removeAllObjects();
        send(calls->each(), "call");
      }
      break;
    }
    case MessageKind::Notify:
      if (app && isListNotification(m)) app->dispatchListNotification(m);
      break;
    case MessageKind::Command:
      if (app) app->dispatchCommand(m);
      break;
    case MessageKind::MouseMove:
      // The mouse is over the page itself and not over a control, so the last tool tip is cleared.
      if (NSTextField* line = NSApplication::statusLine()) line->setStringValue(""_ns);
      break;
    default: break;
  }
  return platform::defaultWindowProc(m);
}

}  // namespace oak::toolkit
