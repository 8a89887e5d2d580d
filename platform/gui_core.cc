// Start-up, the handle registry, the message queue, dispatch, timers and
// calls on the main thread.

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include "platform/gui_dialogs.h"
#include "platform/gui_events.h"
#include "platform/gui_internal.h"
#include "platform/gui_startup.h"
#include "platform/gui_windows.h"

#if defined(__SANITIZE_THREAD__)
// Qt is not built for the race checker: its own threads (image conversion
// and scaling run in a thread pool while widgets paint) and its futex-based
// locks are invisible to it, so every memory operation Qt makes itself is
// left out of the checking. Our code keeps being checked, and hands data
// between threads only through locks of its own.
extern "C" const char* __tsan_default_suppressions() {
  // Adjacent literals join into one string with one suppression per line, so each entry needs its
  // own newline. The rule matches on the library's file name, so linking another major version of
  // Qt needs new names here.
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libQt6Test.so.6\n";
}
#endif

namespace oak::platform {
namespace detail {
namespace {

// Set last in initializeGui, after the thread ids and the bridge. isMainThread reads it before
// gMainThread, so a thread that sees true also sees the finished id, which has no lock of its own.
std::atomic<bool> gInitialized{false};
std::thread::id gMainThread;
QThread* gMainQThread = nullptr;
std::atomic<EventBridge*> gBridge{nullptr};
// Runs calls in place of a plain invocation when set; read on the main thread without a lock. A
// wrapper has to invoke the function it is given: a thread waiting in runMarshalled is released
// only from inside that function.
std::function<void(const std::function<void()>&)> gCallWrapper;

// Quitting is a flag beside the messages, not an entry among them. It therefore overtakes whatever
// is queued, and several requests made before one is taken count as one.
struct Queue {
  std::mutex mutex;
  std::deque<Message> messages;
  bool quit = false;
};
Queue& queue() {
  static Queue q;
  return q;
}

// Timers whose message waits in the queue (main thread only).
std::set<std::pair<Handle, int32_t>>& queuedTimers() {
  static std::set<std::pair<Handle, int32_t>> s;
  return s;
}

// Ends a wait of the main thread inside processEvents. The dispatcher's wakeUp may be called from
// any thread, and a wake that arrives just before the wait begins still ends it.
void wakeMainThread() {
  if (!gMainQThread) return;
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(gMainQThread)) d->wakeUp();
}

// Backtab, which Qt reports for Shift+Tab, becomes plain Tab here, so the caller has to add the
// shift bit itself.
int32_t keyCode(int key) {
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return kKeyTab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return kKeyReturn;
    case Qt::Key_Shift: return kKeyShift;
    case Qt::Key_Control: return kKeyControl;
    case Qt::Key_Alt: return kKeyAlt;
    case Qt::Key_Escape: return kKeyEscape;
    case Qt::Key_Space: return kKeySpace;
    case Qt::Key_Backspace: return kKeyBackspace;
    case Qt::Key_Left: return kKeyLeft;
    case Qt::Key_Up: return kKeyUp;
    case Qt::Key_Right: return kKeyRight;
    case Qt::Key_Down: return kKeyDown;
    case Qt::Key_Delete: return kKeyDelete;
    default: break;
  }
  // Qt numbers these keys like the ASCII capitals and digits, so they pass through unchanged:
  // Qt::Key_A is 65, whether or not Shift is held.
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
  return kKeyOther;
}

uint32_t modifierBits(Qt::KeyboardModifiers m) {
  uint32_t bits = 0;
  if (m & Qt::ShiftModifier) bits |= kModShift;
  if (m & Qt::ControlModifier) bits |= kModControl;
  if (m & Qt::AltModifier) bits |= kModAlt;
  return bits;
}

// Bookkeeping when a message leaves the queue.
void taken(const Message& m) {
  if (m.kind == MessageKind::Timer) {
    // From here on the next timeout of this timer may queue a message again.
    queuedTimers().erase({m.window, m.id});
  } else if (m.kind == MessageKind::Notify) {
    // The control may have been destroyed while its notification waited, hence the lookup.
    if (Entry* e = Registry::instance().find(m.source)) {
      if (m.code == kNotifyItemChanged) e->itemChangedQueued = false;
      // Only now does the new tab become the committed one. Until this message is taken, the entry
      // still holds the previous tab.
      if (m.code == kNotifyTabSelChange) e->committedTab = m.item;
    }
  }
}

// Answers false when nothing waits. The bookkeeping in taken runs after the lock is released, as
// it touches only state of the main thread.
bool takeQueued(Message* out) {
  Queue& q = queue();
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.quit) {
      // Cleared when reported, so one request gives one Quit message and the messages left behind
      // it can still be taken afterwards.
      q.quit = false;
      *out = Message{};
      out->kind = MessageKind::Quit;
      return true;
    }
    if (q.messages.empty()) return false;
    *out = std::move(q.messages.front());
    q.messages.pop_front();
  }
  taken(*out);
  return true;
}

// Objects given to deleteLater are not deleted by processEvents, and the message loop here is
// built on that call instead of exec. Without this step they would pile up.
void flushDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// The offscreen platform reports every stacking or grabbing request it
// cannot honour; those notes say nothing about the program.
QtMessageHandler gPreviousHandler = nullptr;
void filterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QLatin1String("This plugin does not support")) ||
      text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
    return;
  }
  if (gPreviousHandler) gPreviousHandler(type, context, text);
}

}  // namespace

// ---- registry ----

Registry& Registry::instance() {
  static Registry r;
  return r;
}

// The map owns the entry through a unique_ptr, so the returned pointer stays valid while other
// entries come and go, but only until forget is called for this handle. Handles count upwards and
// are not handed out twice.
Entry* Registry::add(EntryType type, QObject* object) {
  auto e = std::make_unique<Entry>();
  e->type = type;
  e->handle = next_++;
  e->object = object;
  Entry* raw = e.get();
  entries_[raw->handle] = std::move(e);
  if (object) {
    byObject_[object] = raw->handle;
    const Handle h = raw->handle;
    // Captures the handle, not the entry, which may already be gone. The signal comes from
    // QObject's destructor, when the widget part no longer exists, so forget must not use the
    // object.
    QObject::connect(object, &QObject::destroyed, [h] { Registry::instance().forget(h); });
  }
  return raw;
}

void Registry::forget(Handle h) {
  auto it = entries_.find(h);
  if (it == entries_.end()) return;
  // More than one object can lead to the same handle, such as a scroll area and its viewport, so
  // the whole map is searched instead of erasing a single key.
  for (auto o = byObject_.begin(); o != byObject_.end();) {
    if (o->second == h) {
      o = byObject_.erase(o);
    } else {
      ++o;
    }
  }
  entries_.erase(it);
}

Entry* controlEntry(Handle h) {
  Entry* e = Registry::instance().find(h);
  return e && e->type == EntryType::Control ? e : nullptr;
}

Entry* controlEntry(Handle h, ControlKind kind) {
  Entry* e = controlEntry(h);
  return e && e->control == kind ? e : nullptr;
}

// The widget that new children of this handle are placed in. For a top-level window that is the
// client area below the menu bar, so child coordinates do not count the bar. Null for a handle
// that is gone or can hold no controls.
QWidget* childArea(Handle parent) {
  Entry* e = Registry::instance().find(parent);
  if (!e) return nullptr;
  if (e->type == EntryType::TopLevel) return static_cast<TopLevelWindow*>(e->widget())->client();
  if (e->type == EntryType::Control) return e->widget();
  return nullptr;
}

// ---- queue ----

void enqueue(Message m) {
  {
    std::lock_guard<std::mutex> lock(queue().mutex);
    queue().messages.push_back(std::move(m));
  }
  // The main thread may be asleep in getMessage and would not notice the new message. When it
  // posts to itself it is awake and looks at the queue again before it sleeps.
  if (!isMainThread()) wakeMainThread();
}

// For callers already on the main thread, such as event handlers: it wakes nobody, so a message
// added from another thread could lie unnoticed.
void enqueueFromMainThread(Message m) {
  std::lock_guard<std::mutex> lock(queue().mutex);
  queue().messages.push_back(std::move(m));
}

// ---- the event filter ----

EventBridge* EventBridge::instance() { return gBridge.load(std::memory_order_acquire); }

// Turns key and mouse-move events of controls that have their own procedure into queued messages.
// Moves are only copied and Qt still handles them. Keys are withheld from the widget until
// defaultWindowProc sends them back, so a procedure that does not pass a key on suppresses it.
bool EventBridge::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::MouseMove) return false;
  // A key being handed back by defaultWindowProc passes through this filter again. Without this
  // test it would be queued anew each time and never reach the widget.
  if (watched == redelivering) return false;
  const Handle h = Registry::instance().handleOf(watched);
  Entry* e = h ? Registry::instance().find(h) : nullptr;
  if (!e || !e->proc || e->type != EntryType::Control) return false;

  if (type == QEvent::MouseMove) {
    auto* me = static_cast<QMouseEvent*>(event);
    QWidget* w = e->widget();
    QPoint pos = me->position().toPoint();
    // A viewport has its own origin, for instance below a list's header, so the position is
    // converted to the control's coordinates.
    if (watched != w) pos = static_cast<QWidget*>(watched)->mapTo(w, pos);
    // A page sees only the moves over its free area, not those a child passed up.
    if (e->control == ControlKind::Page && (watched != w || w->childAt(pos))) return false;
    Message m;
    m.kind = MessageKind::MouseMove;
    m.window = h;
    m.x = pos.x();
    m.y = pos.y();
    enqueueFromMainThread(std::move(m));
    return false;
  }

  // Keys of a control with a procedure of its own go through the queue; the
  // default procedure hands them back.
  if (e->control == ControlKind::Page || e->control == ControlKind::TabControl) return false;
  auto* ke = static_cast<QKeyEvent*>(event);
  Message m;
  m.kind = type == QEvent::KeyPress ? MessageKind::KeyDown : MessageKind::KeyUp;
  m.window = h;
  m.id = keyCode(ke->key());
  m.modifiers = modifierBits(ke->modifiers());
  // keyCode has turned Backtab into Tab, so the shift bit is what still tells the two directions
  // apart.
  if (ke->key() == Qt::Key_Backtab) m.modifiers |= kModShift;
  // Qt's event is valid only during this call, while the message is handled later. The clone lives
  // as long as some copy of the message does.
  m.native = std::shared_ptr<QEvent>(ke->clone());
  enqueueFromMainThread(std::move(m));
  return true;
}

// ---- marshalling ----

namespace {

// Kept apart from the message queue because calls must also run while a modal dialog spins its own
// event loop, where nobody takes messages.
struct MainThreadCalls {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
};
MainThreadCalls& mainThreadCalls() {
  static MainThreadCalls c;
  return c;
}

constexpr QEvent::Type kRunCallsEvent = QEvent::User;

}  // namespace

void queueMainThreadCall(std::function<void()> call) {
  // An event without payload: it only wakes the main thread, whichever
  // event loop it is in (a modal dialog's included). It is made before the
  // lock is released, so that the main thread, which takes the lock before
  // it looks at the event, is seen to read it after it was made.
  EventBridge* bridge = EventBridge::instance();
  // Before the interface exists there is nothing to post to. The call then stays in the list until
  // getMessage or peekMessage drains it.
  QEvent* wake = bridge ? new QEvent(kRunCallsEvent) : nullptr;
  {
    std::lock_guard<std::mutex> lock(mainThreadCalls().mutex);
    mainThreadCalls().calls.push_back(std::move(call));
  }
  if (wake) QCoreApplication::postEvent(bridge, wake);
}

// Runs the waiting calls in the order they were queued until none is left, including those queued
// meanwhile. One wake event may thus serve several calls, and later events then find the list
// empty.
void runMainThreadCalls() {
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(mainThreadCalls().mutex);
      if (mainThreadCalls().calls.empty()) return;
      // Taken out before it runs, and run without the lock, so a call may queue further calls or
      // open a dialog whose event loop enters this function again.
      call = std::move(mainThreadCalls().calls.front());
      mainThreadCalls().calls.pop_front();
    }
    if (gCallWrapper) {
      gCallWrapper(call);
    } else {
      call();
    }
  }
}

bool EventBridge::event(QEvent* event) {
  // Pairs with queueMainThreadCall: events posted from other threads are
  // read only after their poster's lock has been released.
  { std::lock_guard<std::mutex> lock(mainThreadCalls().mutex); }
  if (event->type() != kRunCallsEvent) return QObject::event(event);
  runMainThreadCalls();
  return true;
}

// Runs the call on the main thread and blocks until it has finished. It must not be used on the
// main thread once the bridge exists, because that thread would wait for itself.
void runMarshalled(const std::function<void()>& call) {
  if (!EventBridge::instance()) {
    call();
    return;
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  // Capturing by reference is sound because this function does not return, and so keeps its locals
  // alive, until done is set.
  queueMainThreadCall([&] {
    call();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    // Notified while the lock is held: the condition variable lives on the waiting thread's stack,
    // and that thread could otherwise see done, return and destroy it before this line ran.
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [&] { return done; });
}

// ---- top-level window events ----

void postTopLevel(Handle h, MessageKind kind, int32_t code, int x = 0, int y = 0) {
  Message m;
  m.kind = kind;
  m.window = h;
  m.code = code;
  m.x = x;
  m.y = y;
  enqueueFromMainThread(std::move(m));
}

TopLevelWindow::TopLevelWindow(Handle h) : QWidget(nullptr), handle(h), client_(new QWidget(this)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  client_->setAutoFillBackground(true);
}

// Replaces the menu bar, or removes it when bar is null. The old bar is detached but not deleted,
// so it can be attached again and someone else has to free it.
void TopLevelWindow::setMenuBarWidget(QMenuBar* bar) {
  if (bar_ && bar_ != bar) {
    bar_->hide();
    bar_->setParent(nullptr);
  }
  bar_ = bar;
  if (bar_) {
    bar_->setParent(this);
    // Changing a widget's parent hides it, so it has to be shown again.
    bar_->show();
  }
  layoutChildren();
}

void TopLevelWindow::layoutChildren() {
  int top = 0;
  if (bar_) {
    top = bar_->sizeHint().height();
    bar_->setGeometry(0, 0, width(), top);
  }
  // A window 600 high with a bar of 25 gives the client area y 25 and height 575. At a window
  // height of 10 the difference would be -15, which is held at 0.
  client_->setGeometry(0, top, width(), std::max(0, height() - top));
}

void TopLevelWindow::resizeEvent(QResizeEvent*) {
  layoutChildren();
  // Reports the client area's size, not the window's, so layout is measured after the children
  // have been placed.
  postTopLevel(handle, MessageKind::Size, 0, client_->width(), client_->height());
}

// A user's attempt to close only posts Close and leaves the window open. The window's procedure
// decides, and the default one destroys the window. With closing set, the event is accepted.
void TopLevelWindow::closeEvent(QCloseEvent* e) {
  if (closing) {
    e->accept();
    return;
  }
  e->ignore();
  postTopLevel(handle, MessageKind::Close, 0);
}

void TopLevelWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::ActivationChange) {
    postTopLevel(handle, MessageKind::Activate, isActiveWindow() ? kActive : kInactive);
  }
  QWidget::changeEvent(e);
}

}  // namespace detail

using namespace detail;

// ---- the toolkit's own language ----

namespace {

// The language asked for (main thread, or before the interface exists) and
// the translator installed for it.
std::string gLanguage = "en";
QTranslator* gTranslator = nullptr;

// Makes the installed translator match gLanguage, removing the earlier one first. If loading fails
// it answers false and no translator is left, so Qt's built-in English shows.
bool installTranslator() {
  if (gTranslator) {
    QCoreApplication::removeTranslator(gTranslator);
    delete gTranslator;
    gTranslator = nullptr;
  }
  if (gLanguage != "de" && gLanguage != "cs") return true;  // the built-in texts are English
  auto* translator = new QTranslator;
  if (!translator->load(QStringLiteral("qtbase_") + QString::fromStdString(gLanguage),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  gTranslator = translator;
  return true;
}

}  // namespace

bool setInterfaceLanguage(std::string_view language) {
  return onMain([&] {
    gLanguage = std::string(language);
    // Before start-up the language is only remembered and the answer is true; initializeGui
    // installs the translator later.
    return gInitialized.load() ? installTranslator() : true;
  });
}

std::u16string standardButtonTitle(int answer) {
  return onMain([&] {
    // The box is never shown. It exists so that Qt supplies the button's text in the current
    // language; every answer other than kAnswerCancel gives the OK title.
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    QAbstractButton* button = box.button(answer == kAnswerCancel ? QMessageBox::Cancel : QMessageBox::Ok);
    return button ? fromQ(button->text()) : std::u16string();
  });
}

// ---- start-up ----

void initializeGui() {
  if (gInitialized.load()) return;
  // Installed before the application object, since creating that loads the platform plugin, which
  // may already write such notes.
  gPreviousHandler = qInstallMessageHandler(&filterMessages);
  if (!QApplication::instance()) {
    // QApplication keeps references to argc and argv for as long as it lives, so they must outlast
    // this function.
    static int argc = 1;
    static char name[] = "oak";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  // Otherwise Qt would ask to quit once the last window is closed. Here the program ends through
  // postQuitMessage.
  QApplication::setQuitOnLastWindowClosed(false);
  gMainThread = std::this_thread::get_id();
  gMainQThread = QThread::currentThread();
  gBridge.store(new EventBridge, std::memory_order_release);
  gInitialized.store(true);
  installTranslator();
}

bool isGuiInitialized() { return gInitialized.load(); }

// Before start-up every thread counts as the main thread, so work runs directly where it was asked
// for instead of waiting for a loop that does not exist.
bool isMainThread() { return !gInitialized.load() || std::this_thread::get_id() == gMainThread; }

std::string windowingPlatform() {
  return onMain([] { return QGuiApplication::platformName().toStdString(); });
}

// ---- messages ----

bool getMessage(Message* message) {
  if (!isMainThread()) return false;
  for (;;) {
    runMainThreadCalls();
    // False for Quit ends a caller's loop of the form while (getMessage(...)). The Quit message is
    // still written to the caller.
    if (takeQueued(message)) return message->kind != MessageKind::Quit;
    if (!gInitialized.load()) {
      // Nothing can ever arrive without a user interface but a post from
      // another thread; wait for it.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // Sleeps until Qt has something to handle, then returns so that the calls and the queue are
    // checked again.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    flushDeferredDeletes();
  }
}

// Does not wait for a message. Native events are handled only when the queue is empty, and the
// queue is then checked once more because they may have filled it. Unlike getMessage it answers
// true for Quit.
bool peekMessage(Message* message) {
  if (!isMainThread()) return false;
  runMainThreadCalls();
  if (takeQueued(message)) return true;
  if (gInitialized.load()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    flushDeferredDeletes();
  }
  return takeQueued(message);
}

// Handles Qt's events for about the given time, or in a single pass for zero or less. Messages
// raised meanwhile stay in the queue for the caller to take.
void processNativeEvents(int milliseconds) {
  if (!isMainThread() || !gInitialized.load()) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (milliseconds > 0) {
    QDeadlineTimer deadline(milliseconds);
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(milliseconds);
    while (!deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                      static_cast<int>(deadline.remainingTime()));
    }
  }
  flushDeferredDeletes();
}

void postMessage(Message message) { enqueue(std::move(message)); }

void postQuitMessage() {
  {
    std::lock_guard<std::mutex> lock(queue().mutex);
    queue().quit = true;
  }
  if (!isMainThread()) wakeMainThread();
}

size_t queuedMessageCount() {
  std::lock_guard<std::mutex> lock(queue().mutex);
  return queue().messages.size() + (queue().quit ? 1 : 0);
}

intptr_t dispatchMessage(Message& message) {
  if (!isMainThread()) return 0;
  Entry* e = Registry::instance().find(message.window);
  // The window may have been destroyed after the message was posted; such messages are dropped.
  if (!e) return 0;
  return e->proc ? e->proc(message) : defaultWindowProc(message);
}

intptr_t defaultWindowProc(Message& message) {
  return onMain([&]() -> intptr_t {
    Entry* e = Registry::instance().find(message.window);
    if (!e) return 0;
    switch (message.kind) {
      case MessageKind::KeyDown:
      case MessageKind::KeyUp: {
        QWidget* w = e->widget();
        if (!w || !message.native) return 0;
        auto* event = static_cast<QEvent*>(message.native.get());
        EventBridge* bridge = EventBridge::instance();
        // Saved and restored because handling a key can open a nested loop, such as a dialog, in
        // which another key is handed back before this one is finished.
        QObject* before = bridge->redelivering;
        bridge->redelivering = w;
        QCoreApplication::sendEvent(w, event);
        bridge->redelivering = before;
        return 0;
      }
      case MessageKind::Close:
        if (e->type == EntryType::TopLevel) destroyWindow(message.window);
        return 0;
      default: return 0;
    }
  });
}

// Installs a procedure and answers the previous one, which for a live window is never null and can
// be called to chain. The default is stored as null, and that is what eventFilter tests to leave
// the keys to Qt.
WindowProc setWindowProc(Handle window, WindowProc proc) {
  return onMain([&]() -> WindowProc {
    Entry* e = Registry::instance().find(window);
    if (!e) return nullptr;
    WindowProc previous = e->proc ? e->proc : &defaultWindowProc;
    e->proc = proc == &defaultWindowProc ? nullptr : proc;
    if (e->proc && e->type == EntryType::Control) {
      // A procedure of its own hears the mouse moving over the control.
      if (QWidget* w = e->widget()) {
        // Without tracking, Qt reports moves only while a mouse button is held down.
        w->setMouseTracking(true);
        // A scroll area receives the mouse on its viewport, not on itself, so the viewport needs
        // the tracking, the filter and a link to this handle as well.
        if (auto* view = qobject_cast<QAbstractScrollArea*>(w)) {
          view->viewport()->setMouseTracking(true);
          view->viewport()->installEventFilter(EventBridge::instance());
          Registry::instance().watch(view->viewport(), window);
        }
      }
    }
    return previous;
  });
}

WindowProc windowProc(Handle window) {
  return onMain([&]() -> WindowProc {
    Entry* e = Registry::instance().find(window);
    if (!e) return nullptr;
    return e->proc ? e->proc : &defaultWindowProc;
  });
}

void runOnMainThread(std::function<void()> call, bool wait) {
  if (!call) return;
  // On the main thread the call runs at once, even without wait, and does not go through the call
  // wrapper.
  if (isMainThread()) {
    call();
    return;
  }
  if (wait) {
    runMarshalled(call);
    return;
  }
  queueMainThreadCall(std::move(call));
}

void runOnMainThreadAfter(int milliseconds, std::function<void()> call) {
  if (!call) return;
  auto shared = std::make_shared<std::function<void()>>(std::move(call));
  if (!EventBridge::instance()) {
    (*shared)();  // no event loop to wait in
    return;
  }
  onMain([&] {
    // The bridge as context makes the call run on the main thread. A negative delay counts as 0,
    // which means the next pass of the event loop, not an immediate call.
    QTimer::singleShot(std::max(0, milliseconds), EventBridge::instance(), [shared] {
      if (gCallWrapper) {
        gCallWrapper(*shared);
      } else {
        (*shared)();
      }
    });
  });
}

void setMainThreadCallWrapper(std::function<void(const std::function<void()>&)> wrapper) {
  onMain([&] { gCallWrapper = std::move(wrapper); });
}

// ---- timers ----

void setTimer(Handle window, int32_t id, int milliseconds) {
  onMain([&] {
    Entry* e = Registry::instance().find(window);
    if (!e || !e->widget()) return;
    // A reference into the map: an unknown id creates a null slot that is filled below, while a
    // known id keeps its timer and is only restarted with the new interval.
    QTimer*& timer = e->timers[id];
    if (!timer) {
      // The widget is the parent, so the timer is deleted along with its window.
      timer = new QTimer(e->widget());
      QObject::connect(timer, &QTimer::timeout, [window, id] {
        // At most one message per timer waits in the queue. A 10 ms timer that runs through a 100
        // ms nested loop leaves one message, not about ten.
        if (!queuedTimers().insert({window, id}).second) return;
        Message m;
        m.kind = MessageKind::Timer;
        m.window = window;
        m.id = id;
        enqueueFromMainThread(std::move(m));
      });
    }
    // An interval of 0 would fire on every pass of the event loop, so 1 ms is the least.
    timer->start(std::max(1, milliseconds));
  });
}

// Stops further timeouts. A Timer message that is already queued stays there and is still
// delivered, so a procedure must be ready for one after this call.
void killTimer(Handle window, int32_t id) {
  onMain([&] {
    Entry* e = Registry::instance().find(window);
    if (!e) return;
    auto it = e->timers.find(id);
    if (it == e->timers.end()) return;
    delete it->second;
    e->timers.erase(it);
  });
}

}  // namespace oak::platform
