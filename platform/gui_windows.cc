// Top-level windows and child controls.

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QTimeEdit>
#include <QWindow>

#include "platform/gui_controls.h"
#include "platform/gui_internal.h"
#include "platform/gui_windows.h"

namespace oak::platform {
namespace detail {
namespace {

// Makes and operates windows and controls as Qt widgets that callers know by handle. The window
// calls run on the main thread through onMain, find the Registry entry, check its kind, and answer
// a neutral value such as false, -1 or an empty text when it does not fit. createControl fills an
// entry, has the maker for its kind build the widget, then registers and places it. Signals from
// the widgets become Command or Notify messages queued for the parent window, with handlers
// looking the entry up afresh in case it is gone. List rows live in ListModel, which can fetch
// texts from a callback, while tabs and pickers keep part of their state in the entry.
void postNotify(Entry* e, int32_t code, int32_t item) {
  Message m;
  m.kind = MessageKind::Notify;
  m.window = e->parent;
  m.source = e->handle;
  m.id = e->id;
  m.code = code;
  m.item = item;
  enqueueFromMainThread(std::move(m));
}

// Goes to the parent window, with the control's handle as source. fromMenu is not set here, unlike
// in the commands that menus post.
void postCommand(Entry* e, int32_t code) {
  Message m;
  m.kind = MessageKind::Command;
  m.window = e->parent;
  m.source = e->handle;
  m.id = e->id;
  m.code = code;
  enqueueFromMainThread(std::move(m));
}

// Can give an invalid date, for 30 February for example; dateTimeSet tests for that.
QDate toQDate(const SystemTime& t) { return QDate(t.year, t.month, t.day); }

// The form date pickers show and take dates in: the program's one form
// (set at start-up), else day, month and year in digits of fixed width.
// The source is set while the program's libraries start: kept in a
// function's static so that it exists before any of them sets it.
std::mutex dateFormMutex;
std::function<std::string()>& dateFormSource() {
  static std::function<std::string()> source;
  return source;
}

QString pickerDateFormat() {
  std::function<std::string()> source;
  {
    // Copied under the lock and called outside it, so a slow source blocks nobody and may itself
    // call setDateFormSource.
    std::lock_guard<std::mutex> lock(dateFormMutex);
    source = dateFormSource();
  }
  const std::string form = source ? source() : std::string();
  return form.empty() ? QStringLiteral("dd.MM.yyyy") : QString::fromStdString(form);
}

// A read-only edit shows the window's background instead of the base
// colour of text entry, so that borderless read-only fields read as labels.
void applyReadOnlyLook(QWidget* w, bool readOnly) {
  // Starts from the widget's own palette, so only the Base brush changes. Both brushes come from
  // the application's palette for this kind of widget, which lets a later call with false restore
  // the normal look.
  QPalette p = w->palette();
  const QPalette standard = QApplication::palette(w);
  p.setBrush(QPalette::Base, readOnly ? standard.brush(QPalette::Window) : standard.brush(QPalette::Base));
  w->setPalette(p);
}

// Puts a top-level window in front and makes it active (the offscreen
// platform has no stacking order to change).
void bringToFront(QWidget* w) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
  w->activateWindow();
}

}  // namespace

// ---- the tab control ----

TabControl::TabControl(QWidget* parent, Handle h) : QWidget(parent), handle(h), bar_(new QTabBar(this)) {
  // The line under the tabs is part of the frame that paintEvent draws, so the bar must not draw
  // its own.
  bar_->setDrawBase(false);
  bar_->setExpanding(false);
  bar_->setFocusPolicy(Qt::TabFocus);
}

// The bar fills a strip of fixed height at the top; the rest is left for the frame and the page,
// as in tabPageRect.
void TabControl::resizeEvent(QResizeEvent*) { bar_->setGeometry(0, 0, width(), kTabBarHeight); }

void TabControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionTabWidgetFrame frame;
  frame.initFrom(this);
  // Starts one pixel above the bar's lower edge, so that frame and tabs join. The extra pixel in
  // the height makes up for it: kTabBarHeight - 1 plus height() - kTabBarHeight + 1 ends exactly
  // at height().
  frame.rect = QRect(0, kTabBarHeight - 1, width(), height() - kTabBarHeight + 1);
  frame.shape = QTabBar::RoundedNorth;
  frame.tabBarSize = QSize(width(), kTabBarHeight);
  style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &p, this);
}

// ---- the report list ----

QVariant ListModel::data(const QModelIndex& index, int role) const {
  // Offers texts only; for colours, fonts and the like the view falls back to its defaults.
  if (role != Qt::DisplayRole || !index.isValid()) return QVariant();
  return text(index.row(), index.column());
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(headers_.size())) {
    return QVariant();
  }
  if (role == Qt::DisplayRole) return headers_[static_cast<size_t>(section)];
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  return QVariant();
}

// A negative index fails with -1, one past the end appends: with 3 columns, index 7 becomes 3. The
// answer is the index really used.
int ListModel::insertColumnAt(int index, const QString& title) {
  const int n = static_cast<int>(headers_.size());
  if (index < 0) return -1;
  if (index > n) index = n;
  // Views learn of the change from this bracket, so headers and rows must change between begin and
  // end.
  beginInsertColumns(QModelIndex(), index, index);
  headers_.insert(headers_.begin() + index, title);
  for (auto& row : rows_) {
    // Rows may hold fewer texts than there are columns, and a missing text reads as empty. With 2
    // texts, a column inserted at 1 moves the second text along; one inserted at 2 needs no
    // change.
    if (static_cast<int>(row.texts.size()) > index) row.texts.insert(row.texts.begin() + index, QString());
  }
  // The source answers for the new set of columns.
  kept_.clear();
  endInsertColumns();
  return index;
}

// An index that is negative or past the end appends. Surplus texts are cut to the number of
// columns, and missing ones read as empty. Answers where the row went.
int ListModel::insertRowAt(int index, std::vector<QString> texts) {
  const int n = static_cast<int>(rows_.size());
  if (index < 0 || index > n) index = n;
  if (texts.size() > headers_.size()) texts.resize(headers_.size());
  beginInsertRows(QModelIndex(), index, index);
  // A source of -1 marks a row that carries its own texts. Source rows below it keep the number
  // they ask with, which may then differ from their position.
  rows_.insert(rows_.begin() + index, Row{-1, std::move(texts)});
  endInsertRows();
  return index;
}

bool ListModel::setText(int row, int column, const QString& text) {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 || column >= static_cast<int>(headers_.size())) {
    return false;
  }
  if (const int source = rows_[static_cast<size_t>(row)].source; source >= 0) {
    // The row keeps the source's other texts as they are now.
    std::vector<QString> texts = sourceTexts(source);
    // Asking the source can run code that changes this list, so the row is checked again before it
    // is written.
    if (row >= static_cast<int>(rows_.size())) return false;
    rows_[static_cast<size_t>(row)] = Row{-1, std::move(texts)};
  }
  Row& r = rows_[static_cast<size_t>(row)];
  // Fills a short row up with empty texts, so that the column exists.
  if (static_cast<int>(r.texts.size()) <= column) r.texts.resize(static_cast<size_t>(column) + 1);
  r.texts[static_cast<size_t>(column)] = text;
  const QModelIndex i = index(row, column);
  emit dataChanged(i, i, {Qt::DisplayRole});
  return true;
}

QString ListModel::text(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0) return QString();
  const Row& r = rows_[static_cast<size_t>(row)];
  // Both branches are references, so nothing is copied. `r` must not be used after this line,
  // because asking the source may change the rows. The texts are read at once, while the reference
  // into the kept rows still holds.
  const std::vector<QString>& texts = r.source >= 0 ? sourceTexts(r.source) : r.texts;
  return static_cast<size_t>(column) < texts.size() ? texts[static_cast<size_t>(column)] : QString();
}

// Keeps answers so that painting does not ask the source again for each cell. The reference it
// returns is valid only until the kept rows change next.
const std::vector<QString>& ListModel::sourceTexts(int row) const {
  auto it = kept_.find(row);
  if (it != kept_.end()) return it->second;
  // The source may run any code, asking this list too: its answer is
  // complete before the kept rows change.
  std::vector<QString> texts = askSource(row);
  // When full, the whole store is dropped, which bounds memory without tracking which rows are
  // old. Rows in view are simply asked for again.
  if (kept_.size() >= kKeptSourceRows) kept_.clear();
  // A nested call during askSource may already have stored this row, so the newer answer replaces
  // it.
  return kept_.insert_or_assign(row, std::move(texts)).first->second;
}

// Cuts the answer to the columns: with 3 headers, an answer of 5 texts keeps the first 3. Without
// a source the row is empty.
std::vector<QString> ListModel::askSource(int row) const {
  std::vector<QString> texts;
  if (source_) {
    const std::vector<std::u16string> answer = source_(row);
    texts.reserve(std::min(answer.size(), headers_.size()));
    for (size_t c = 0; c < answer.size() && c < headers_.size(); ++c) texts.push_back(toQ(answer[c]));
  }
  return texts;
}

void ListModel::clearRows() {
  kept_.clear();
  // An empty list skips the reset, which would make the view start over for nothing.
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

// Changes where texts come from, not which rows exist. Kept answers of the old source are dropped
// and the view is told to repaint.
void ListModel::setSource(ListRowSource source) {
  source_ = std::move(source);
  kept_.clear();
  // The row test is needed because an empty model has no valid corner. The max keeps the column
  // from being -1 when there are none.
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, std::max(0, columnCount() - 1)));
}

// Replaces all rows, including those with their own texts, by rows that ask the source for numbers
// 0 to count - 1. A negative count gives none. The source is not asked here, only when a text is
// needed.
void ListModel::setSourceRows(int count) {
  beginResetModel();
  kept_.clear();
  rows_.clear();
  rows_.resize(static_cast<size_t>(std::max(0, count)));
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i].source = static_cast<int>(i);
  endResetModel();
}

ListView::ListView(QWidget* parent, Handle h) : QTableView(parent), handle(h), model_(new ListModel(this)) {
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setShowGrid(true);
  // The Tab key leaves the list for the next control instead of moving from cell to cell.
  setTabKeyNavigation(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  verticalHeader()->hide();
  // All rows share one fixed height, the font's height plus 4, so a long list is laid out without
  // measuring its rows.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Allows a column of width 0, which hides it.
  horizontalHeader()->setMinimumSectionSize(0);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Qt moves the sort arrow itself when a header is clicked. This puts back the one the program
  // set, so the arrow tells how the rows are really sorted.
  QObject::connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
                   [this](int, Qt::SortOrder) { showSortIndicator(); });
}

// No column and no order both mean no arrow, and are stored together as -1 and kSortNone. Asking
// for column 2 with kSortNone therefore leaves column -1, and column -1 with kSortDescending
// leaves kSortNone.
void ListView::setSortIndicator(int column, int order) {
  sortColumn_ = order == kSortNone ? -1 : column;
  sortOrder_ = sortColumn_ < 0 ? kSortNone : order;
  showSortIndicator();
}

void ListView::showSortIndicator() {
  QHeaderView* header = horizontalHeader();
  const Qt::SortOrder order = sortOrder_ == kSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder;
  // Nothing to do when the header already agrees.
  if (header->sortIndicatorSection() == sortColumn_ && header->sortIndicatorOrder() == order &&
      header->isSortIndicatorShown() == (sortColumn_ >= 0)) {
    return;
  }
  // Setting the indicator emits the signal that leads here, so the header is silenced to prevent a
  // nested call. The repaint is then requested by hand.
  const QSignalBlocker quiet(header);
  header->setSortIndicatorShown(sortColumn_ >= 0);
  header->setSortIndicator(sortColumn_, order);
  header->viewport()->update();
}

// ---- the controls' makers ----

namespace {

// What a maker gets: the control's entry (kind, handle, parent, id), the
// widget its control goes into, and the text and style asked for.
struct NewControl {
  Entry* entry;
  // Becomes the Qt parent of the control, which is therefore deleted along with it.
  QWidget* area;
  QString text;
  uint32_t style;
};

QWidget* makeButton(const NewControl& wanted) {
  auto* b = new QPushButton(wanted.text, wanted.area);
  // In a dialog Qt would otherwise let Enter press the button.
  b->setAutoDefault(false);
  b->setDefault(false);
  QObject::connect(b, &QPushButton::clicked, [h = wanted.entry->handle] {
    if (Entry* c = Registry::instance().find(h)) postCommand(c, kCommandClicked);
  });
  return b;
}

// A single-line edit, showing placeholders for a password edit.
QWidget* makeLineEdit(const NewControl& wanted) {
  auto* le = new QLineEdit(wanted.text, wanted.area);
  le->setFrame(wanted.style & kStyleBorder);
  le->setReadOnly(wanted.style & kStyleReadOnly);
  applyReadOnlyLook(le, wanted.style & kStyleReadOnly);
  // Masks only what is shown; windowText still answers the text as typed.
  if (wanted.entry->control == ControlKind::PasswordEdit) le->setEchoMode(QLineEdit::Password);
  return le;
}

QWidget* makeMultiLineEdit(const NewControl& wanted) {
  auto* te = new QPlainTextEdit(wanted.text, wanted.area);
  // A bar that is always there keeps the text's width, and so its line breaks, steady while the
  // text grows.
  te->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  te->setReadOnly(wanted.style & kStyleReadOnly);
  // Tab types a tab character here, so the keyboard does not leave the edit with it.
  te->setTabChangesFocus(false);
  return te;
}

QWidget* makeDropDownList(const NewControl& wanted) {
  auto* cb = new QComboBox(wanted.area);
  cb->setEditable(false);
  cb->setCurrentIndex(-1);
  // `activated` fires for the user's choices only, so comboSetCurSel posts no command.
  QObject::connect(cb, &QComboBox::activated, [h = wanted.entry->handle](int) {
    if (Entry* c = Registry::instance().find(h)) postCommand(c, kCommandSelectionChanged);
  });
  return cb;
}

QWidget* makeListView(const NewControl& wanted) {
  const Handle h = wanted.entry->handle;
  auto* lv = new ListView(wanted.area, h);
  QObject::connect(lv->horizontalHeader(), &QHeaderView::sectionClicked, [h](int section) {
    if (Entry* c = Registry::instance().find(h)) postNotify(c, kNotifyColumnClick, section);
  });
  // One item-changed notification waits in the queue at a time.
  QObject::connect(lv->selectionModel(), &QItemSelectionModel::selectionChanged, [h] {
    Entry* c = Registry::instance().find(h);
    // Selecting 500 rows one after another thus queues one message as long as the flag stays set.
    // It names no row (-1), so the receiver has to read the selection itself.
    if (!c || c->itemChangedQueued) return;
    c->itemChangedQueued = true;
    postNotify(c, kNotifyItemChanged, -1);
  });
  return lv;
}

QWidget* makeTabControl(const NewControl& wanted) {
  const Handle h = wanted.entry->handle;
  auto* tc = new TabControl(wanted.area, h);
  QObject::connect(tc->bar(), &QTabBar::currentChanged, [h, tc](int index) {
    // The signal tells only the new index, so the former one is remembered here. It is updated
    // before the quiet test, which keeps it right through changes made by the program.
    const int old = tc->lastIndex;
    tc->lastIndex = index;
    if (tc->quiet) return;
    Entry* c = Registry::instance().find(h);
    if (!c) return;
    // Going from tab 0 to tab 2 posts kNotifyTabSelChanging with 0, then kNotifyTabSelChange with
    // 2. The entry's committedTab is left alone here, so tabCurSel does not follow the click by
    // itself.
    postNotify(c, kNotifyTabSelChanging, old);
    postNotify(c, kNotifyTabSelChange, index);
  });
  return tc;
}

// A date picker that may be left empty. Empty, it holds its earliest date,
// which it shows as a blank; typing a digit or stepping starts from today,
// and the calendar opens on today's month. Delete, or Backspace over the
// whole text, empties it.
class OptionalDateEdit : public QDateEdit {
 public:
  explicit OptionalDateEdit(QWidget* parent) : QDateEdit(parent) {
    // Qt shows the special text in place of the minimum date, so the minimum has to be the empty
    // date. The text is one blank because an empty string would switch the feature off.
    setMinimumDate(emptyDate());
    setSpecialValueText(QStringLiteral(" "));
    setDate(emptyDate());
  }
  // Stands for no date, so this one day cannot be told from an empty picker.
  static QDate emptyDate() { return QDate(100, 1, 1); }
  bool isEmpty() const { return date() == emptyDate(); }
  void setEmpty() { setDate(emptyDate()); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool all = lineEdit()->selectedText() == lineEdit()->text();
    // Delete empties the picker whatever is selected. Backspace does so only over the whole text
    // or when already empty; otherwise it edits the current field as usual.
    if (event->key() == Qt::Key_Delete || (event->key() == Qt::Key_Backspace && (all || isEmpty()))) {
      setEmpty();
      selectAll();
      event->accept();
      return;
    }
    // Today is filled in before the key is handled, so the digit then overwrites the first field:
    // typing 3 starts a new first field and leaves the others as today's.
    if (isEmpty() && !event->text().isEmpty() && event->text().at(0).isDigit()) startFromToday();
    QDateEdit::keyPressEvent(event);
  }
  void stepBy(int steps) override {
    // The first step only brings up today's date, whatever its size or direction.
    if (isEmpty()) return startFromToday();
    QDateEdit::stepBy(steps);
  }
  StepEnabled stepEnabled() const override {
    // The empty date is the minimum, where Qt would disable stepping down, so both directions are
    // allowed explicitly.
    return isEmpty() ? StepEnabled(StepUpEnabled | StepDownEnabled) : QDateEdit::stepEnabled();
  }
  void mousePressEvent(QMouseEvent* event) override {
    // Handled first because this is what opens the calendar, which would otherwise start at the
    // empty date's year. Turning the page leaves the picker empty.
    QDateEdit::mousePressEvent(event);
    if (isEmpty() && calendarWidget()) {
      const QDate today = QDate::currentDate();
      calendarWidget()->setCurrentPage(today.year(), today.month());
    }
  }

 private:
  void startFromToday() {
    setDate(QDate::currentDate());
    // Selects the first field, whichever the date form begins with, so that typing replaces it.
    setSelectedSection(sectionAt(0));
  }
};

// Pickers start at the time they are made; they show its date or its time
// of day and keep the rest (see dateTimeGet). An optional date picker starts
// empty.
QWidget* makeDatePicker(const NewControl& wanted) {
  wanted.entry->pickerValue = localTimeNow();
  QDateEdit* d = nullptr;
  if (wanted.style & kStyleOptional) {
    d = new OptionalDateEdit(wanted.area);
  } else {
    d = new QDateEdit(toQDate(wanted.entry->pickerValue), wanted.area);
  }
  // Asked once for each picker; a form source set later does not change pickers that already
  // exist.
  d->setDisplayFormat(pickerDateFormat());
  d->setCalendarPopup(true);
  d->setFrame(true);
  return d;
}

QWidget* makeTimePicker(const NewControl& wanted) {
  // Stored first and then shown, so the edit and dateTimeGet start from the same moment.
  wanted.entry->pickerValue = localTimeNow();
  const SystemTime& now = wanted.entry->pickerValue;
  auto* t = new QTimeEdit(QTime(now.hour, now.minute, now.second), wanted.area);
  t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  t->setFrame(true);
  return t;
}

QWidget* makePage(const NewControl& wanted) {
  auto* page = new QWidget(wanted.area);
  // Paints the page's own background, so that whatever lies behind it does not show through.
  page->setAutoFillBackground(true);
  // Mouse moves are delivered even while no button is down.
  page->setMouseTracking(true);
  return page;
}

// The widget of the entry's kind, or null for a kind that does not exist.
QWidget* makeControl(const NewControl& wanted) {
  // Has no default label, so the compiler can point out a kind that was added without a maker.
  switch (wanted.entry->control) {
    case ControlKind::Button: return makeButton(wanted);
    case ControlKind::Edit:
    case ControlKind::PasswordEdit: return makeLineEdit(wanted);
    case ControlKind::MultiLineEdit: return makeMultiLineEdit(wanted);
    case ControlKind::DropDownList: return makeDropDownList(wanted);
    case ControlKind::ListView: return makeListView(wanted);
    case ControlKind::TabControl: return makeTabControl(wanted);
    case ControlKind::DatePicker: return makeDatePicker(wanted);
    case ControlKind::TimePicker: return makeTimePicker(wanted);
    case ControlKind::Page: return makePage(wanted);
  }
  return nullptr;  // a number that names no kind
}

// Ties the widget to its handle: its events become the handle's messages,
// and the handle is forgotten when the widget goes.
void registerControl(Entry* e, QWidget* w) {
  const Handle h = e->handle;
  // The entry was added without an object, because the maker needed its handle first.
  e->object = w;
  Registry::instance().watch(w, h);
  // Also covers a control that Qt deletes along with its parent. After destroyWindow this is the
  // second time the same handle is forgotten.
  QObject::connect(w, &QObject::destroyed, [h] { Registry::instance().forget(h); });
  w->installEventFilter(EventBridge::instance());
}

void placeControl(ControlKind kind, QWidget* w, const Rect& rect, uint32_t style) {
  int height = rect.height;
  if (kind == ControlKind::DropDownList) {
    // The rectangle includes the dropped-down list; the field itself keeps
    // its natural height at the top of it.
    height = w->sizeHint().height();
  }
  // Negative sizes become 0.
  w->setGeometry(rect.x, rect.y, std::max(0, rect.width), std::max(0, height));
  // Comes after the geometry so that the control appears in its place. It is needed at all because
  // Qt keeps a child added to a visible window hidden until told to show it.
  w->setVisible(!(style & kStyleHidden));
}

}  // namespace

}  // namespace detail

void setDateFormSource(std::function<std::string()> form) {
  // Uses the lock instead of onMain, since it may be called before the user interface has started.
  std::lock_guard<std::mutex> lock(detail::dateFormMutex);
  detail::dateFormSource() = std::move(form);
}

using namespace detail;

// ---- creation ----

Handle createTopLevelWindow(const Rect& outer, std::u16string_view title, WindowProc proc, Handle icon) {
  initializeGui();
  return onMain([&]() -> Handle {
    // The entry comes first because the window takes its handle in the constructor.
    Entry* e = Registry::instance().add(EntryType::TopLevel, nullptr);
    auto* w = new TopLevelWindow(e->handle);
    e->object = w;
    Registry::instance().watch(w, e->handle);
    QObject::connect(w, &QObject::destroyed, [h = e->handle] { Registry::instance().forget(h); });
    e->proc = proc;
    w->setWindowTitle(toQ(title));
    // A handle that names no icon is ignored, and the window is still made.
    if (Entry* i = Registry::instance().find(icon); i && i->type == EntryType::Icon) w->setWindowIcon(i->icon);
    // `outer` counts the title bar, while Qt sizes the widget without it, so kNonClientHeight is
    // taken off. At least one pixel is left each way. The window stays hidden until showWindow.
    w->resize(std::max(1, outer.width), std::max(1, outer.height - kNonClientHeight));
    w->move(outer.x, outer.y);
    return e->handle;
  });
}

Handle createControl(ControlKind kind, Handle parent, const Rect& rect, int32_t id, std::u16string_view text,
                     uint32_t style) {
  return onMain([&]() -> Handle {
    // A parent that can hold no children fails here, before an entry exists. The user interface
    // need not be started, since a parent exists only once it runs.
    QWidget* area = childArea(parent);
    if (!area) return kNoHandle;
    Entry* e = Registry::instance().add(EntryType::Control, nullptr);
    // These fields must be set before makeControl, whose makers read the kind and the handle.
    e->control = kind;
    e->parent = parent;
    e->id = id;
    QWidget* w = makeControl(NewControl{e, area, toQ(text), style});
    if (!w) {
      // Takes back the entry added above, so a failed call leaves no handle behind.
      Registry::instance().forget(e->handle);
      return kNoHandle;
    }
    registerControl(e, w);
    placeControl(kind, w, rect, style);
    return e->handle;
  });
}

void destroyWindow(Handle window) {
  onMain([&] {
    Entry* e = Registry::instance().find(window);
    if (!e) return;
    // Read before the entry is forgotten, since the pointer is reached through it.
    QWidget* w = e->widget();
    if (auto* top = dynamic_cast<TopLevelWindow*>(w)) {
      top->closing = true;
      // A menu bar is the caller's: detach it before the window goes.
      if (Entry* bar = Registry::instance().find(e->menuBar)) {
        if (QMenuBar* mb = qobject_cast<QMenuBar*>(bar->object.data())) {
          mb->hide();
          // Without a parent the bar is not deleted with the window, and its handle can be given
          // to another one.
          mb->setParent(nullptr);
        }
      }
    }
    // Forgotten before the delete, so handlers that run during destruction no longer find the
    // window. Its child controls are deleted by Qt, and their destroyed signals forget their
    // handles.
    Registry::instance().forget(window);
    delete w;
  });
}

bool isWindow(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    // Menus and icons have entries as well but are not windows.
    return e && (e->type == EntryType::TopLevel || e->type == EntryType::Control);
  });
}

Handle parentWindow(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    return e ? e->parent : kNoHandle;
  });
}

void setWindowOwner(Handle window, Handle owner) {
  onMain([&] {
    Entry* e = Registry::instance().find(window);
    // A window cannot own itself, and controls have no owner.
    if (!e || e->type != EntryType::TopLevel || owner == window) return;
    Entry* o = owner ? Registry::instance().find(owner) : nullptr;
    // An owner that is gone or is not a top-level window counts as none, and clears the present
    // owner. The Qt parent is not touched, so destroying the owner does not delete this window.
    QWidget* over = o && o->type == EntryType::TopLevel ? o->widget() : nullptr;
    e->owner = over ? owner : kNoHandle;
    QWidget* w = e->widget();
    if (!w) return;
    // The window system keeps a transient window above its parent.
    w->winId();
    if (over) over->winId();
    if (QWindow* native = w->windowHandle()) native->setTransientParent(over ? over->windowHandle() : nullptr);
  });
}

Handle windowOwner(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    return e ? e->owner : kNoHandle;
  });
}

Handle rootWindow(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    // Climbs from control to parent: a button on a page in a window ends at the window. A parent
    // that is gone, or a handle that is no window, gives kNoHandle.
    while (e && e->type == EntryType::Control) {
      Entry* p = Registry::instance().find(e->parent);
      if (!p) return kNoHandle;
      e = p;
    }
    return e && e->type == EntryType::TopLevel ? e->handle : kNoHandle;
  });
}

int32_t controlId(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    return e ? e->id : 0;
  });
}

// ---- text ----

namespace {

void setQText(Entry* e, const QString& text) {
  QWidget* w = e->widget();
  if (!w) return;
  if (e->type == EntryType::TopLevel) {
    w->setWindowTitle(text);
    return;
  }
  switch (e->control) {
    case ControlKind::Button: static_cast<QPushButton*>(w)->setText(text); break;
    case ControlKind::Edit:
    case ControlKind::PasswordEdit: static_cast<QLineEdit*>(w)->setText(text); break;
    case ControlKind::MultiLineEdit: static_cast<QPlainTextEdit*>(w)->setPlainText(text); break;
    case ControlKind::DropDownList: {
      auto* cb = static_cast<QComboBox*>(w);
      // A drop-down list shows only its items: a text selects the equal
      // item, any other text changes nothing.
      const int index = cb->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
      if (index >= 0) cb->setCurrentIndex(index);
      break;
    }
    // Lists, tab controls and pages keep the text as an unseen title, which qText reads back; for
    // a progress window, registered as a page, it is the real title. Pickers keep it too, but
    // qText answers their date or time instead.
    default: w->setWindowTitle(text); break;
  }
}

QString qText(Entry* e) {
  QWidget* w = e->widget();
  if (!w) return QString();
  if (e->type == EntryType::TopLevel) return w->windowTitle();
  switch (e->control) {
    case ControlKind::Button: return static_cast<QPushButton*>(w)->text();
    case ControlKind::Edit:
    case ControlKind::PasswordEdit: return static_cast<QLineEdit*>(w)->text();
    case ControlKind::MultiLineEdit: return static_cast<QPlainTextEdit*>(w)->toPlainText();
    case ControlKind::DropDownList: return static_cast<QComboBox*>(w)->currentText();
    case ControlKind::DatePicker:
      // An empty picker shows one blank; callers get an empty text instead.
      if (auto* optional = dynamic_cast<OptionalDateEdit*>(w); optional && optional->isEmpty()) return QString();
      return static_cast<QDateTimeEdit*>(w)->text();
    case ControlKind::TimePicker: return static_cast<QDateTimeEdit*>(w)->text();
    default: return w->windowTitle();
  }
}

}  // namespace

void setWindowText(Handle window, std::u16string_view text) {
  onMain([&] {
    if (Entry* e = Registry::instance().find(window)) setQText(e, toQ(text));
  });
}

std::u16string windowText(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    return e ? fromQ(qText(e)) : std::u16string();
  });
}

void setWindowTextBytes(Handle window, std::string_view bytes) {
  onMain([&] {
    if (Entry* e = Registry::instance().find(window)) {
      // The bytes are UTF-8 and need no terminating zero, as the length is passed along.
      // windowTextBytes answers in UTF-8 too, so valid text comes back unchanged.
      setQText(e, QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
  });
}

std::string windowTextBytes(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    return e ? qText(e).toStdString() : std::string();
  });
}

// ---- state and geometry ----

void enableWindow(Handle window, bool enabled) {
  onMain([&] {
    if (Entry* e = Registry::instance().find(window); e && e->widget()) e->widget()->setEnabled(enabled);
  });
}

bool isWindowEnabled(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    // Qt disables children along with their parent, so a control in a disabled window answers
    // false even if it was never disabled itself.
    return e && e->widget() && e->widget()->isEnabled();
  });
}

void showWindow(Handle window, bool show) {
  onMain([&] {
    Entry* e = Registry::instance().find(window);
    if (!e || !e->widget()) return;
    QWidget* w = e->widget();
    w->setVisible(show);
    // Only top-level windows come to the front and become active; a control just appears.
    if (show && e->type == EntryType::TopLevel) {
      bringToFront(w);
    }
  });
}

void restoreWindow(Handle window) {
  onMain([&] {
    Entry* e = Registry::instance().find(window);
    if (!e || !e->widget() || e->type != EntryType::TopLevel) return;
    QWidget* w = e->widget();
    // Clears the minimized state alone, so a maximized window comes back maximized.
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    bringToFront(w);
  });
}

bool isMinimized(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    return e && e->widget() && e->widget()->isMinimized();
  });
}

bool isWindowShown(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    // Asks for the window's own flag, whatever its parents do: a control on a hidden page is shown
    // but, for isWindowVisible, not visible.
    return e && e->widget() && !e->widget()->isHidden();
  });
}

bool isWindowVisible(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    return e && e->widget() && e->widget()->isVisible();
  });
}

void activateWindow(Handle window) {
  onMain([&] {
    Entry* e = Registry::instance().find(window);
    if (!e || !e->widget()) return;
    // A control's handle works too and activates the window it lies in.
    QWidget* w = e->widget()->window();
    bringToFront(w);
  });
}

bool isActiveWindow(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    // True for controls as well, when the window around them is the active one.
    return e && e->widget() && e->widget()->isActiveWindow();
  });
}

void moveWindow(Handle window, const Rect& rect) {
  onMain([&] {
    Entry* e = Registry::instance().find(window);
    if (!e || !e->widget()) return;
    QWidget* w = e->widget();
    if (e->type == EntryType::TopLevel) {
      // The same conversion from outer to inner size as in createTopLevelWindow.
      w->resize(std::max(1, rect.width), std::max(1, rect.height - kNonClientHeight));
      w->move(rect.x, rect.y);
      return;
    }
    int height = rect.height;
    // The height asked for covers the dropped-down list, so the field keeps its natural height, as
    // in placeControl.
    if (e->control == ControlKind::DropDownList) height = w->sizeHint().height();
    w->setGeometry(rect.x, rect.y, std::max(0, rect.width), std::max(0, height));
  });
}

Rect windowRect(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    if (!e || !e->widget()) return Rect{};
    QWidget* w = e->widget();
    if (e->type == EntryType::TopLevel) {
      const QRect f = w->frameGeometry();
      // The position includes the frame, but the height is the widget's plus kNonClientHeight, not
      // the frame's real one. A height given to moveWindow is thus read back unchanged whatever
      // frame the desktop draws, as long as the window keeps its size.
      return Rect{f.x(), f.y(), w->width(), w->height() + kNonClientHeight};
    }
    // Controls are answered in screen coordinates here; childRect gives them relative to the
    // parent.
    const QPoint p = w->mapToGlobal(QPoint(0, 0));
    return Rect{p.x(), p.y(), w->width(), w->height()};
  });
}

Rect clientRect(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    if (!e || !e->widget()) return Rect{};
    // For a top-level window this is the inner area, which setWindowMenu can change in size. The
    // origin is 0, 0.
    QWidget* w = e->type == EntryType::TopLevel ? static_cast<TopLevelWindow*>(e->widget())->client() : e->widget();
    return Rect{0, 0, w->width(), w->height()};
  });
}

Rect childRect(Handle window) {
  return onMain([&] {
    Entry* e = Registry::instance().find(window);
    if (!e || !e->widget()) return Rect{};
    const QRect g = e->widget()->geometry();
    return Rect{g.x(), g.y(), g.width(), g.height()};
  });
}

int fittingWidth(ControlKind kind, Handle control, std::u16string_view text) {
  return onMain([&] {
    Entry* e = controlEntry(control);
    // The control may be missing; the application's font and style then give the estimate, so a
    // width can be asked for before the control exists.
    QWidget* w = e ? e->widget() : nullptr;
    const QFont font = w ? w->font() : QApplication::font();
    const QFontMetrics metrics(font);
    const QString q = toQ(text);
    int width = metrics.horizontalAdvance(q);
    QStyle* style = w ? w->style() : QApplication::style();
    switch (kind) {
      case ControlKind::Button: {
        QStyleOptionButton option;
        if (w) option.initFrom(w);
        option.text = q;
        option.fontMetrics = metrics;
        const QSize content(width, metrics.height());
        // The style adds its own padding and frame, and may enforce a minimum width, so a short
        // text can give more than expected.
        width = style->sizeFromContents(QStyle::CT_PushButton, &option, content, w).width();
        break;
      }
      case ControlKind::Edit:
      case ControlKind::PasswordEdit:
        // The edit's text margins, its frame, and the cursor's room.
        width += 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w) + 4 + 2;
        break;
      // Room for the arrow, as wide as a scroll bar, and some margin: 50 with a scroll bar of 16
      // gives 82.
      case ControlKind::DropDownList: width += style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w) + 16; break;
      default: width += 8; break;
    }
    return width;
  });
}

void setReadOnly(Handle edit, bool readOnly) {
  onMain([&] {
    Entry* e = controlEntry(edit);
    if (!e || !e->widget()) return;
    // At most one of the two casts succeeds, as the edit kinds are different widgets.
    if (auto* le = qobject_cast<QLineEdit*>(e->widget())) le->setReadOnly(readOnly);
    if (auto* te = qobject_cast<QPlainTextEdit*>(e->widget())) te->setReadOnly(readOnly);
    applyReadOnlyLook(e->widget(), readOnly);
  });
}

bool isReadOnly(Handle edit) {
  return onMain([&] {
    Entry* e = controlEntry(edit);
    if (!e || !e->widget()) return false;
    if (auto* le = qobject_cast<QLineEdit*>(e->widget())) return le->isReadOnly();
    if (auto* te = qobject_cast<QPlainTextEdit*>(e->widget())) return te->isReadOnly();
    return false;
  });
}

void setFocus(Handle window) {
  onMain([&] {
    Entry* e = Registry::instance().find(window);
    // With this reason a line edit keeps its selection; arriving by the Tab key would select the
    // whole text.
    if (e && e->widget()) e->widget()->setFocus(Qt::OtherFocusReason);
  });
}

Handle focusedWindow() {
  return onMain([]() -> Handle {
    QWidget* w = QApplication::focusWidget();
    if (!w) {
      // An inactive window still remembers which of its controls has the focus.
      if (QWidget* active = QApplication::activeWindow()) w = active->focusWidget();
    }
    // The focus can sit on an inner widget that has no handle, so the search climbs to the nearest
    // one that has.
    for (; w; w = w->parentWidget()) {
      if (Handle h = Registry::instance().handleOf(w)) return h;
    }
    return kNoHandle;
  });
}

void setToolTip(Handle control, std::u16string_view text) {
  onMain([&] {
    if (Entry* e = controlEntry(control); e && e->widget()) e->widget()->setToolTip(toQ(text));
  });
}

std::u16string toolTip(Handle control) {
  return onMain([&] {
    Entry* e = controlEntry(control);
    return e && e->widget() ? fromQ(e->widget()->toolTip()) : std::u16string();
  });
}

// ---- drop-down lists ----

int comboAddString(Handle combo, std::u16string_view text) {
  return onMain([&] {
    auto* cb = widgetOf<QComboBox>(combo, ControlKind::DropDownList);
    if (!cb) return -1;
    // Qt selects the first item added to an empty list, so the state before is kept for the test
    // below.
    const int keep = cb->currentIndex();
    cb->addItem(toQ(text));
    // A native list keeps "no selection" when an item is appended.
    if (keep < 0) cb->setCurrentIndex(-1);
    return cb->count() - 1;
  });
}

bool comboDeleteString(Handle combo, int index) {
  return onMain([&] {
    auto* cb = widgetOf<QComboBox>(combo, ControlKind::DropDownList);
    if (!cb || index < 0 || index >= cb->count()) return false;
    cb->removeItem(index);
    return true;
  });
}

int comboCount(Handle combo) {
  return onMain([&] {
    auto* cb = widgetOf<QComboBox>(combo, ControlKind::DropDownList);
    return cb ? cb->count() : 0;
  });
}

std::u16string comboItemText(Handle combo, int index) {
  return onMain([&] {
    auto* cb = widgetOf<QComboBox>(combo, ControlKind::DropDownList);
    // An index out of range gives an empty text.
    return cb ? fromQ(cb->itemText(index)) : std::u16string();
  });
}

int comboCurSel(Handle combo) {
  return onMain([&] {
    auto* cb = widgetOf<QComboBox>(combo, ControlKind::DropDownList);
    return cb ? cb->currentIndex() : -1;
  });
}

void comboSetCurSel(Handle combo, int index) {
  onMain([&] {
    auto* cb = widgetOf<QComboBox>(combo, ControlKind::DropDownList);
    if (!cb) return;
    // An index out of range clears the selection. No command is posted, since the control reports
    // only the user's choices.
    cb->setCurrentIndex(index >= 0 && index < cb->count() ? index : -1);
  });
}

// ---- report lists ----

int listInsertColumn(Handle list, int index, int width, std::u16string_view title) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    if (!lv) return -1;
    const int i = lv->listModel()->insertColumnAt(index, toQ(title));
    // Uses the index really taken, as insertColumnAt may have moved it to the end. The header
    // already knows the new column from the model's signals.
    if (i >= 0) lv->horizontalHeader()->resizeSection(i, std::max(0, width));
    return i;
  });
}

bool listSetColumnWidth(Handle list, int column, int width) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    if (!lv || column < 0 || column >= lv->listModel()->columnCount()) return false;
    lv->horizontalHeader()->resizeSection(column, std::max(0, width));
    return true;
  });
}

int listColumnWidth(Handle list, int column) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    if (!lv || column < 0 || column >= lv->listModel()->columnCount()) return 0;
    return lv->horizontalHeader()->sectionSize(column);
  });
}

int listColumnCount(Handle list) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    return lv ? lv->listModel()->columnCount() : 0;
  });
}

std::u16string listColumnTitle(Handle list, int column) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    // The model tests the column itself and answers an empty value for a bad one.
    return lv ? fromQ(lv->listModel()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString())
              : std::u16string();
  });
}

int listInsertItem(Handle list, int index, const std::vector<std::u16string>& texts) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    // A list without columns could show nothing of the row, so the insertion fails.
    if (!lv || lv->listModel()->columnCount() == 0) return -1;
    std::vector<QString> row;
    row.reserve(texts.size());
    for (const auto& t : texts) row.push_back(toQ(t));
    return lv->listModel()->insertRowAt(index, std::move(row));
  });
}

bool listSetItemText(Handle list, int item, int column, std::u16string_view text) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    return lv && lv->listModel()->setText(item, column, toQ(text));
  });
}

std::u16string listItemText(Handle list, int item, int column) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    return lv ? fromQ(lv->listModel()->text(item, column)) : std::u16string();
  });
}

void listSetRowSource(Handle list, ListRowSource source) {
  onMain([&] {
    // Creates no rows; listSetSourceRows makes those that ask this source.
    if (auto* lv = widgetOf<ListView>(list, ControlKind::ListView)) lv->listModel()->setSource(std::move(source));
  });
}

bool listSetSourceRows(Handle list, int count) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    if (!lv) return false;
    lv->listModel()->setSourceRows(count);
    return true;
  });
}

bool listDeleteAllItems(Handle list) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    if (!lv) return false;
    lv->listModel()->clearRows();
    return true;
  });
}

int listItemCount(Handle list) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    return lv ? lv->listModel()->rowCount() : 0;
  });
}

int listNextSelected(Handle list, int start) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    if (!lv) return -1;
    int best = -1;
    // Ranges come in no particular order, so the smallest selected row after `start` is searched
    // across all of them. With rows 2 to 4 and 7 to 9 selected, start 3 gives 4, start 4 gives 7
    // and start 9 gives -1. Start with -1 to find the first.
    for (const QItemSelectionRange& r : lv->selectionModel()->selection()) {
      int candidate = std::max(r.top(), start + 1);
      if (candidate <= r.bottom() && (best < 0 || candidate < best)) best = candidate;
    }
    return best;
  });
}

bool listIsSelected(Handle list, int item) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    return lv && item >= 0 && lv->selectionModel()->isRowSelected(item, QModelIndex());
  });
}

bool listSetItemState(Handle list, int item, bool selected, bool focused) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    if (!lv) return false;
    ListModel* model = lv->listModel();
    QItemSelectionModel* sel = lv->selectionModel();
    const int rows = model->rowCount();
    const int columns = model->columnCount();
    // Without columns there is no cell through which a row could be selected.
    if (columns == 0) return false;
    // A negative item stands for all rows. They are selected as one range, so the selection
    // changes once and not once for each row.
    if (item < 0) {
      if (selected) {
        if (rows > 0) {
          sel->select(QItemSelection(model->index(0, 0), model->index(rows - 1, columns - 1)),
                      QItemSelectionModel::Select);
        }
      } else {
        sel->clearSelection();
      }
      return true;
    }
    if (item >= rows) return false;
    const QModelIndex index = model->index(item, 0);
    // The Rows flag extends the change from the first cell to the whole row. Other rows keep their
    // state, because nothing is cleared first.
    sel->select(index,
                (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
    if (focused) {
      // Becoming the current row does not scroll the list.
      const int v = lv->verticalScrollBar()->value();
      const int h = lv->horizontalScrollBar()->value();
      // NoUpdate moves the focus without touching the selection made above. The view scrolls to
      // the new current row, which is why both positions are put back.
      sel->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
      lv->verticalScrollBar()->setValue(v);
      lv->horizontalScrollBar()->setValue(h);
    }
    return true;
  });
}

bool listEnsureVisible(Handle list, int item) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    if (!lv || item < 0 || item >= lv->listModel()->rowCount() || lv->listModel()->columnCount() == 0) {
      return false;
    }
    lv->scrollTo(lv->listModel()->index(item, 0), QAbstractItemView::EnsureVisible);
    return true;
  });
}

int listTopIndex(Handle list) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    if (!lv) return 0;
    // The row at the top edge of the visible area, or -1 when the list is empty, which becomes 0.
    const int row = lv->rowAt(0);
    return row < 0 ? 0 : row;
  });
}

void listSetSortIndicator(Handle list, int column, int order) {
  onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    if (!lv) return;
    // A column that does not exist removes the arrow instead of failing.
    const bool valid = column >= 0 && column < lv->listModel()->columnCount();
    lv->setSortIndicator(valid ? column : -1, valid ? order : kSortNone);
  });
}

int listSortIndicator(Handle list, int* column) {
  return onMain([&] {
    auto* lv = widgetOf<ListView>(list, ControlKind::ListView);
    // `column` may be null when only the order is wanted. It is written for a bad handle too, as
    // -1.
    if (column) *column = lv ? lv->sortColumn() : -1;
    return lv ? lv->sortOrder() : kSortNone;
  });
}

// ---- tab controls ----

int tabInsertItem(Handle tab, int index, std::u16string_view text) {
  return onMain([&] {
    Entry* e = controlEntry(tab, ControlKind::TabControl);
    auto* tc = e ? static_cast<TabControl*>(e->widget()) : nullptr;
    if (!tc) return -1;
    // Qt selects the first tab by itself, and inserting before the current one shifts its index.
    // Both would otherwise post notifications as if the user had clicked.
    tc->quiet = true;
    const int i = tc->bar()->insertTab(index, toQ(text));
    tc->quiet = false;
    // The first tab becomes the committed one, since Qt has just selected it.
    if (e->committedTab < 0) e->committedTab = tc->bar()->currentIndex();
    return i;
  });
}

int tabCount(Handle tab) {
  return onMain([&] {
    auto* tc = widgetOf<TabControl>(tab, ControlKind::TabControl);
    return tc ? tc->bar()->count() : 0;
  });
}

int tabCurSel(Handle tab) {
  return onMain([&] {
    Entry* e = controlEntry(tab, ControlKind::TabControl);
    // Answers the committed tab, not the one the bar shows: after a click the bar has already
    // moved while the notifications may still wait in the queue.
    return e ? e->committedTab : -1;
  });
}

void tabSetCurSel(Handle tab, int index) {
  onMain([&] {
    Entry* e = controlEntry(tab, ControlKind::TabControl);
    auto* tc = e ? static_cast<TabControl*>(e->widget()) : nullptr;
    if (!tc || index < 0 || index >= tc->bar()->count()) return;
    // A change made by the program posts no notifications and is committed at once. An index out
    // of range has changed nothing.
    tc->quiet = true;
    tc->bar()->setCurrentIndex(index);
    tc->quiet = false;
    e->committedTab = index;
  });
}

std::u16string tabItemText(Handle tab, int index) {
  return onMain([&] {
    auto* tc = widgetOf<TabControl>(tab, ControlKind::TabControl);
    return tc ? fromQ(tc->bar()->tabText(index)) : std::u16string();
  });
}

Rect tabPageRect(Handle tab) {
  return onMain([&] {
    auto* tc = widgetOf<TabControl>(tab, ControlKind::TabControl);
    if (!tc) return Rect{};
    // Leaves one pixel of frame at the left and top and three at the right and bottom: a control
    // 400 wide gives x 1 and width 396, ending at 397. A control too small for a page gives a size
    // of 0.
    return Rect{1, kTabBarHeight + 1, std::max(0, tc->width() - 4), std::max(0, tc->height() - kTabBarHeight - 4)};
  });
}

// ---- date and time pickers ----

bool dateTimeGet(Handle picker, SystemTime* time) {
  return onMain([&] {
    Entry* e = controlEntry(picker);
    if (!e || !e->widget() || (e->control != ControlKind::DatePicker && e->control != ControlKind::TimePicker)) {
      return false;
    }
    auto* dt = static_cast<QDateTimeEdit*>(e->widget());
    // Starts from the value last set, so the part the picker does not show survives: a date picker
    // returns its new date with the old time of day. `time` must not be null, and is left alone on
    // failure.
    SystemTime t = e->pickerValue;
    if (e->control == ControlKind::DatePicker) {
      const QDate d = dt->date();
      t.year = static_cast<uint16_t>(d.year());
      t.month = static_cast<uint16_t>(d.month());
      t.day = static_cast<uint16_t>(d.day());
      // Qt counts Monday as 1 up to Sunday as 7, while SystemTime has Sunday as 0: 7 % 7 = 0, and
      // Saturday stays 6.
      t.dayOfWeek = static_cast<uint16_t>(d.dayOfWeek() % 7);
    } else {
      const QTime q = dt->time();
      t.hour = static_cast<uint16_t>(q.hour());
      t.minute = static_cast<uint16_t>(q.minute());
      t.second = static_cast<uint16_t>(q.second());
    }
    *time = t;
    return true;
  });
}

void dateTimeSet(Handle picker, const SystemTime& time) {
  onMain([&] {
    Entry* e = controlEntry(picker);
    if (!e || !e->widget() || (e->control != ControlKind::DatePicker && e->control != ControlKind::TimePicker)) {
      return;
    }
    auto* dt = static_cast<QDateTimeEdit*>(e->widget());
    if (e->control == ControlKind::DatePicker) {
      const QDate d = toQDate(time);
      // An impossible date, such as 30 February, changes neither the picker nor the stored value;
      // a bad time is treated the same way below.
      if (!d.isValid()) return;
      dt->setDate(d);
    } else {
      const QTime q(time.hour, time.minute, time.second);
      if (!q.isValid()) return;
      dt->setTime(q);
    }
    // Keeps the whole value, including the part not shown, for dateTimeGet.
    e->pickerValue = time;
  });
}

bool dateTimeIsEmpty(Handle picker) {
  return onMain([&] {
    Entry* e = controlEntry(picker);
    // The cast fails for a date picker made without kStyleOptional, which is therefore never
    // empty.
    auto* optional = e && e->control == ControlKind::DatePicker ? dynamic_cast<OptionalDateEdit*>(e->widget()) : nullptr;
    return optional && optional->isEmpty();
  });
}

void dateTimeSetEmpty(Handle picker) {
  onMain([&] {
    Entry* e = controlEntry(picker);
    auto* optional = e && e->control == ControlKind::DatePicker ? dynamic_cast<OptionalDateEdit*>(e->widget()) : nullptr;
    // Other pickers ignore the call. The stored value stays, so the time of day is still there
    // when a date is chosen again.
    if (optional) optional->setEmpty();
  });
}

}  // namespace oak::platform
