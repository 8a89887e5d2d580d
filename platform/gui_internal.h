// Internal to the Qt implementation of platform/gui.h: the handle registry,
// the message queue and the widget classes behind the handles.
//
// Threading: everything here is used on the main thread only, except the
// queue (guarded by its mutex) and wakeMainThread.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QPointer>
#include <QTableView>
#include <QWidget>

#include <QMenuBar>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/gui_controls.h"
#include "platform/gui_events.h"
#include "platform/gui_startup.h"

class QMenuBar;
class QMenu;
class QTabBar;
class QTimer;
class QKeyEvent;

namespace oak::platform::detail {

enum class EntryType : uint8_t { TopLevel, Control, MenuBar, PopupMenu, Icon };

// One native object behind a handle.
struct Entry {
  EntryType type = EntryType::Control;
  ControlKind control = ControlKind::Button;
  Handle handle = kNoHandle;
  QPointer<QObject> object;
  Handle parent = kNoHandle;
  int32_t id = 0;
  WindowProc proc = nullptr;
  std::map<int32_t, QTimer*> timers;

  // Tab controls: the selection as the caller sees it (see tabCurSel).
  int committedTab = -1;
  // Lists: an item-changed notification waits in the queue.
  bool itemChangedQueued = false;
  // Date and time pickers: the full value of which the picker shows a part.
  SystemTime pickerValue;
  // Top-level windows: the attached menu bar, and the window this one
  // belongs to (it stays above it).
  Handle menuBar = kNoHandle;
  Handle owner = kNoHandle;
  // Menus: the window a pop-up was last tracked for.
  Handle popupOwner = kNoHandle;
  // Icons.
  QIcon icon;

  QWidget* widget() const { return qobject_cast<QWidget*>(object.data()); }
};

// Handles and their entries. Main thread only.
class Registry {
 public:
  static Registry& instance();

  Entry* add(EntryType type, QObject* object);
  Entry* find(Handle h) {
    auto it = entries_.find(h);
    return it == entries_.end() || (it->second->type != EntryType::Icon && !it->second->object) ? nullptr
                                                                                                : it->second.get();
  }
  Handle handleOf(const QObject* o) const {
    auto it = byObject_.find(o);
    return it == byObject_.end() ? kNoHandle : it->second;
  }
  // An additional native object (a viewport) whose events count as the handle's.
  void watch(QObject* o, Handle h) { byObject_[o] = h; }
  void forget(Handle h);

 private:
  std::unordered_map<Handle, std::unique_ptr<Entry>> entries_;
  std::unordered_map<const QObject*, Handle> byObject_;
  Handle next_ = 1;
};

// The entry of a control of `kind` (or any control when kind is not given).
Entry* controlEntry(Handle h);
Entry* controlEntry(Handle h, ControlKind kind);

template <class W>
W* widgetOf(Handle h, ControlKind kind) {
  Entry* e = controlEntry(h, kind);
  return e ? static_cast<W*>(e->widget()) : nullptr;
}

// The widget in which children of `parent` are placed (a top-level
// window's client area, the page itself, the tab control itself).
QWidget* childArea(Handle parent);

// ---- queue ----

void enqueue(Message m);
void enqueueFromMainThread(Message m);

// The notification-area icon (owner, id) was clicked.
void reportTrayClick(Handle owner, uint32_t id, bool left);

// The event filter that turns widget events into messages.
class EventBridge : public QObject {
 public:
  static EventBridge* instance();
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Runs the calls other threads handed to the main thread.
  bool event(QEvent* event) override;
  // The widget to which a key is being handed back: its events pass.
  QObject* redelivering = nullptr;
};

// Calls handed to the main thread: queued under a mutex of our own (the
// native layer's locks are invisible to race checkers), run by the main
// thread whenever it processes events or takes messages.
void queueMainThreadCall(std::function<void()> call);
void runMainThreadCalls();

// ---- marshalling to the main thread ----

void runMarshalled(const std::function<void()>& call);

template <class F>
auto onMain(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (isMainThread()) return f();
  if constexpr (std::is_void_v<R>) {
    runMarshalled([&] { f(); });
  } else {
    R result{};
    runMarshalled([&] { result = f(); });
    return result;
  }
}

// ---- text ----

inline QString toQ(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}
inline std::u16string fromQ(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// ---- widget classes ----

class TopLevelWindow : public QWidget {
 public:
  explicit TopLevelWindow(Handle h);
  QWidget* client() const { return client_; }
  void setMenuBarWidget(QMenuBar* bar);
  QMenuBar* menuBarWidget() const { return bar_.data(); }
  // Lets the next close request through (the default procedure's close).
  bool closing = false;
  Handle handle;

 protected:
  bool focusNextPrevChild(bool) override { return false; }
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void layoutChildren();
  QWidget* client_;
  QPointer<QMenuBar> bar_;
};

constexpr int kTabBarHeight = 22;

class TabControl : public QWidget {
 public:
  TabControl(QWidget* parent, Handle h);
  QTabBar* bar() const { return bar_; }
  // Programmatic changes of the current tab are not reported.
  bool quiet = false;
  int lastIndex = -1;
  Handle handle;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  QTabBar* bar_;
};

// The rows of a report list: one text per column.
// The rows of a report list. A row either holds its texts or stands for a
// row of the list's source, whose texts are asked for when they are needed
// and kept for a while (see listSetRowSource).
class ListModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  int insertColumnAt(int index, const QString& title);
  int insertRowAt(int index, std::vector<QString> texts);
  bool setText(int row, int column, const QString& text);
  QString text(int row, int column) const;
  void clearRows();
  void setSource(ListRowSource source);
  void setSourceRows(int count);

 private:
  // The rows asked of the source that are kept; past this many the kept
  // ones are dropped (a screenful is a few dozen rows).
  static constexpr size_t kKeptSourceRows = 512;
  struct Row {
    int source = -1;  // the source's row, or -1 when the row holds `texts`
    std::vector<QString> texts;
  };
  // The texts of the source's row `row`, one per column.
  const std::vector<QString>& sourceTexts(int row) const;
  std::vector<QString> askSource(int row) const;

  std::vector<QString> headers_;
  std::vector<Row> rows_;
  ListRowSource source_;
  mutable std::unordered_map<int, std::vector<QString>> kept_;
};

class ListView : public QTableView {
 public:
  ListView(QWidget* parent, Handle h);
  ListModel* listModel() const { return model_; }
  // The header's arrow as the caller set it (kSortNone: none shown).
  void setSortIndicator(int column, int order);
  int sortColumn() const { return sortColumn_; }
  int sortOrder() const { return sortOrder_; }
  Handle handle;

 private:
  // Puts the header's arrow back where the caller set it: a click on a
  // header moves it on its own, but only the caller knows the order.
  void showSortIndicator();
  ListModel* model_;
  int sortColumn_ = -1;
  int sortOrder_ = kSortNone;
};

}  // namespace oak::platform::detail
