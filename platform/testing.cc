/*
 * Plays the user for tests: a handle is looked up in the Registry, its widget is found, and Qt
 * events are sent to it at positions worked out from the widget's current geometry. A handle
 * without a fitting widget makes a call do nothing, or answer false or an empty list. Lists,
 * headers and tabs are clicked on the inner widget that really receives the mouse, not on the
 * control around it. Tray clicks bypass events and are reported directly, and distinctColors works
 * on an image file alone.
 */
#include "platform/testing.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QImage>
#include <QSet>
#include <QStyledItemDelegate>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTest>

#include "platform/gui_events.h"
#include "platform/gui_internal.h"
#include "platform/gui_windows.h"

namespace oak::platform::testing {
namespace {

using detail::Entry;
using detail::Registry;

// Null for an unknown handle as well as for an entry without a widget; callers treat both alike.
QWidget* widgetFor(Handle h) {
  Entry* e = Registry::instance().find(h);
  return e ? e->widget() : nullptr;
}

Qt::Key qtKey(int32_t key) {
  switch (key) {
    case kKeyBackspace: return Qt::Key_Backspace;
    case kKeyTab: return Qt::Key_Tab;
    case kKeyReturn: return Qt::Key_Return;
    case kKeyShift: return Qt::Key_Shift;
    case kKeyControl: return Qt::Key_Control;
    case kKeyAlt: return Qt::Key_Alt;
    case kKeyEscape: return Qt::Key_Escape;
    case kKeySpace: return Qt::Key_Space;
    case kKeyLeft: return Qt::Key_Left;
    case kKeyUp: return Qt::Key_Up;
    case kKeyRight: return Qt::Key_Right;
    case kKeyDown: return Qt::Key_Down;
    case kKeyDelete: return Qt::Key_Delete;
    // Digits and capital letters have the same codes in Qt as in ASCII, so 'A' (0x41) passes
    // through as Qt::Key_A.
    default: return static_cast<Qt::Key>(key);
  }
}

Qt::KeyboardModifiers qtModifiers(uint32_t m) {
  Qt::KeyboardModifiers q;
  if (m & kModShift) q |= Qt::ShiftModifier;
  if (m & kModControl) q |= Qt::ControlModifier;
  if (m & kModAlt) q |= Qt::AltModifier;
  return q;
}

// The chain of submenus from `menu` down to the action with `id`, action last.
bool findPath(QWidget* menu, uint32_t id, std::vector<QAction*>* path) {
  for (QAction* a : menu->actions()) {
    // An entry that opens a submenu is only descended into; its own data is never compared with
    // `id`.
    if (QMenu* sub = a->menu()) {
      path->push_back(a);
      if (findPath(sub, id, path)) return true;
      // A fruitless submenu leaves the path again, so on success it holds only the entries to
      // click. For an item in the second of two submenus that is the second submenu's entry, then
      // the item.
      path->pop_back();
    } else if (a->data().toUInt() == id) {
      path->push_back(a);
      return true;
    }
  }
  return false;
}

}  // namespace

void click(Handle control) {
  if (QWidget* w = widgetFor(control)) QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

void keyPress(Handle control, int32_t key, uint32_t modifiers) {
  if (QWidget* w = widgetFor(control)) QTest::keyPress(w, qtKey(key), qtModifiers(modifiers));
}

void keyRelease(Handle control, int32_t key, uint32_t modifiers) {
  if (QWidget* w = widgetFor(control)) QTest::keyRelease(w, qtKey(key), qtModifiers(modifiers));
}

void keyClick(Handle control, int32_t key, uint32_t modifiers) {
  QWidget* w = widgetFor(control);
  if (!w) return;
  // QTest presses and releases the modifier keys around the key itself.
  Qt::Key k = qtKey(key);
  // Qt reports Shift+Tab from a keyboard as Key_Backtab, and its backward focus movement relies on
  // that key.
  if ((modifiers & kModShift) && k == Qt::Key_Tab) k = Qt::Key_Backtab;
  QTest::keyClick(w, k, qtModifiers(modifiers));
}

void typeText(Handle control, std::string_view text) {
  QWidget* w = widgetFor(control);
  if (!w) return;
  const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  for (qsizetype i = 0; i < all.size();) {
    const QChar c = all.at(i);
    if (c.unicode() < 0x80) {
      QTest::keyClick(w, c.toLatin1());
      ++i;
      continue;
    }
    // A key without a code of its own that types the character; a surrogate
    // pair is one character and goes in one event.
    const qsizetype units = c.isHighSurrogate() && i + 1 < all.size() && all.at(i + 1).isLowSurrogate() ? 2 : 1;
    QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, all.mid(i, units), Qt::NoModifier);
    i += units;
  }
}

void mouseMove(Handle window, int x, int y) {
  QWidget* w = widgetFor(window);
  if (!w) return;
  Entry* e = Registry::instance().find(window);
  // Coordinates count from the client area, which in a top-level window is a child widget of its
  // own.
  if (e && e->type == detail::EntryType::TopLevel) w = static_cast<detail::TopLevelWindow*>(w)->client();
  QWidget* target = w;
  QPoint pos(x, y);
  // Scroll areas, lists among them, take mouse events on their viewport. The point is converted
  // because frame and headers shift the viewport against the widget's corner.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
    target = area->viewport();
    pos = target->mapFrom(w, pos);
  }
  // No button is held, so this is a plain move and not a drag. sendEvent delivers it before
  // returning.
  QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(target->mapToGlobal(pos)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(target, &move);
}

void clickListRow(Handle list, int row, uint32_t modifiers) {
  auto* lv = qobject_cast<QTableView*>(widgetFor(list));
  if (!lv || !lv->model() || lv->model()->columnCount() == 0) return;
  const QModelIndex index = lv->model()->index(row, 0);
  // A row scrolled out of view has its rectangle outside the viewport, where a click would miss
  // it; the rectangle is therefore asked for after scrolling.
  lv->scrollTo(index);
  const QRect r = lv->visualRect(index);
  QTest::mouseClick(lv->viewport(), Qt::LeftButton, qtModifiers(modifiers), r.center());
}

namespace {

// Paints as the list's own painter does and writes down what it drew.
class RecordingDelegate : public QStyledItemDelegate {
 public:
  // The vector belongs to the caller and must outlive every paint through this delegate.
  explicit RecordingDelegate(std::vector<PaintedCell>* cells) : cells_(cells) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // initStyleOption fills the copy with the text as it will be displayed. The base painter gets
    // the untouched option and does the same filling itself.
    QStyleOptionViewItem shown = option;
    initStyleOption(&shown, index);
    cells_->push_back(PaintedCell{index.row(), index.column(), detail::fromQ(shown.text)});
    QStyledItemDelegate::paint(painter, option, index);
  }

 private:
  std::vector<PaintedCell>* cells_;
};

}  // namespace

std::vector<PaintedCell> paintList(Handle list) {
  std::vector<PaintedCell> cells;
  auto* lv = qobject_cast<QTableView*>(widgetFor(list));
  if (!lv) return cells;
  QAbstractItemDelegate* own = lv->itemDelegate();
  RecordingDelegate recording(&cells);
  lv->setItemDelegate(&recording);
  // grab renders the widget at once into a pixmap, so the cells are recorded by the time it
  // returns, without waiting for a repaint.
  lv->grab();
  // The view does not own its delegate, and `recording` dies with this function; leaving it
  // installed would give the view a dangling pointer.
  lv->setItemDelegate(own);
  return cells;
}

void clickListHeader(Handle list, int column) {
  auto* lv = qobject_cast<QTableView*>(widgetFor(list));
  if (!lv) return;
  QHeaderView* header = lv->horizontalHeader();
  // The middle of the section as currently scrolled: one that starts at 120 and is 80 wide is
  // clicked at 160.
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
}

void clickTab(Handle tab, int index) {
  auto* tc = dynamic_cast<detail::TabControl*>(widgetFor(tab));
  if (!tc) return;
  QTest::mouseClick(tc->bar(), Qt::LeftButton, Qt::NoModifier, tc->bar()->tabRect(index).center());
}

void requestClose(Handle window) {
  // close() sends a close event that the window may refuse, so the window can still be open
  // afterwards.
  if (QWidget* w = widgetFor(window)) w->close();
}

void resizeWindow(Handle window, int width, int height) {
  // `height` is the outer height, while resize expects it without the part counted by
  // kNonClientHeight. Sizes that would come out at zero or below become 1.
  if (QWidget* w = widgetFor(window)) w->resize(std::max(1, width), std::max(1, height - kNonClientHeight));
}

bool chooseMenuItem(Handle menu, uint32_t id) {
  Entry* e = Registry::instance().find(menu);
  QWidget* root = e ? qobject_cast<QWidget*>(e->object.data()) : nullptr;
  // Clicks need a menu on the screen: a pop-up must already be open, and a menu bar must be in a
  // shown window.
  if (!root || !root->isVisible()) return false;
  std::vector<QAction*> path;
  if (!findPath(root, id, &path)) return false;
  // Click through the menus as a user does: each click on a submenu's entry
  // opens it, the last click chooses the item.
  QWidget* current = root;
  for (QAction* step : path) {
    QRect r;
    if (auto* bar = qobject_cast<QMenuBar*>(current)) {
      r = bar->actionGeometry(step);
    } else if (auto* m = qobject_cast<QMenu*>(current)) {
      r = m->actionGeometry(step);
    }
    // An entry without a rectangle, such as a hidden one, cannot be clicked. Submenus opened by
    // earlier steps stay open on this return.
    if (r.isEmpty()) return false;
    QTest::mouseClick(current, Qt::LeftButton, Qt::NoModifier, r.center());
    if (step->menu()) {
      current = step->menu();
      // A submenu opens after a short delay.
      if (!QTest::qWaitFor([current] { return current->isVisible(); }, 2000)) return false;
    }
  }
  return true;
}

void clickTrayIcon(Handle owner, uint32_t id, bool left) { detail::reportTrayClick(owner, id, left); }

void dismissPopupMenu() {
  if (QWidget* w = QApplication::activePopupWidget()) w->close();
}

void typeDateTime(Handle picker, const SystemTime& time) {
  auto* dt = qobject_cast<QDateTimeEdit*>(widgetFor(picker));
  if (!dt) return;
  dt->setFocus();
  // Every section at its full width ("d" as "dd"): a section that has all
  // its digits moves on to the next by itself, as when a user types "02"
  // into a day shown as "2".
  QString format;
  const QString shown = dt->displayFormat();
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const QChar c = shown[i];
    // True for a letter that stands alone, with no equal neighbour. "d.M.yyyy" becomes
    // "dd.MM.yyyy", while the run of y stays as it is.
    const bool single = (i == 0 || shown[i - 1] != c) && (i + 1 == shown.size() || shown[i + 1] != c);
    format += c;
    if (single && QStringLiteral("dMHhms").contains(c)) format += c;
  }
  QString text;
  // A picker that shows hours is filled from the time fields of `time`, any other from its date
  // fields.
  if (dt->displayedSections() & QDateTimeEdit::HourSection) {
    text = QTime(time.hour, time.minute, time.second).toString(format);
  } else {
    text = QDate(time.year, time.month, time.day).toString(format);
  }
  QString digits;
  // Separators are not typed, as full sections advance by themselves: 2 March 2024 as "02.03.2024"
  // is typed as 02032024.
  for (QChar c : text) {
    if (c.isDigit()) digits += c;
  }
  // Typing has to begin in the first section; otherwise the digits would start in whichever
  // section was current.
  dt->setSelectedSection(dt->sectionAt(0));
  QTest::keyClicks(dt, digits);
  QTest::keyClick(dt, Qt::Key_Return);
}

int distinctColors(const std::string& imagePath) {
  const QImage image(QString::fromStdString(imagePath));
  if (image.isNull()) return 0;
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); ++y) {
    // The set keeps each value once. Pixels are compared with their alpha, so equal colours of
    // different opacity count separately.
    for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
  }
  return static_cast<int>(colours.size());
}

}  // namespace oak::platform::testing
