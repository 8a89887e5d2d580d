// Menus, message boxes, file dialogs, progress windows, the notification-area icon, icons, opening
// documents, starting programs, beep and screenshots.

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <deque>
#include <mutex>
#include <sstream>

#include "platform/gui_dialogs.h"
#include "platform/gui_icons.h"
#include "platform/gui_internal.h"
#include "platform/gui_menus.h"
#include "platform/gui_shell.h"
#include "platform/gui_windows.h"
#include "platform/process.h"

namespace oak::platform {
namespace detail {

// Runs menus, dialogs, tray icons, icons, shell calls and progress windows on top of Qt, with
// objects known to callers by handle and looked up in the Registry. Most calls hop to the main
// thread through onMain; menu choices and tray clicks travel the other way, as Message values
// queued for the owner window. Message boxes and file dialogs first take an answer queued in
// advance, then fall back to a real dialog or, without a screen, to a fixed result, and record
// what was asked. Progress windows differ: they work only on the main thread, and creating and
// destroying them must be paired, because a shared count keeps an event filter installed.
extern const char* const kApplicationIconXpm[];

namespace {

// Reads back the id that menuAppendItem stored as the action's data. Without an owner or an action
// nothing is posted. The id is cast to a signed number, so 4294967295 arrives as -1.
void postMenuCommand(Handle owner, QAction* action) {
  if (!owner || !action) return;
  Message m;
  m.kind = MessageKind::Command;
  m.window = owner;
  m.id = static_cast<int32_t>(action->data().toUInt());
  m.code = kCommandClicked;
  m.fromMenu = true;
  enqueueFromMainThread(std::move(m));
}

// Checks the entry's type before the cast and answers null for an unknown handle or another kind
// of object. Callers use the null to try the other menu kind or to give up.
QMenu* popupOf(Handle h) {
  Entry* e = Registry::instance().find(h);
  return e && e->type == EntryType::PopupMenu ? qobject_cast<QMenu*>(e->object.data()) : nullptr;
}

QMenuBar* menuBarOf(Handle h) {
  Entry* e = Registry::instance().find(h);
  return e && e->type == EntryType::MenuBar ? qobject_cast<QMenuBar*>(e->object.data()) : nullptr;
}

// Shared between messageBox on the main thread and the functions below on any thread, so each
// access holds `mutex`. Both queues are first in, first out, and one box takes at most one element
// from each.
struct MessageBoxState {
  std::mutex mutex;
  std::deque<int> answers;
  std::deque<std::function<void()>> meanwhile;
  std::vector<MessageBoxRecord> history;
};
MessageBoxState& boxes() {
  static MessageBoxState s;
  return s;
}

// These platform plugins have no user who could click, so a modal dialog opened there would wait
// forever.
bool headless() {
  const QString name = QGuiApplication::platformName();
  return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

// `icon` stays null when the desktop had no tray at the time of trayAdd; the entry still counts as
// existing. The pointer is owned here and deleted by trayDelete.
struct TrayState {
  TrayIconData data;
  QSystemTrayIcon* icon = nullptr;
};
// Keyed by owner and id together, so two windows may use the same id. There is no mutex: the tray
// functions reach the map inside onMain, which keeps them on one thread.
std::map<std::pair<Handle, uint32_t>, TrayState>& trays() {
  static std::map<std::pair<Handle, uint32_t>, TrayState> t;
  return t;
}

// Atomic because beep() counts on the calling thread, before it goes to the main thread.
std::atomic<int> gBeeps{0};
// Written and read only inside onMain, so it needs no lock.
std::function<bool(const std::string&)> gDocumentOpener;

}  // namespace

// Qt reports a click once, while the receiver is sent a press and a release: a left click posts
// kMouseLeftDown, then kMouseLeftUp. The message's id is the callbackMessage given to trayAdd, not
// the icon's id. An unknown icon, or one without kTrayMessage, posts nothing.
void reportTrayClick(Handle owner, uint32_t id, bool left) {
  auto it = trays().find({owner, id});
  if (it == trays().end() || !(it->second.data.flags & kTrayMessage)) return;
  for (int32_t code : {left ? kMouseLeftDown : kMouseRightDown, left ? kMouseLeftUp : kMouseRightUp}) {
    Message m;
    m.kind = MessageKind::Tray;
    m.window = owner;
    m.id = static_cast<int32_t>(it->second.data.callbackMessage);
    m.code = code;
    // Qt's activation signal carries no position, so the cursor's present position is used.
    const QPoint p = QCursor::pos();
    m.x = p.x();
    m.y = p.y();
    enqueueFromMainThread(std::move(m));
  }
}

}  // namespace detail

using namespace detail;

// ---- menus ----

Handle createMenuBar() {
  initializeGui();
  return onMain([] {
    auto* bar = new QMenuBar(nullptr);
    // Keeps the bar a widget inside the window; a native bar would move to the desktop's global
    // menu where there is one.
    bar->setNativeMenuBar(false);
    Entry* e = Registry::instance().add(EntryType::MenuBar, bar);
    // A menu bar's triggered signal also fires for entries of its submenus, so one connection
    // covers the whole tree. The window is searched for at each choice because setWindowMenu can
    // attach the bar later or move it. A bar outside a top-level window drops the choice.
    QObject::connect(bar, &QMenuBar::triggered, [bar](QAction* action) {
      // The window the bar is attached to receives the command.
      for (QWidget* w = bar->parentWidget(); w; w = w->parentWidget()) {
        if (auto* top = dynamic_cast<TopLevelWindow*>(w)) {
          postMenuCommand(top->handle, action);
          return;
        }
      }
    });
    return e->handle;
  });
}

Handle createPopupMenu() {
  initializeGui();
  return onMain([] {
    auto* menu = new QMenu(nullptr);
    Entry* e = Registry::instance().add(EntryType::PopupMenu, menu);
    // The handler keeps the handle instead of the entry's pointer and looks it up at each choice,
    // so a menu forgotten meanwhile gives null.
    const Handle h = e->handle;
    QObject::connect(menu, &QMenu::triggered, [h](QAction* action) {
      // Only a menu popped up on its own reports here; inside a menu bar the bar does.
      Entry* self = Registry::instance().find(h);
      if (self && self->popupOwner) postMenuCommand(self->popupOwner, action);
    });
    return h;
  });
}

void destroyMenu(Handle menu) {
  onMain([&] {
    Entry* e = Registry::instance().find(menu);
    if (!e || (e->type != EntryType::MenuBar && e->type != EntryType::PopupMenu)) return;
    // The pointer is reached through the entry, so it is taken before the handle is forgotten.
    // Forgetting first means the handle no longer resolves while the object is being destroyed.
    // The menu's own entries are its children and go with it; submenus stay, since addMenu takes
    // no ownership.
    QObject* o = e->object.data();
    Registry::instance().forget(menu);
    delete o;
  });
}

bool menuAppendItem(Handle menu, std::u16string_view title, uint32_t id) {
  return onMain([&] {
    QWidget* owner = popupOf(menu);
    if (!owner) owner = menuBarOf(menu);
    if (!owner) return false;
    // The menu or bar is the action's parent and deletes it; nobody else keeps the pointer.
    auto* action = new QAction(toQ(title), owner);
    action->setData(QVariant::fromValue(id));
    owner->addAction(action);
    return true;
  });
}

bool menuAppendSubmenu(Handle menu, std::u16string_view title, Handle submenu) {
  return onMain([&] {
    // Only a pop-up menu can be a submenu; a menu bar's handle fails here. The parent may be
    // either kind.
    QMenu* sub = popupOf(submenu);
    if (!sub) return false;
    QAction* action = nullptr;
    if (QMenu* m = popupOf(menu)) {
      action = m->addMenu(sub);
    } else if (QMenuBar* b = menuBarOf(menu)) {
      action = b->addMenu(sub);
    }
    if (!action) return false;
    // addMenu answers the submenu's own action, so a submenu has one title. Appending it in a
    // second place with another title changes the first place too.
    action->setText(toQ(title));
    return true;
  });
}

int menuItemCount(Handle menu) {
  return onMain([&] {
    Entry* e = Registry::instance().find(menu);
    if (!e || (e->type != EntryType::MenuBar && e->type != EntryType::PopupMenu)) return 0;
    // Counts direct entries only: a submenu is one entry, whatever it holds. Both menu kinds are
    // widgets, so one cast serves for both.
    return static_cast<int>(static_cast<QWidget*>(e->object.data())->actions().size());
  });
}

bool setWindowMenu(Handle window, Handle menuBar) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    if (!e || e->type != EntryType::TopLevel || !e->widget()) return false;
    QMenuBar* bar = menuBar ? menuBarOf(menuBar) : nullptr;
    // A handle that names no menu bar fails before anything changes, while kNoHandle passes
    // through as null and detaches the bar.
    if (menuBar && !bar) return false;
    auto* top = static_cast<TopLevelWindow*>(e->widget());
    top->setMenuBarWidget(bar);
    // windowMenu answers this, and destroyWindow uses it to find the bar that must outlive the
    // window.
    e->menuBar = bar ? menuBar : kNoHandle;
    // The client area changed size.
    Message m;
    m.kind = MessageKind::Size;
    m.window = window;
    m.x = top->client()->width();
    m.y = top->client()->height();
    enqueueFromMainThread(std::move(m));
    return true;
  });
}

Handle windowMenu(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    return e && e->type == EntryType::TopLevel ? e->menuBar : kNoHandle;
  });
}

void trackPopupMenu(Handle menu, Handle owner, const Point& screen) {
  onMain([&] {
    Entry* e = Registry::instance().find(menu);
    QMenu* m = popupOf(menu);
    if (!e || !m) return;
    // Set before the menu opens, because the triggered handler from createPopupMenu reads it to
    // know where the choice goes.
    e->popupOwner = owner;
    // The width is needed for the alignment: at screen x 500 a menu 120 wide opens with its left
    // edge at 380. popup() returns at once, unlike exec().
    const QSize size = m->sizeHint();
    m->popup(QPoint(screen.x - size.width(), screen.y));
  });
}

Handle activePopupMenu() {
  return onMain([]() -> Handle {
    // With a submenu open this is the submenu, since Qt answers with the pop-up opened last.
    QWidget* w = QApplication::activePopupWidget();
    return w ? Registry::instance().handleOf(w) : kNoHandle;
  });
}

Point cursorPosition() {
  return onMain([] {
    const QPoint p = QCursor::pos();
    return Point{p.x(), p.y()};
  });
}

// ---- message boxes ----

// The widget of a top-level window that dialogs open over, or null.
static QWidget* ownerWidget(Handle owner) {
  Entry* e = owner ? Registry::instance().find(owner) : nullptr;
  return e && e->type == EntryType::TopLevel ? e->widget() : nullptr;
}

// Looks for the answer in three places in turn: one queued by answerNextMessageBox, the fixed
// headless answer, and a real modal box that blocks until the user decides. The box is recorded in
// all three cases.
int messageBox(Handle owner, std::u16string_view text, std::u16string_view caption, MessageBoxButtons buttons) {
  initializeGui();
  return onMain([&] {
    QWidget* over = ownerWidget(owner);
    // The record names the owner only if a dialog can really open over it; otherwise it holds
    // kNoHandle.
    MessageBoxRecord record{std::u16string(text), std::u16string(caption), buttons, kAnswerNone,
                            over ? owner : kNoHandle};
    bool answered = false;
    std::function<void()> whileOpen;
    {
      std::lock_guard<std::mutex> lock(boxes().mutex);
      if (!boxes().meanwhile.empty()) {
        whileOpen = std::move(boxes().meanwhile.front());
        boxes().meanwhile.pop_front();
      }
    }
    // Run without the lock, because the call may itself use answerNextMessageBox, which would
    // deadlock on the same mutex.
    if (whileOpen) whileOpen();
    {
      // Looked up only after the call above has run, so an answer it queued serves this very box.
      std::lock_guard<std::mutex> lock(boxes().mutex);
      if (!boxes().answers.empty()) {
        record.answer = boxes().answers.front();
        boxes().answers.pop_front();
        answered = true;
      }
    }
    if (!answered && headless()) {
      // A lone OK button can only mean OK; the other button sets are answered with Cancel.
      record.answer = buttons == MessageBoxButtons::Ok ? kAnswerOk : kAnswerCancel;
      answered = true;
    }
    if (!answered) {
      const bool asksToSave = buttons == MessageBoxButtons::SaveDiscardCancel;
      const QMessageBox::StandardButtons shown =
          buttons == MessageBoxButtons::Ok ? QMessageBox::Ok
          : asksToSave                     ? (QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel)
                                           : (QMessageBox::Ok | QMessageBox::Cancel);
      QMessageBox box(QMessageBox::NoIcon, toQ(caption), toQ(text), shown, over);
      box.setWindowIcon(Registry::instance().find(applicationIcon())->icon);
      // Escape and closing the window count as this button: Cancel where there is one, else OK.
      box.setEscapeButton(buttons == MessageBoxButtons::Ok ? QMessageBox::Ok : QMessageBox::Cancel);
      if (asksToSave) box.setDefaultButton(QMessageBox::Save);
      const int r = box.exec();
      // Save is reported as kAnswerOk, so callers test one value for going ahead in both kinds of
      // question. Only Discard has an answer of its own.
      record.answer = r == QMessageBox::Ok || r == QMessageBox::Save ? kAnswerOk
                      : r == QMessageBox::Discard                    ? kAnswerDiscard
                      : r == QMessageBox::Cancel                     ? kAnswerCancel
                                                                     : kAnswerNone;
    }
    // Taken only once the box is closed, so other threads can queue answers and read the history
    // while it is open.
    std::lock_guard<std::mutex> lock(boxes().mutex);
    boxes().history.push_back(record);
    return record.answer;
  });
}

void answerNextMessageBox(int answer) {
  // Answers are used in the order queued, one for each box, and wait until a box takes them or the
  // history is cleared.
  std::lock_guard<std::mutex> lock(boxes().mutex);
  boxes().answers.push_back(answer);
}

void whileNextMessageBoxIsOpen(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(boxes().mutex);
  boxes().meanwhile.push_back(std::move(call));
}

std::vector<MessageBoxRecord> messageBoxHistory() {
  std::lock_guard<std::mutex> lock(boxes().mutex);
  return boxes().history;
}

void clearMessageBoxHistory() {
  // Also drops unused answers and calls, so leftovers cannot answer a later box.
  std::lock_guard<std::mutex> lock(boxes().mutex);
  boxes().history.clear();
  boxes().answers.clear();
  boxes().meanwhile.clear();
}

// ---- file dialogs ----

namespace {
struct FileDialogState {
  std::mutex mutex;
  std::deque<std::string> answers;
  std::vector<FileDialogRecord> history;
};
FileDialogState& fileDialogs() {
  static FileDialogState state;
  return state;
}
}  // namespace

// Answers the chosen path in UTF-8, or an empty string when the user cancels. Headless with no
// queued answer gives the same empty string, and queueing an empty path plays a cancel.
std::string fileDialog(FileDialogKind kind, std::u16string_view title, const std::string& suggested,
                       std::u16string_view filter, Handle owner) {
  initializeGui();
  return onMain([&] {
    QWidget* over = ownerWidget(owner);
    FileDialogRecord record{kind, std::u16string(title), suggested, {}, over ? owner : kNoHandle};
    bool answered = false;
    {
      std::lock_guard<std::mutex> lock(fileDialogs().mutex);
      if (!fileDialogs().answers.empty()) {
        record.answer = fileDialogs().answers.front();
        fileDialogs().answers.pop_front();
        answered = true;
      }
    }
    if (!answered && !headless()) {
      const QString start = QString::fromStdString(suggested);
      // The save dialog may name a new file and asks before overwriting; the open dialog accepts
      // only an existing file.
      const QString chosen = kind == FileDialogKind::Save
                                 ? QFileDialog::getSaveFileName(over, toQ(title), start, toQ(filter))
                                 : QFileDialog::getOpenFileName(over, toQ(title), start, toQ(filter));
      record.answer = chosen.toStdString();
    }
    std::lock_guard<std::mutex> lock(fileDialogs().mutex);
    fileDialogs().history.push_back(record);
    return record.answer;
  });
}

void answerNextFileDialog(const std::string& path) {
  std::lock_guard<std::mutex> lock(fileDialogs().mutex);
  fileDialogs().answers.push_back(path);
}

std::vector<FileDialogRecord> fileDialogHistory() {
  std::lock_guard<std::mutex> lock(fileDialogs().mutex);
  return fileDialogs().history;
}

// ---- notification-area icon ----

namespace {
// A mutex of its own, because trayMessageHistory copies the list on the calling thread without
// going to the main thread.
std::mutex gTrayMessagesMutex;
std::vector<TrayMessageRecord> gTrayMessages;
}  // namespace

bool trayShowMessage(Handle owner, uint32_t id, std::u16string_view title, std::u16string_view text) {
  initializeGui();
  return onMain([&] {
    auto found = trays().find(std::make_pair(owner, id));
    if (found == trays().end()) return false;
    // With no visible icon the message is only recorded.
    if (found->second.icon) found->second.icon->showMessage(toQ(title), toQ(text));
    std::lock_guard<std::mutex> lock(gTrayMessagesMutex);
    gTrayMessages.push_back(TrayMessageRecord{owner, id, std::u16string(title), std::u16string(text)});
    return true;
  });
}

std::vector<TrayMessageRecord> trayMessageHistory() {
  std::lock_guard<std::mutex> lock(gTrayMessagesMutex);
  return gTrayMessages;
}

bool trayAvailable() {
  return onMain([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
}

bool trayAdd(const TrayIconData& data) {
  initializeGui();
  return onMain([&] {
    auto key = std::make_pair(data.owner, data.id);
    // Tested before operator[] below, which would otherwise hand back the existing state and let
    // it be overwritten.
    if (trays().count(key)) return false;
    TrayState& state = trays()[key];
    state.data = data;
    // Without a tray the entry is kept with a null icon, and the call still succeeds.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      auto* icon = new QSystemTrayIcon();
      // The picture needs both the kTrayIcon flag and a handle that names an icon; failing either,
      // the tray icon is added without one.
      if (Entry* i = Registry::instance().find(data.icon);
          i && i->type == EntryType::Icon && (data.flags & kTrayIcon)) {
        icon->setIcon(i->icon);
      }
      if (data.flags & kTrayTip) icon->setToolTip(toQ(data.tip));
      // Copied for the handler, which runs long after the caller's `data` may be gone.
      const Handle owner = data.owner;
      const uint32_t id = data.id;
      QObject::connect(icon, &QSystemTrayIcon::activated, [owner, id](QSystemTrayIcon::ActivationReason reason) {
        // Single and double activation are both reported as a left click and the context request
        // as a right click; other reasons, such as the middle button, post nothing.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
          reportTrayClick(owner, id, true);
        } else if (reason == QSystemTrayIcon::Context) {
          reportTrayClick(owner, id, false);
        }
      });
      icon->show();
      state.icon = icon;
    }
    return true;
  });
}

bool trayDelete(Handle owner, uint32_t id) {
  return onMain([&] {
    auto it = trays().find({owner, id});
    if (it == trays().end()) return false;
    // The map holds a plain pointer, so the icon is deleted before its entry is erased. Deleting
    // null is fine where no tray existed.
    delete it->second.icon;
    trays().erase(it);
    return true;
  });
}

bool trayExists(Handle owner, uint32_t id) {
  return onMain([&] { return trays().count({owner, id}) > 0; });
}

// ---- icons ----

Handle loadIconFromFile(const std::string& path) {
  initializeGui();
  return onMain([&]() -> Handle {
    const QString file = QString::fromStdString(path);
    // Decodes the image once to prove the file is readable, since a QIcon made from a file name
    // loads on demand and would hide the failure.
    QImageReader reader(file);
    const QImage image = reader.read();
    if (image.isNull()) return kNoHandle;
    Entry* e = Registry::instance().add(EntryType::Icon, nullptr);
    // Built from the file first, so that an icon file holding several sizes keeps them; the
    // decoded image is the fallback.
    e->icon = QIcon(file);
    if (e->icon.isNull()) e->icon = QIcon(QPixmap::fromImage(image));
    return e->handle;
  });
}

Handle applicationIcon() {
  initializeGui();
  return onMain([] {
    // Made at the first call and shared by later ones, which get the same handle. A QPixmap needs
    // a running application, hence initializeGui before it.
    static Handle icon = [] {
      Entry* e = Registry::instance().add(EntryType::Icon, nullptr);
      e->icon = QIcon(QPixmap(kApplicationIconXpm));
      return e->handle;
    }();
    return icon;
  });
}

// ---- shell ----

int shellOpen(const std::string& file, const std::string& parameters, const std::string& directory) {
  const std::string dir = directory.empty() ? "." : directory;
  const std::string program = findExecutable(file, dir);
  if (!program.empty()) {
    std::vector<std::string> words;
    std::istringstream in(parameters);
    // Splits at whitespace only, and quotes have no meaning: -a "b c" becomes the three words -a,
    // "b and c".
    for (std::string w; in >> w;) words.push_back(w);
    // 33 is the smallest number that callers read as success. A program that was found but did not
    // start answers kShellNoAssociation.
    return startProgram(program, words, dir) > 0 ? 33 : kShellNoAssociation;
  }
  // A relative name is taken from `dir`: a.pdf in /data becomes /data/a.pdf. An absolute name is
  // kept.
  const QString path = QDir(QString::fromStdString(dir)).absoluteFilePath(QString::fromStdString(file));
  if (!QFileInfo::exists(path)) return kShellFileNotFound;
  // Only opening a document needs the user interface; programs and missing files have returned
  // before this.
  initializeGui();
  const bool opened = onMain([&] {
    if (gDocumentOpener) return gDocumentOpener(path.toStdString());
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  });
  return opened ? 33 : kShellNoAssociation;
}

void setDocumentOpener(std::function<bool(const std::string& path)> hook) {
  onMain([&] { gDocumentOpener = std::move(hook); });
}

void beep() {
  // Counted even before the user interface has started, when no sound is made.
  gBeeps.fetch_add(1);
  if (isGuiInitialized()) onMain([] { QApplication::beep(); });
}

int beepCount() { return gBeeps.load(); }

// grab() has the widget paint itself into a picture, so a covered window works too, and the window
// frame is not in it. False for an unknown handle or when the file cannot be written.
bool saveScreenshot(Handle window, const std::string& path) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    if (!e || !e->widget()) return false;
    return e->widget()->grab().save(QString::fromStdString(path), "PNG");
  });
}

// ---- progress windows ----

namespace detail {
namespace {

// Holds back the calls other threads hand to the main thread while a
// progress window lets events through in the middle of the work: the wake
// events posted to the bridge are swallowed and one is posted again when
// the last progress window goes.
class CallHolder : public QObject {
 public:
  // Only the type is remembered, so several swallowed events shrink to one. Returning true stops
  // the event; anything else passes, so painting and clicks still work.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == EventBridge::instance() && event->type() >= QEvent::User) {
      held = event->type();
      return true;
    }
    return false;
  }
  QEvent::Type held = QEvent::None;
  int windows = 0;
};

// Never deleted, so the filter cannot vanish while it is still installed on the bridge.
CallHolder& callHolder() {
  static CallHolder* holder = new CallHolder;
  return *holder;
}

// Appears only from advance(), once the delay has passed, so short work shows no window.
// Cancelling merely sets a flag that the worker must ask for; nothing here stops the work.
class ProgressWindow : public QDialog {
 public:
  ProgressWindow(const QString& title, const QString& text, uint64_t total, bool cancellable, int showAfterMs,
                 QWidget* owner)
      : QDialog(owner), total_(total), showAfterMs_(showAfterMs) {
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    label = new QLabel(text, this);
    layout->addWidget(label);
    bar = new QProgressBar(this);
    // The bar takes an int while the amounts have 64 bits, so it counts thousandths of the total.
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setMinimumWidth(320);
    layout->addWidget(bar);
    if (cancellable) {
      cancel = new QPushButton(toQ(standardButtonTitle(kAnswerCancel)), this);
      connect(cancel, &QPushButton::clicked, this, [this] { cancelled = true; });
      layout->addWidget(cancel, 0, Qt::AlignRight);
    }
    started_.start();
  }
  // The user closing the window asks to cancel, as the button does, when
  // the work may be stopped; else the window stays.
  void reject() override {
    // QDialog::reject is deliberately not called: the window stays up until destroyProgressWindow.
    // Escape arrives here too.
    if (cancel) cancelled = true;
  }
  // With a total of 2000, 500 done gives 500 * 1000 / 2000 = 250, a quarter of the bar. A zero
  // total stays at 0, avoiding the division, and more than the total stops at 1000. `done` must
  // stay below about 1.8e16 for the product to fit.
  void advance(uint64_t done) {
    const uint64_t shown = total_ == 0 ? 0 : std::min<uint64_t>(1000, done * 1000 / total_);
    bar->setValue(static_cast<int>(shown));
    if (!isVisible() && started_.elapsed() >= showAfterMs_) show();
  }
  QLabel* label = nullptr;
  QProgressBar* bar = nullptr;
  QPushButton* cancel = nullptr;
  bool cancelled = false;

 private:
  uint64_t total_;
  int showAfterMs_;
  QElapsedTimer started_;
};

ProgressWindow* progressOf(Handle h) {
  Entry* e = Registry::instance().find(h);
  return e ? dynamic_cast<ProgressWindow*>(e->widget()) : nullptr;
}

}  // namespace
}  // namespace detail

Handle createProgressWindow(std::u16string_view title, std::u16string_view text, uint64_t total, bool cancellable,
                            int showAfterMs, Handle owner) {
  initializeGui();
  // Tested after initializeGui, which makes the calling thread the main one if none existed. Other
  // threads are refused instead of being forwarded, as the caller itself must let events through
  // in setProgress.
  if (!isMainThread()) return kNoHandle;
  auto* window =
      new ProgressWindow(toQ(title), toQ(text), total, cancellable, std::max(0, showAfterMs), ownerWidget(owner));
  window->setWindowIcon(Registry::instance().find(applicationIcon())->icon);
  // Known to the generic window operations (text, visibility) as a plain
  // window; its button as a button, so that input reaches it.
  Entry* e = Registry::instance().add(EntryType::Control, window);
  e->control = ControlKind::Page;
  if (window->cancel) Registry::instance().add(EntryType::Control, window->cancel)->control = ControlKind::Button;
  CallHolder& holder = callHolder();
  // Only the first window installs the filter; further ones raise the count. destroyProgressWindow
  // undoes this.
  if (holder.windows++ == 0 && EventBridge::instance()) EventBridge::instance()->installEventFilter(&holder);
  // With a delay of 0 this already shows the window.
  window->advance(0);
  return e->handle;
}

// False tells the caller to stop: the user cancelled, the window is gone, or the call came from
// another thread.
bool setProgress(Handle progress, uint64_t done) {
  ProgressWindow* window = isMainThread() ? progressOf(progress) : nullptr;
  if (!window) return false;
  window->advance(done);
  // Lets repaints and a click on the button through, for at most about 20 ms, while calls from
  // other threads are held back by the filter.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return !window->cancelled;
}

void setProgressText(Handle progress, std::u16string_view text) {
  if (ProgressWindow* window = isMainThread() ? progressOf(progress) : nullptr) window->label->setText(toQ(text));
}

std::u16string progressText(Handle progress) {
  ProgressWindow* window = isMainThread() ? progressOf(progress) : nullptr;
  return window ? fromQ(window->label->text()) : std::u16string();
}

bool isProgressCancelled(Handle progress) {
  ProgressWindow* window = isMainThread() ? progressOf(progress) : nullptr;
  // Processes no events, so it knows only of clicks that setProgress has already let in.
  return window && window->cancelled;
}

Handle progressCancelButton(Handle progress) {
  ProgressWindow* window = isMainThread() ? progressOf(progress) : nullptr;
  return window && window->cancel ? Registry::instance().handleOf(window->cancel) : kNoHandle;
}

void destroyProgressWindow(Handle progress) {
  ProgressWindow* window = isMainThread() ? progressOf(progress) : nullptr;
  if (!window) return;
  window->hide();
  delete window;
  CallHolder& holder = callHolder();
  if (holder.windows > 0 && --holder.windows == 0) {
    if (EventBridge* bridge = EventBridge::instance()) {
      // Removed before the event is posted, so the bridge receives it this time.
      bridge->removeEventFilter(&holder);
      // The calls that waited meanwhile run now.
      if (holder.held != QEvent::None) QCoreApplication::postEvent(bridge, new QEvent(holder.held));
    }
    // Cleared so that the next progress window does not replay an old wake.
    holder.held = QEvent::None;
  }
}

}  // namespace oak::platform
