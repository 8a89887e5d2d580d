/*
 * Runs the report designer's main window: a page canvas of movable elements, the menus and tool
 * bar that edit them, and a PDF preview. The document is the master and the scene's items mirror
 * it by index. An edit copies document_, alters the copy and passes it to change(), which pushes
 * an undo step; the push itself runs applyStep, which updates document_ and then the items. A
 * mouse drag goes the other way: the item moves first, and commitItemGeometry reads its geometry
 * back into such a step. Both ways end in afterChange, which restores the selection, updates the
 * title and starts the preview timer.
 */
#include "tools/report-designer/DesignerWindow.h"

#include <poppler-qt6.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QSaveFile>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyleOptionGraphicsItem>
#include <QTimer>
#include <QToolBar>
#include <QUndoCommand>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "report/OxReport.h"
#include "workspace/OxLocalization.h"
#include "tools/report-designer/ElementItem.h"

namespace oak::designer {

namespace {

// The page in layout units: 800 across, as high as the report's page.
constexpr double kPageWidth = OxLayout::kPageWidth;
// The height is scaled by the same factor as the width, so the canvas keeps the proportions of the
// printed page.
constexpr double kPageHeight = OxLayout::kPageWidth * OxReport::kPageHeightPoints / OxReport::kPageWidthPoints;
// Layout units per point of the printed page.
constexpr double kUnitsPerPoint = OxLayout::kPageWidth / OxReport::kPageWidthPoints;
// The first baseline lies 10 points below an element's position.
constexpr double kBaseline = 10 * kUnitsPerPoint;
// The box of an element that has no width or height of its own.
constexpr int kDefaultWidth = 200;
constexpr int kDefaultHeight = 20;
// How near the lower right corner a press starts resizing, in layout units.
constexpr double kHandle = 8;
// Width of the preview's page image in pixels.
constexpr int kPreviewWidth = 420;

// A missing, zero or negative size counts as the default: width 0 is drawn, aligned and compared
// as 200. Geometry code has to go through these two helpers, or the document and the boxes on the
// page would disagree.
int widthOf(const OxLayoutElement& e) { return e.width && *e.width > 0 ? *e.width : kDefaultWidth; }
int heightOf(const OxLayoutElement& e) { return e.height && *e.height > 0 ? *e.height : kDefaultHeight; }

// Document strings hold UTF-8 and Qt strings UTF-16; these two convert at the border between them.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

// The designer's words come from the program's string tables, in the
// language the application shows.
QString localized(const char* key) { return qs(std::string(OxLocalizedString(key)->view())); }
QString localizedWith(const char* key, std::initializer_list<std::string_view> values) {
  return qs(std::string(OxLocalizedStringWith(key, values)->view()));
}

// The Qt families of the report font files, loaded from "fonts/" once:
// [family][0] the regular file's, [family][1] the bold file's. Empty where
// a file is missing.
const QString& fontFamily(int family, bool bold) {
  // Loaded on the first call and not at program start, because the font database needs the
  // application object to exist.
  static QString families[4][2];
  static bool loaded = false;
  if (!loaded) {
    // Set before the loading, so a missing font file is not tried again at the next paint.
    loaded = true;
    // Files come in pairs, regular then bold: file 5 goes to families[2][1], the bold face of the
    // third family.
    for (int i = 0; i < 8; ++i) {
      const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(OxReport::kFontFiles[i]));
      const QStringList names = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
      if (!names.isEmpty()) families[i / 2][i % 2] = names.first();
    }
  }
  // An index outside the table takes the nearest family instead of reading past the array.
  return families[std::clamp(family, 0, 3)][bold ? 1 : 0];
}

// Answers -1 both for no family and for a name that is not in the table. font() then takes family
// 0, and selectionChanged adds 1 to reach the combo box's default entry.
int familyIndex(const std::optional<std::string>& family) {
  if (!family) return -1;
  for (int i = 0; i < 4; ++i)
    if (*family == OxLayout::kFamilies[i]) return i;
  return -1;
}

}  // namespace

// ---- the page's elements ------------------------------------------------------------

ElementItem::ElementItem(DesignerWindow* window, int index) : window_(window), index_(index) {
  // Without ItemSendsGeometryChanges Qt does not report position changes to itemChange, and drags
  // would no longer snap.
  setFlags(ItemIsSelectable | ItemIsMovable | ItemSendsGeometryChanges);
  setAcceptHoverEvents(true);
}

// Looked up afresh at each call, since the document's vector may have been replaced in between; do
// not keep the reference across a change. The index is valid as long as items_ matches the
// document, which syncScene restores after elements come or go.
const OxLayoutElement& ElementItem::element() const {
  return window_->document().elements[static_cast<size_t>(index_)];
}

void ElementItem::refresh(bool unknown) {
  const OxLayoutElement& e = element();
  // A tool tip costs an entry of its own: only unknown fields carry one.
  if (unknown || unknown_) setToolTip(unknown ? localizedWith("dsg_nofield", {e.text}) : QString());
  unknown_ = unknown;
  // showElement calls this with syncing_ set, so itemChange lets a stored position that is off the
  // grid stand. A missing coordinate counts as 0.
  setPos(e.posx.value_or(0), e.posy.value_or(0));
  setRect(0, 0, widthOf(e), heightOf(e));
  update();
}

QString ElementItem::displayText() const {
  const OxLayoutElement& e = element();
  return e.isField ? "[" + qs(e.text) + "]" : qs(e.text);
}

// Sizes are given in points and turned into layout units, so the text grows and shrinks with the
// page when zooming. An absent or non-positive size takes the report's default, and sizes above
// 600 are held at 600.
QFont ElementItem::font() const {
  const OxLayoutElement& e = element();
  const int family = familyIndex(e.fontfamily);
  QFont f(fontFamily(family < 0 ? 0 : family, e.isField));
  const int size = e.fontsize && *e.fontsize > 0 ? std::min(*e.fontsize, 600) : OxReport::kDefaultFontSize;
  // Qt accepts only pixel sizes above 0, hence the lower bound of 1.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size * kUnitsPerPoint))));
  f.setBold(e.isField);
  return f;
}

QVariant ElementItem::itemChange(GraphicsItemChange change, const QVariant& value) {
  // The value returned here replaces the position Qt is about to set, so a dragged item jumps from
  // grid point to grid point. Positions that come from the document are left alone.
  if (change == ItemPositionChange && !window_->isSyncing() && window_->snapping())
    return window_->snapped(value.toPointF());
  return QGraphicsRectItem::itemChange(change, value);
}

void ElementItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  const QRectF r = rect();
  const bool isField = element().isField;
  // Red marks a field the sheet does not declare, blue another field, grey a label.
  const QColor frame = unknown_ ? QColor(200, 30, 30) : isField ? QColor(40, 90, 200) : QColor(110, 110, 110);
  painter->setBrush(isSelected() ? QColor(255, 244, 200, 160) : QColor(255, 255, 255, 120));
  QPen pen(frame, isSelected() ? 2 : 1, isField ? Qt::DashLine : Qt::SolidLine);
  // A cosmetic pen keeps its width in screen pixels at any zoom.
  pen.setCosmetic(true);
  painter->setPen(pen);
  painter->drawRect(r);
  // The text as the report places it: first baseline 10 points below the
  // top, wrapped inside the box.
  painter->setFont(font());
  painter->setPen(unknown_ ? frame : Qt::black);
  const QFontMetricsF metrics(painter->font());
  // Qt puts the first baseline one ascent below the rectangle's top, so the rectangle starts at
  // kBaseline minus the ascent. It is at least one line high, so a box lower than its text still
  // shows the first line.
  painter->drawText(QRectF(0, kBaseline - metrics.ascent(), r.width(), std::max(r.height(), metrics.height())),
                    Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, displayText());
  // The filled square marks where to grab for resizing; nearCorner accepts presses in a somewhat
  // larger area around the corner.
  if (isSelected()) {
    painter->setBrush(frame);
    painter->setPen(Qt::NoPen);
    painter->drawRect(QRectF(r.right() - 5, r.bottom() - 5, 5, 5));
  }
}

void ElementItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event) {
  // Uses the same test as mousePressEvent, so the cursor shows what a press at this spot would
  // start.
  setCursor(nearCorner(event->pos()) ? Qt::SizeFDiagCursor : Qt::SizeAllCursor);
}

void ElementItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  // A press on the corner is kept from the base class, which would otherwise begin a move. The
  // base class would also have selected the item, so that is done here.
  if (event->button() == Qt::LeftButton && nearCorner(event->pos())) {
    resizing_ = true;
    // An item that is already selected leaves the selection as it is, so resizing one of several
    // selected items does not drop the others.
    if (!isSelected()) {
      scene()->clearSelection();
      setSelected(true);
    }
    // Accepting the press makes this item receive the moves and the release that follow.
    event->accept();
    return;
  }
  QGraphicsRectItem::mousePressEvent(event);
}

void ElementItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  if (!resizing_) return QGraphicsRectItem::mouseMoveEvent(event);
  // The event's position is relative to the item's top left corner, so the corner's coordinates
  // are also the new width and height.
  QPointF corner = event->pos();
  // The grid belongs to the page, so the corner is moved to page coordinates for snapping and
  // back. With a grid of 10, an item at x 13 dragged to width 50 has its edge at 63, which snaps
  // to 60 and gives width 47.
  if (window_->snapping()) corner = window_->snapped(corner + pos()) - pos();
  // Only the drawn box changes during the drag; the document follows when the button is released.
  // The minimum of 5 keeps the box from vanishing or turning inside out.
  setRect(0, 0, std::max(5.0, std::round(corner.x())), std::max(5.0, std::round(corner.y())));
}

void ElementItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  if (!resizing_) return QGraphicsRectItem::mouseReleaseEvent(event);
  // Nothing is stored here: the scene's release handler runs next and commits the new size.
  resizing_ = false;
  event->accept();
}

void ElementItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
  // The editText action works on exactly one selected element, so this item is made the only one
  // before triggering it.
  scene()->clearSelection();
  setSelected(true);
  event->accept();
  window_->action("editText")->trigger();
}

// Takes item coordinates, where the box starts at 0,0. The distance is in layout units, so the
// handle covers fewer screen pixels when zoomed out.
bool ElementItem::nearCorner(QPointF p) const {
  const QPointF c = rect().bottomRight();
  return std::abs(p.x() - c.x()) <= kHandle && std::abs(p.y() - c.y()) <= kHandle;
}

// The page: white on grey, with the grid while snapping. A mouse release
// ends a move or a resize, which becomes one step of the document.
class PageScene : public QGraphicsScene {
 public:
  explicit PageScene(DesignerWindow* window) : QGraphicsScene(window), window_(window) {
    // A margin of 20 units surrounds the page. Fixing the rectangle also keeps the scrollable area
    // from growing when an item is dragged off the page.
    setSceneRect(-20, -20, kPageWidth + 40, kPageHeight + 40);
  }

 protected:
  void drawBackground(QPainter* painter, const QRectF& exposed) override {
    painter->fillRect(exposed, QColor(150, 150, 150));
    const QRectF page(0, 0, kPageWidth, kPageHeight);
    painter->fillRect(page, Qt::white);
    if (!window_->snapping()) return;
    // Pen width 0 draws hairlines, one pixel wide at any zoom.
    painter->setPen(QPen(QColor(215, 215, 230), 0));
    const QRectF area = exposed.intersected(page);
    // The lines are drawn at every second snap position, so items can also rest halfway between
    // two lines.
    const int step = DesignerWindow::kGrid * 2;
    // Starts at the first multiple of the step inside the exposed part, so the lines meet
    // whichever part is repainted. With a step of 20 and a left edge of 33 the first line is at
    // 40.
    for (double x = std::ceil(area.left() / step) * step; x <= area.right(); x += step)
      painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    for (double y = std::ceil(area.top() / step) * step; y <= area.bottom(); y += step)
      painter->drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
  }

  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override {
    // The base class goes first, so the items have finished their move or resize before their
    // geometry is read. A plain click or a rubber band gets here too; change() drops it when
    // nothing differs.
    QGraphicsScene::mouseReleaseEvent(event);
    window_->commitItemGeometry(localized("dsg_u_move"));
  }

 private:
  DesignerWindow* window_;
};

// The page's view: arrow keys move the selection (with Shift they resize
// it) instead of scrolling.
class PageView : public QGraphicsView {
 public:
  PageView(QGraphicsScene* scene, DesignerWindow* window) : QGraphicsView(scene, window), window_(window) {
    setObjectName("page");
    setDragMode(RubberBandDrag);
    setRenderHint(QPainter::Antialiasing);
    setRenderHint(QPainter::TextAntialiasing);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // With nothing selected the arrow keys keep their usual work of scrolling the page.
    if (scene()->selectedItems().isEmpty()) return QGraphicsView::keyPressEvent(event);
    switch (event->key()) {
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Up:
      case Qt::Key_Down: QApplication::sendEvent(window_, event); return;
      default: QGraphicsView::keyPressEvent(event);
    }
  }

 private:
  DesignerWindow* window_;
};

// One step of the undo stack: what it changed, and the selection before
// and after it.
class DocumentCommand : public QUndoCommand {
 public:
  // Holds the difference between two documents, not the documents, so a long undo history stays
  // small.
  DocumentCommand(DesignerWindow* window, LayoutStep step, std::vector<int> selectedBefore,
                  std::vector<int> selectedAfter, const QString& text)
      : QUndoCommand(text),
        window_(window),
        step_(std::move(step)),
        selectedBefore_(std::move(selectedBefore)),
        selectedAfter_(std::move(selectedAfter)) {}

  // QUndoStack::push calls redo at once, so this is also how an edit is applied the first time.
  void redo() override { window_->applyStep(step_, true, selectedAfter_); }
  void undo() override { window_->applyStep(step_, false, selectedBefore_); }
  const LayoutStep& step() const { return step_; }

 private:
  DesignerWindow* window_;
  LayoutStep step_;
  std::vector<int> selectedBefore_, selectedAfter_;
};

// ---- the steps ----------------------------------------------------------------------

LayoutStep LayoutStep::between(const std::vector<OxLayoutElement>& before, const std::vector<OxLayoutElement>& after) {
  // Indexes in `removed` count in the old list and those in `inserted` in the new one, both
  // ascending; apply() relies on this. With equal lengths, [A,B,C] to [A,X,C] gives removed (1,B)
  // and inserted (1,X).
  LayoutStep step;
  const size_t n = before.size(), m = after.size();
  if (n == m) {
    for (size_t i = 0; i < n; ++i) {
      if (before[i] == after[i]) continue;
      step.removed.emplace_back(i, before[i]);
      step.inserted.emplace_back(i, after[i]);
    }
    return step;
  }
  size_t head = 0;
  while (head < n && head < m && before[head] == after[head]) ++head;
  // The common end is counted only in what the common beginning left over, so no element is
  // counted twice: for [A,A] to [A] the head is 1 and the tail 0.
  size_t tail = 0;
  while (tail < n - head && tail < m - head && before[n - 1 - tail] == after[m - 1 - tail]) ++tail;
  // Between the common beginning and end: when the shorter side is what is
  // left of the longer one after taking some elements out, only those are
  // kept; otherwise both sides whole.
  const bool deletion = m < n;
  const std::vector<OxLayoutElement>& longer = deletion ? before : after;
  const std::vector<OxLayoutElement>& shorter = deletion ? after : before;
  const size_t longEnd = longer.size() - tail, shortEnd = shorter.size() - tail;
  Entries& extra = deletion ? step.removed : step.inserted;
  // Walks the longer middle part and matches the shorter one in order; what finds no partner is
  // extra. For [A,B,C,D] to [A,C] the head is 1, C is matched, and (1,B) and (3,D) are recorded as
  // removed.
  size_t j = head;
  for (size_t i = head; i < longEnd; ++i) {
    if (j < shortEnd && longer[i] == shorter[j]) {
      ++j;
    } else {
      extra.emplace_back(i, longer[i]);
    }
  }
  // Reaching shortEnd means the shorter part was matched whole. Otherwise, as in [A,B,C] to [X,B],
  // elements were replaced as well, and the extras found so far would not describe the step.
  if (j == shortEnd) return step;
  step.removed.clear();
  step.inserted.clear();
  for (size_t i = head; i < n - tail; ++i) step.removed.emplace_back(i, before[i]);
  for (size_t i = head; i < m - tail; ++i) step.inserted.emplace_back(i, after[i]);
  return step;
}

// Tells applyStep that no element changes its index, so the items can stay. An empty step counts
// as in place too.
bool LayoutStep::inPlace() const {
  if (removed.size() != inserted.size()) return false;
  for (size_t k = 0; k < removed.size(); ++k)
    if (removed[k].first != inserted[k].first) return false;
  return true;
}

// Works in both directions: redo passes removed and inserted, undo passes them swapped. `out`
// counts only by its indexes; its elements are not compared with those present. Both lists must be
// ascending.
void LayoutStep::apply(std::vector<OxLayoutElement>& elements, const Entries& out, const Entries& in) {
  bool inPlace = out.size() == in.size();
  for (size_t k = 0; inPlace && k < out.size(); ++k) inPlace = out[k].first == in[k].first;
  if (inPlace) {
    for (const auto& [index, element] : in)
      if (index < elements.size()) elements[index] = element;
    return;
  }
  // The elements that stay, in order, with `in` placed at its indexes.
  std::vector<OxLayoutElement> result;
  // The subtraction is unsigned, so it is limited to the number of elements there are.
  result.reserve(elements.size() + in.size() - std::min(out.size(), elements.size()));
  size_t o = 0, k = 0;
  // The indexes of `in` are places in the finished list, so an entry is due once the result has
  // grown to its index. Putting (1,B) and (3,D) into [A,C] places A, then B, then C, then D.
  auto placeDue = [&] {
    while (k < in.size() && in[k].first <= result.size()) result.push_back(in[k++].second);
  };
  for (size_t i = 0; i < elements.size(); ++i) {
    // `o` moves on only at a match, which is why `out` must be ascending. A dropped element adds
    // nothing to the result, so entries due at its place still go there.
    if (o < out.size() && out[o].first == i) {
      ++o;
      continue;
    }
    placeDue();
    result.push_back(std::move(elements[i]));
  }
  // Entries that belong right at the end are placed now; the loop after it appends any whose index
  // lies beyond the end, so none is lost.
  placeDue();
  while (k < in.size()) result.push_back(in[k++].second);
  elements = std::move(result);
}

// ---- the window ---------------------------------------------------------------------

DesignerWindow::DesignerWindow(const QString& sheetName, QWidget* parent)
    : QMainWindow(parent), sheetName_(sheetName), sheet_(DesignerSheet::read(utf8(sheetName))) {
  setObjectName("designer");
  // A sheet asked for by its title is laid out under its name.
  if (sheet_.found) sheetName_ = qs(sheet_.name);
  scene_ = new PageScene(this);
  view_ = new PageView(scene_, this);
  view_->setMinimumWidth(500);

  preview_ = new QLabel(this);
  preview_->setObjectName("preview");
  preview_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  preview_->setMargin(8);
  previewNote_ = new QLabel(this);
  previewNote_->setObjectName("previewNote");
  previewNote_->setWordWrap(true);
  previewNote_->setAlignment(Qt::AlignHCenter);
  previewNote_->hide();
  auto* previewPane = new QWidget(this);
  auto* previewLayout = new QVBoxLayout(previewPane);
  previewLayout->setContentsMargins(0, 0, 0, 0);
  previewLayout->addWidget(previewNote_);
  previewLayout->addWidget(preview_, 1);
  auto* previewArea = new QScrollArea(this);
  previewArea->setWidget(previewPane);
  previewArea->setWidgetResizable(true);
  previewArea->setMinimumWidth(kPreviewWidth + 40);

  auto* splitter = new QSplitter(this);
  splitter->addWidget(view_);
  splitter->addWidget(previewArea);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  setCentralWidget(splitter);

  // Each change restarts this timer, so a quick run of edits is rendered once, 300 ms after the
  // last of them.
  previewTimer_ = new QTimer(this);
  previewTimer_->setSingleShot(true);
  previewTimer_->setInterval(300);
  connect(previewTimer_, &QTimer::timeout, this, &DesignerWindow::refreshPreview);

  // The actions must exist first: the menus and the tool bar look them up by name, and the Arrange
  // menu takes snap_.
  createActions();
  createMenus();
  createToolBar();
  // Connected after the tool bar is made, because selectionChanged uses family_ and size_.
  connect(scene_, &QGraphicsScene::selectionChanged, this, &DesignerWindow::selectionChanged);
  connect(&undo_, &QUndoStack::cleanChanged, this, &DesignerWindow::updateTitle);
  statusBar()->showMessage(
      sheet_.found ? localizedWith("dsg_sheetfields", {utf8(sheetName_), std::to_string(sheet_.fields.size())})
                   : qs(sheet_.problem));
  resize(1200, 860);
  zoom(0.7);
  updateTitle();
  // Left to the event loop, since scrolling depends on the view's size, which is not settled
  // inside the constructor.
  QTimer::singleShot(0, this, &DesignerWindow::showPageTop);
}

DesignerWindow::~DesignerWindow() {
  // The scene's items go before the window part that answers their
  // signals does.
  disconnect(scene_, nullptr, this, nullptr);
  // The undo stack can also report a change of its clean state while it is torn down, when
  // updateTitle must no longer run.
  disconnect(&undo_, nullptr, this, nullptr);
  previewTimer_->stop();
  // The view goes before the scene it shows. items_ holds plain pointers to items the scene owns,
  // so it is emptied before the scene deletes them.
  delete view_;
  items_.clear();
  delete scene_;
}

// Answers null for an unknown name. The menus, the tool bar and an element's double click use the
// result directly, so an object name changed in createActions must be changed there as well.
QAction* DesignerWindow::action(const QString& objectName) const { return findChild<QAction*>(objectName); }

// The scene and view are built before createActions makes snap_, hence the test for null.
bool DesignerWindow::snapping() const { return snap_ && snap_->isChecked(); }

// Rounds to the nearest grid point, halves away from zero: with a grid of 10, 14 becomes 10, 15
// becomes 20 and -15 becomes -20.
QPointF DesignerWindow::snapped(QPointF p) const {
  return {std::round(p.x() / kGrid) * kGrid, std::round(p.y() / kGrid) * kGrid};
}

// A default layout that was never saved has an empty, clean undo stack, so untitledChanges_ has to
// mark it as modified.
bool DesignerWindow::isModified() const { return untitledChanges_ || !undo_.isClean(); }

// Answers null for an index without an item, which lets selectIndexes pass over such an index.
ElementItem* DesignerWindow::item(int index) const {
  return index >= 0 && index < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(index)] : nullptr;
}

void DesignerWindow::createActions() {
  auto make = [this](const char* name, const QString& text, const QKeySequence& key, auto slot) {
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, this, slot);
    // Adding the action to the window makes its shortcut work even when no menu contains it.
    addAction(a);
    return a;
  };
  make("open", localized("dsg_open"), QKeySequence::Open, [this] { openDialog(); });
  make("save", localized("dsg_save"), QKeySequence::Save, [this] { save(); });
  make("saveAs", localized("dsg_saveas"), QKeySequence::SaveAs, [this] {
    const QString path = QFileDialog::getSaveFileName(this, localized("dsg_savelayout"),
                                                      path_.isEmpty() ? "layout" : path_, localized("dsg_filter"));
    if (!path.isEmpty()) saveAs(path);
  });
  make("quit", localized("dsg_quit"), QKeySequence::Quit, [this] { close(); });

  // The stack's own actions enable and disable themselves as there is something to undo or redo.
  QAction* undo = undo_.createUndoAction(this, localized("dsg_undo"));
  undo->setObjectName("undo");
  undo->setShortcut(QKeySequence::Undo);
  addAction(undo);
  QAction* redo = undo_.createRedoAction(this, localized("dsg_redo"));
  redo->setObjectName("redo");
  redo->setShortcut(QKeySequence::Redo);
  addAction(redo);
  make("delete", localized("dsg_delete"), QKeySequence::Delete, [this] { deleteSelection(); });
  make("selectAll", localized("dsg_selectall"), QKeySequence::SelectAll, [this] {
    // One report of the new selection, not one per item (each report
    // looks at every item).
    {
      const QSignalBlocker blocker(scene_);
      for (ElementItem* i : items_) i->setSelected(true);
    }
    // The scene's signal was blocked above, so the report is made by hand.
    selectionChanged();
  });
  make("editText", localized("dsg_edittext"), QKeySequence(Qt::Key_F2), [this] { editText(); });

  make("addLabel", localized("dsg_addlabel"), QKeySequence(Qt::CTRL | Qt::Key_L), [this] { addLabel(); });

  make("alignLeft", localized("dsg_alignleft"), QKeySequence(), [this] { align(0); });
  make("alignRight", localized("dsg_alignright"), QKeySequence(), [this] { align(1); });
  make("alignTop", localized("dsg_aligntop"), QKeySequence(), [this] { align(2); });
  make("alignBottom", localized("dsg_alignbottom"), QKeySequence(), [this] { align(3); });
  make("distributeH", localized("dsg_distributeh"), QKeySequence(), [this] { distribute(true); });
  make("distributeV", localized("dsg_distributev"), QKeySequence(), [this] { distribute(false); });
  // The check mark itself is the setting, read through snapping(); the slot only redraws the page
  // so that the grid appears or goes.
  snap_ = make("snap", localized("dsg_snap"), QKeySequence(Qt::CTRL | Qt::Key_G), [this] { scene_->update(); });
  snap_->setCheckable(true);
  snap_->setChecked(true);

  make("zoomIn", localized("dsg_zoomin"), QKeySequence::ZoomIn, [this] { zoom(1.25); });
  make("zoomOut", localized("dsg_zoomout"), QKeySequence::ZoomOut, [this] { zoom(0.8); });
  // zoom() multiplies the present scale, so the inverse brings it back to 1.
  make("zoomReset", localized("dsg_zoomreset"), QKeySequence(Qt::CTRL | Qt::Key_0), [this] { zoom(1 / zoom_); });
  make("preview", localized("dsg_preview"), QKeySequence(Qt::Key_F5), [this] { refreshPreview(); });
}

void DesignerWindow::createMenus() {
  QMenu* file = menuBar()->addMenu(localized("dsg_m_file"));
  file->addActions({action("open"), action("save"), action("saveAs")});
  file->addSeparator();
  file->addAction(action("quit"));
  QMenu* edit = menuBar()->addMenu(localized("dsg_m_edit"));
  edit->addActions({action("undo"), action("redo")});
  edit->addSeparator();
  edit->addActions({action("editText"), action("delete"), action("selectAll")});
  QMenu* insert = menuBar()->addMenu(localized("dsg_m_insert"));
  insert->addAction(action("addLabel"));
  fieldMenu_ = insert->addMenu(localized("dsg_m_field"));
  fieldMenu_->setObjectName("fieldMenu");
  for (const OxLayoutField& f : sheet_.fields) {
    // Copied so that the action's lambda owns its name and does not refer into the field list.
    const std::string name = f.name;
    QAction* a = fieldMenu_->addAction(qs(f.label.empty() ? f.name : f.label + " (" + f.name + ")"));
    a->setObjectName(qs("field:" + name));
    connect(a, &QAction::triggered, this, [this, name] { addField(name); });
  }
  // Without known fields there is nothing to insert, and the submenu is greyed out.
  fieldMenu_->setEnabled(!sheet_.fields.empty());
  QMenu* arrange = menuBar()->addMenu(localized("dsg_m_arrange"));
  arrange->addActions({action("alignLeft"), action("alignRight"), action("alignTop"), action("alignBottom")});
  arrange->addSeparator();
  arrange->addActions({action("distributeH"), action("distributeV")});
  arrange->addSeparator();
  arrange->addAction(snap_);
  QMenu* view = menuBar()->addMenu(localized("dsg_m_view"));
  view->addActions({action("zoomIn"), action("zoomOut"), action("zoomReset")});
  view->addSeparator();
  view->addAction(action("preview"));
}

void DesignerWindow::createToolBar() {
  QToolBar* bar = addToolBar(localized("dsg_toolbar"));
  bar->setObjectName("toolbar");
  bar->addActions({action("save"), action("undo"), action("redo")});
  bar->addSeparator();
  bar->addWidget(new QLabel(" " + localized("dsg_font") + " ", bar));
  family_ = new QComboBox(bar);
  family_->setObjectName("family");
  family_->addItem(localized("dsg_default"));
  for (const char* f : OxLayout::kFamilies) family_->addItem(f);
  bar->addWidget(family_);
  size_ = new QSpinBox(bar);
  size_->setObjectName("size");
  // 0 stands for "no size of its own": as the minimum it shows the special text, and setSize turns
  // it into an absent size.
  size_->setRange(0, 600);
  size_->setSpecialValueText(localized("dsg_default"));
  size_->setToolTip(localized("dsg_fontsize"));
  bar->addWidget(size_);
  family_->setEnabled(false);
  size_->setEnabled(false);
  // `activated` fires for the user's choice alone, but the spin box's `valueChanged` also fires
  // when code sets the value. selectionChanged therefore blocks signals while it fills them in.
  connect(family_, &QComboBox::activated, this, &DesignerWindow::setFamily);
  connect(size_, &QSpinBox::valueChanged, this, &DesignerWindow::setSize);
  bar->addSeparator();
  bar->addActions({action("alignLeft"), action("alignTop"), action("distributeH"), action("distributeV")});
}

// ---- the document -----------------------------------------------------------------

void DesignerWindow::setDocument(const OxLayoutDocument& document, const std::vector<int>& selection) {
  // Replaces the document without an undo step. Steps on the stack hold indexes into the elements
  // they were made from, so openFile clears the stack before it comes here.
  document_ = document;
  syncScene();
  afterChange(selection);
}

void DesignerWindow::applyStep(const LayoutStep& step, bool forward, const std::vector<int>& selection) {
  // Undoing swaps the two lists: what the step inserted is taken out and what it removed is put
  // back.
  LayoutStep::apply(document_.elements, forward ? step.removed : step.inserted,
                    forward ? step.inserted : step.removed);
  if (step.inPlace()) {
    // Only the changed elements' items are shown anew.
    for (const auto& entry : step.inserted) showElement(entry.first);
  } else {
    // Elements were added or taken out, so later ones have new indexes and the items no longer
    // match them.
    syncScene();
  }
  afterChange(selection);
}

void DesignerWindow::afterChange(const std::vector<int>& selection) {
  // Comes after the scene is in step with the document, since the items to select may have just
  // been made.
  selectIndexes(selection);
  updateTitle();
  previewTimer_->start();
}

void DesignerWindow::showPageTop() { view_->ensureVisible(QRectF(0, -20, 10, 10), 0, 0); }

void DesignerWindow::change(const OxLayoutDocument& changed, const QString& what, std::vector<int> selection) {
  // An edit that changes nothing leaves no undo step and does not mark the layout as modified, for
  // instance a click without a drag or a dialog confirmed as it was.
  if (changed == document_) return;
  // The step and the old selection are worked out while document_ is still unchanged; push then
  // runs redo, which applies the step. Callers must therefore not alter document_ themselves.
  undo_.push(new DocumentCommand(this, LayoutStep::between(document_.elements, changed.elements), selectedIndexes(),
                                 std::move(selection), what));
}

void DesignerWindow::syncScene() {
  // Removing selected items would report the selection while items_ still
  // names them; the caller restores the selection afterwards.
  const QSignalBlocker blocker(scene_);
  const size_t n = document_.elements.size();
  // Items are made anew only when the count differs; otherwise the existing ones are reused and
  // refreshed below.
  if (items_.size() != n) {
    std::vector<ElementItem*> old;
    // Emptied before the items are deleted, so nothing reached from the deletion finds a dying
    // item in items_.
    old.swap(items_);
    for (ElementItem* i : old) {
      // removeItem hands the item back to the caller, so it has to be deleted here.
      scene_->removeItem(i);
      delete i;
    }
    items_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      auto* item = new ElementItem(this, static_cast<int>(i));
      // Later elements lie above earlier ones, whatever order the items are painted in otherwise.
      item->setZValue(static_cast<double>(i));
      scene_->addItem(item);
      items_.push_back(item);
    }
  }
  for (size_t i = 0; i < n; ++i) showElement(i);
}

void DesignerWindow::showElement(size_t index) {
  if (index >= items_.size()) return;
  // Keeps itemChange from snapping the position that refresh() sets, which would shift the item
  // away from its element.
  syncing_ = true;
  const OxLayoutElement& e = document_.elements[index];
  // When the sheet was not found there is no field list to compare with, so no field is marked as
  // unknown.
  items_[index]->refresh(e.isField && sheet_.found && !sheet_.hasField(e.text));
  syncing_ = false;
}

DesignerWindow::Footprint DesignerWindow::footprint() const {
  Footprint f;
  auto bytesOf = [](const OxLayoutElement& e) {
    size_t bytes = sizeof e;
    // Text is counted on top of the element only above a capacity of 15; shorter text is taken to
    // lie inside the string object, which sizeof already covers.
    if (e.text.capacity() > 15) bytes += e.text.capacity() + 1;
    if (e.fontfamily && e.fontfamily->capacity() > 15) bytes += e.fontfamily->capacity() + 1;
    return bytes;
  };
  f.elements = document_.elements.size();
  for (const OxLayoutElement& e : document_.elements) f.bytes += bytesOf(e);
  f.sceneItems = static_cast<size_t>(scene_->items().size());
  f.bytes += f.sceneItems * sizeof(ElementItem);
  for (int i = 0; i < undo_.count(); ++i) {
    // The cast holds because change() pushes DocumentCommand objects; another kind of command on
    // this stack would break it.
    const auto* command = static_cast<const DocumentCommand*>(undo_.command(i));
    for (const auto* entries : {&command->step().removed, &command->step().inserted}) {
      f.undoElements += entries->size();
      // bytesOf already includes the element's own size, so that is subtracted from the entry's
      // size to avoid counting it twice.
      for (const auto& entry : *entries) f.bytes += sizeof entry + bytesOf(entry.second) - sizeof entry.second;
    }
  }
  f.previewPixels = previewPixels_;
  // The preview image is in RGB32 format, four bytes per pixel.
  f.bytes += previewPixels_ * 4;
  return f;
}

// The result is ascending because items_ is in index order; front() is thus the lowest selected
// element.
std::vector<int> DesignerWindow::selectedIndexes() const {
  std::vector<int> out;
  for (ElementItem* i : items_)
    if (i->isSelected()) out.push_back(i->index());
  return out;
}

void DesignerWindow::selectIndexes(const std::vector<int>& indexes) {
  // Blocks the reports for single items; selectionChanged is called once at the end, also when the
  // selection turns out the same.
  const QSignalBlocker blocker(scene_);
  scene_->clearSelection();
  for (int i : indexes)
    if (ElementItem* it = item(i)) it->setSelected(true);
  selectionChanged();
}

void DesignerWindow::selectionChanged() {
  const std::vector<int> selected = selectedIndexes();
  family_->setEnabled(!selected.empty());
  size_->setEnabled(!selected.empty());
  if (selected.empty()) {
    statusBar()->showMessage(document_.elements.size() == 1
                                 ? localized("dsg_element1")
                                 : localizedWith("dsg_elements", {std::to_string(document_.elements.size())}));
    return;
  }
  // With several elements selected, the tool bar and the status line show the first one's values,
  // while a font chosen there goes to all of them.
  const OxLayoutElement& e = document_.elements[static_cast<size_t>(selected.front())];
  {
    // Otherwise setting the spin box would call setSize, and merely selecting an element could
    // write its size to the others and add an undo step.
    const QSignalBlocker a(family_), b(size_);
    // Entry 0 of the combo box is the default: no family gives -1 and so entry 0, while
    // kFamilies[2] gives entry 3.
    family_->setCurrentIndex(familyIndex(e.fontfamily) + 1);
    size_->setValue(e.fontsize.value_or(0));
  }
  statusBar()->showMessage(
      localizedWith(e.isField ? "dsg_selfield" : "dsg_sellabel",
                    {e.text, std::to_string(e.posx.value_or(0)), std::to_string(e.posy.value_or(0)),
                     std::to_string(widthOf(e)), std::to_string(heightOf(e))}));
}

void DesignerWindow::updateTitle() {
  const QString file = path_.isEmpty() ? localized("dsg_untitled") : QFileInfo(path_).fileName();
  setWindowTitle(localizedWith("dsg_title", {utf8(file), utf8(sheetName_)}));
  setWindowModified(isModified());
}

void DesignerWindow::reportProblem(const QString& title, const QString& text) {
  // open() returns at once, so callers go on while the box is still shown; the box deletes itself
  // when closed and must therefore be on the heap.
  auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
  box->setObjectName("problem");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void DesignerWindow::checkFields() {
  if (!sheet_.found) return;
  // A set, so a field used several times is named once, in sorted order.
  std::set<std::string> unknown;
  for (const OxLayoutElement& e : document_.elements)
    if (e.isField && !sheet_.hasField(e.text)) unknown.insert(e.text);
  if (unknown.empty()) return;
  QStringList names;
  for (const std::string& n : unknown) names << localizedWith("dsg_quoted", {n});
  reportProblem(localized("dsg_unknownfields_t"),
                localizedWith("dsg_unknownfields", {utf8(sheetName_), utf8(names.join(", "))}));
}

// ---- opening and saving -------------------------------------------------------------

void DesignerWindow::openSheetLayout() {
  const std::string name = utf8(sheetName_);
  // The name becomes part of a file path, so one that is empty or refused by isSafeSheetName is
  // not used; the page stays empty and no path is set.
  if (name.empty() || !OxLayout::isSafeSheetName(name)) {
    reportProblem(localized("dsg_nolayoutfile_t"), localizedWith("dsg_nolayoutfile", {utf8(sheetName_)}));
    setDocument({}, {});
    return;
  }
  const QString path = qs("layout/layout-" + name + ".xml");
  if (QFileInfo::exists(path)) {
    openFile(path);
    return;
  }
  // There is no file yet: the page starts with the default layout under the path where save() will
  // put it without asking. untitledChanges_ makes closing ask about it although nothing was
  // edited.
  path_ = path;
  untitledChanges_ = true;
  undo_.clear();
  setDocument(OxLayout::defaultDocument(name, sheet_.fields), {});
  if (!sheet_.found) reportProblem(localized("dsg_nosheet_t"), localizedWith("dsg_nofields", {sheet_.problem}));
}

bool DesignerWindow::openFile(const QString& path) {
  // Read into a document of its own, so a failed read leaves the present layout untouched.
  OxLayoutDocument document;
  std::string error;
  OxLayout::Failure failure = OxLayout::Failure::None;
  if (!OxLayout::read(utf8(path), &document, &error, &failure)) {
    // Failures with a text of their own name the limit that was exceeded; for the others the key
    // is null.
    if (const char* key = OxLayout::limitTextKey(failure)) {
      reportProblem(localized("dsg_cannotopen_t"), localizedWith(key, {utf8(path), OxLayout::limitValue(failure)}));
    } else {
      // Why, in the user's words where the reason is ours; the parser's own
      // account (with its line) for a file that is not well-formed.
      const char* why = failure == OxLayout::Failure::Unreadable   ? "dsg_why_unreadable"
                        : failure == OxLayout::Failure::NotALayout ? "dsg_why_notlayout"
                                                                   : nullptr;
      reportProblem(localized("dsg_cannotopen_t"),
                    localizedWith("dsg_notlayout", {utf8(path), why ? utf8(localized(why)) : error}));
    }
    // If another file is open, it stays open with its edits. The page is emptied only when nothing
    // had a path or the refused file is the open one.
    if (path_.isEmpty() || path_ == path) {
      // Nothing of the refused file is kept, and nothing will be written
      // over it unless the user names it when saving.
      path_.clear();
      untitledChanges_ = false;
      undo_.clear();
      setDocument({}, {});
    }
    return false;
  }
  path_ = path;
  // Both marks of modification are reset before setDocument, because that updates the title from
  // them.
  untitledChanges_ = false;
  undo_.clear();
  setDocument(document, {});
  checkFields();
  return true;
}

void DesignerWindow::openDialog() {
  // openFile replaces the layout without asking, so the question about unsaved work has to come
  // here, before the file dialog.
  if (isModified() &&
      QMessageBox::question(this, localized("dsg_unsaved_t"), localized("dsg_discard"),
                            QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Discard)
    return;
  const QString path =
      QFileDialog::getOpenFileName(this, localized("dsg_openlayout"), "layout", localized("dsg_filter"));
  if (!path.isEmpty()) openFile(path);
}

bool DesignerWindow::save() {
  // A layout without a path asks for one. Cancelling that dialog answers false, which closeEvent
  // takes as a reason to stay open.
  if (path_.isEmpty()) {
    const QString path = QFileDialog::getSaveFileName(
        this, localized("dsg_savelayout"), qs("layout/layout-" + utf8(sheetName_) + ".xml"), localized("dsg_filter"));
    return !path.isEmpty() && saveAs(path);
  }
  return saveAs(path_);
}

bool DesignerWindow::saveAs(const QString& path) {
  // Makes the folder at the first save; if that does not work, opening the file fails below and is
  // reported there.
  QDir().mkpath(QFileInfo(path).absolutePath());
  const std::string text = OxLayout::write(document_);
  // Written under a new name and renamed over the old file, so that a
  // failed save leaves the old layout whole.
  QSaveFile file(path);
  // The order matters: commit, which does the renaming, is reached only after the whole text was
  // taken. A short write counts as a failure.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit()) {
    reportProblem(localized("dsg_cannotsave_t"),
                  localizedWith("dsg_cannotsave", {utf8(path), utf8(file.errorString())}));
    return false;
  }
  // Set only after success, so a failed "save as" keeps the former path and the modified mark.
  path_ = path;
  untitledChanges_ = false;
  // Marks this point of the stack as the saved one: undoing past it shows the layout as modified
  // again, and redoing back to it clears the mark.
  undo_.setClean();
  updateTitle();
  statusBar()->showMessage(localizedWith("dsg_saved", {utf8(path)}));
  return true;
}

void DesignerWindow::closeEvent(QCloseEvent* event) {
  if (!isModified()) return event->accept();
  const auto answer =
      QMessageBox::question(this, localized("dsg_unsaved_t"), localizedWith("dsg_saveclosing", {utf8(sheetName_)}),
                            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
  // If saving fails or its dialog is cancelled, the window stays open and the work is kept.
  if (answer == QMessageBox::Discard || (answer == QMessageBox::Save && save())) return event->accept();
  event->ignore();
}

// ---- editing ---------------------------------------------------------------------------

void DesignerWindow::commitItemGeometry(const QString& what) {
  OxLayoutDocument changed = document_;
  bool resized = false;
  for (ElementItem* i : items_) {
    OxLayoutElement& e = changed.elements[static_cast<size_t>(i->index())];
    const int x = static_cast<int>(std::lround(i->pos().x())), y = static_cast<int>(std::lround(i->pos().y()));
    // An absent coordinate counts as 0 and is written only when the item really moved, so an
    // untouched element keeps its fields as they were.
    if (x != e.posx.value_or(0) || y != e.posy.value_or(0)) {
      e.posx = x;
      e.posy = y;
    }
    const int w = static_cast<int>(std::lround(i->rect().width())),
              h = static_cast<int>(std::lround(i->rect().height()));
    // Compared with the effective size: an element without a width is drawn 200 wide and still
    // matches, so no width is stored. If either side differs, both are stored.
    if (w != widthOf(e) || h != heightOf(e)) {
      e.width = w;
      e.height = h;
      resized = true;
    }
  }
  // One size that differs is enough for the step to be called a resize; otherwise it carries the
  // caller's text.
  change(changed, resized ? localized("dsg_u_resize") : what, selectedIndexes());
}

void DesignerWindow::keyPressEvent(QKeyEvent* event) {
  // The step is a distance, not a snap: an element off the grid moves by a whole grid width and
  // stays off it.
  const int step = snapping() ? kGrid : 1;
  const bool resize = event->modifiers() & Qt::ShiftModifier;
  switch (event->key()) {
    case Qt::Key_Left: return moveSelection(-step, 0, resize);
    case Qt::Key_Right: return moveSelection(step, 0, resize);
    case Qt::Key_Up: return moveSelection(0, -step, resize);
    case Qt::Key_Down: return moveSelection(0, step, resize);
    default: QMainWindow::keyPressEvent(event);
  }
}

void DesignerWindow::moveSelection(int dx, int dy, bool resize) {
  const std::vector<int> selected = selectedIndexes();
  if (selected.empty()) return;
  OxLayoutDocument changed = document_;
  for (int i : selected) {
    OxLayoutElement& e = changed.elements[static_cast<size_t>(i)];
    if (resize) {
      // Starts from the effective size, so an element without a width that is widened by 10
      // becomes 210. Shrinking stops at 1.
      e.width = std::max(1, widthOf(e) + dx);
      e.height = std::max(1, heightOf(e) + dy);
    } else {
      e.posx = e.posx.value_or(0) + dx;
      e.posy = e.posy.value_or(0) + dy;
    }
  }
  change(changed, localized(resize ? "dsg_u_resize" : "dsg_u_move"), selected);
}

void DesignerWindow::align(int edge) {
  // `edge` is 0 for left, 1 for right, 2 for top and 3 for bottom. A single element has nothing to
  // align with.
  const std::vector<int> selected = selectedIndexes();
  if (selected.size() < 2) return;
  OxLayoutDocument changed = document_;
  auto& elements = changed.elements;
  // Starts at the far extreme, so the first element looked at sets the target.
  int target = edge == 0 || edge == 2 ? INT32_MAX : INT32_MIN;
  for (int i : selected) {
    const OxLayoutElement& e = elements[static_cast<size_t>(i)];
    switch (edge) {
      case 0: target = std::min(target, e.posx.value_or(0)); break;
      case 1: target = std::max(target, e.posx.value_or(0) + widthOf(e)); break;
      case 2: target = std::min(target, e.posy.value_or(0)); break;
      default: target = std::max(target, e.posy.value_or(0) + heightOf(e));
    }
  }
  for (int i : selected) {
    OxLayoutElement& e = elements[static_cast<size_t>(i)];
    // Right and bottom edges subtract the element's own size. Boxes at x 10 with width 50 and at x
    // 40 with width 100 have the target 140 and move to x 90 and 40.
    if (edge < 2) {
      e.posx = edge == 0 ? target : target - widthOf(e);
      e.posy = e.posy.value_or(0);
    } else {
      e.posy = edge == 2 ? target : target - heightOf(e);
      e.posx = e.posx.value_or(0);
    }
  }
  change(changed, localized("dsg_u_align"), selected);
}

void DesignerWindow::distribute(bool horizontally) {
  std::vector<int> selected = selectedIndexes();
  // The outer two stay where they are, so at least three are needed for one to move.
  if (selected.size() < 3) return;
  OxLayoutDocument changed = document_;
  auto& elements = changed.elements;
  auto start = [&](int i) {
    const OxLayoutElement& e = elements[static_cast<size_t>(i)];
    return horizontally ? e.posx.value_or(0) : e.posy.value_or(0);
  };
  auto extent = [&](int i) {
    const OxLayoutElement& e = elements[static_cast<size_t>(i)];
    return horizontally ? widthOf(e) : heightOf(e);
  };
  std::vector<int> order = selected;
  // Sorted by position, since the selection comes in document order; elements starting at the same
  // place keep that order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return start(a) < start(b); });
  // Equal gaps between the boxes, the first and the last staying put.
  const int first = start(order.front());
  const int end = start(order.back()) + extent(order.back());
  int boxes = 0;
  for (int i : order) boxes += extent(i);
  // Boxes 100 wide at 0, 150 and 500 span 600 and fill 300, which leaves two gaps of 150; the
  // middle one moves to 250. When the boxes need more room than the span has, the gap is negative
  // and they overlap evenly.
  const double gap = static_cast<double>(end - first - boxes) / static_cast<double>(order.size() - 1);
  double at = first;
  for (int i : order) {
    OxLayoutElement& e = elements[static_cast<size_t>(i)];
    // Each place is rounded from the exact running position, so rounding errors do not add up
    // along the row.
    const int placed = static_cast<int>(std::lround(at));
    if (horizontally) {
      e.posx = placed;
      e.posy = e.posy.value_or(0);
    } else {
      e.posy = placed;
      e.posx = e.posx.value_or(0);
    }
    at += extent(i) + gap;
  }
  change(changed, localized("dsg_u_distribute"), selected);
}

void DesignerWindow::deleteSelection() {
  std::vector<int> selected = selectedIndexes();
  if (selected.empty()) return;
  OxLayoutDocument changed = document_;
  // Erased from the highest index down, so the indexes still to come remain right.
  std::sort(selected.rbegin(), selected.rend());
  for (int i : selected) changed.elements.erase(changed.elements.begin() + i);
  change(changed, localized("dsg_u_delete"));
}

namespace {
// Below everything there is, at the left edge `posx`.
OxLayoutElement newElement(const OxLayoutDocument& document, bool isField, std::string text, int posx) {
  int bottom = 0;
  for (const OxLayoutElement& e : document.elements) bottom = std::max(bottom, e.posy.value_or(0) + heightOf(e));
  // Leaves 20 units below the lowest box, but starts no lower than 40 units above the page's end.
  // On a full page several new elements therefore land at the same height.
  const int posy = std::min(bottom + 20, static_cast<int>(kPageHeight) - 40);
  return {isField, std::move(text), posx, posy, kDefaultWidth, kDefaultHeight, std::nullopt, std::nullopt};
}
}  // namespace

void DesignerWindow::addLabel() {
  OxLayoutDocument changed = document_;
  changed.elements.push_back(newElement(document_, false, utf8(localized("dsg_newlabel")), 20));
  change(changed, localized("dsg_u_addlabel"), {static_cast<int>(changed.elements.size()) - 1});
}

void DesignerWindow::addField(const std::string& name) {
  OxLayoutDocument changed = document_;
  // Fields start at 220, just where a new label at 20 with the default width of 200 ends, so the
  // two kinds form columns.
  changed.elements.push_back(newElement(document_, true, name, 220));
  change(changed, localized("dsg_u_addfield"), {static_cast<int>(changed.elements.size()) - 1});
}

void DesignerWindow::editText() {
  const std::vector<int> selected = selectedIndexes();
  // The dialog holds one text, so it needs exactly one element.
  if (selected.size() != 1) return;
  OxLayoutDocument changed = document_;
  OxLayoutElement& e = changed.elements[static_cast<size_t>(selected.front())];
  bool ok = false;
  QString text;
  if (e.isField) {
    QStringList names;
    for (const OxLayoutField& f : sheet_.fields) names << qs(f.name);
    // A name the sheet does not declare is added to the choices, so the dialog opens on it and
    // confirming leaves it unchanged.
    if (!names.contains(qs(e.text))) names.prepend(qs(e.text));
    text = QInputDialog::getItem(this, localized("dsg_field_t"), localized("dsg_fieldprompt"), names,
                                 static_cast<int>(names.indexOf(qs(e.text))), true, &ok);
  } else {
    text = QInputDialog::getText(this, localized("dsg_label_t"), localized("dsg_textprompt"), QLineEdit::Normal,
                                 qs(e.text), &ok);
  }
  if (!ok) return;
  e.text = utf8(text);
  change(changed, localized("dsg_u_edittext"), selected);
}

void DesignerWindow::setFamily(int index) {
  const std::vector<int> selected = selectedIndexes();
  if (selected.empty()) return;
  OxLayoutDocument changed = document_;
  for (int i : selected) {
    OxLayoutElement& e = changed.elements[static_cast<size_t>(i)];
    // Entry 0 is the default and removes the element's own family; the others are shifted by one
    // against kFamilies.
    if (index <= 0)
      e.fontfamily.reset();
    else
      e.fontfamily = OxLayout::kFamilies[index - 1];
  }
  change(changed, localized("dsg_u_fontfamily"), selected);
}

void DesignerWindow::setSize(int size) {
  const std::vector<int> selected = selectedIndexes();
  if (selected.empty()) return;
  OxLayoutDocument changed = document_;
  for (int i : selected) {
    OxLayoutElement& e = changed.elements[static_cast<size_t>(i)];
    if (size <= 0)
      e.fontsize.reset();
    else
      e.fontsize = size;
  }
  change(changed, localized("dsg_u_fontsize"), selected);
}

void DesignerWindow::zoom(double factor) {
  // The factor is relative to the present scale, which is kept between 0.2 and 5. The transform is
  // set whole from zoom_, so the view and zoom_ cannot drift apart.
  zoom_ = std::clamp(zoom_ * factor, 0.2, 5.0);
  view_->setTransform(QTransform::fromScale(zoom_, zoom_));
}

// ---- the preview -------------------------------------------------------------------------

void DesignerWindow::refreshPreview() {
  // A call from the menu or F5 already covers the pending change, so the timer need not render it
  // again.
  previewTimer_->stop();
  // Made at the first preview and then kept; later previews write the same file in it.
  if (!previewDir_) previewDir_ = std::make_unique<QTemporaryDir>();
  const std::string path = utf8(previewDir_->filePath("preview.pdf"));
  // Fields print their names: the preview shows where each value goes.
  const OxReportResult result = OxReport::write(
      document_.elements, [](const std::string& field) { return field; }, path);
  // Reset before anything can fail, so the early returns below leave counts of 0 and no note from
  // the preview before.
  previewPages_ = 0;
  reportPages_ = result.written ? result.pages : 0;
  previewPixels_ = 0;
  previewNote_->hide();
  std::unique_ptr<Poppler::Document> pdf = result.written ? Poppler::Document::load(qs(path)) : nullptr;
  // Covers a report that was not written as well as a PDF that could not be loaded.
  if (!pdf || pdf->isLocked()) {
    preview_->setPixmap({});
    preview_->setText(localized("dsg_nofonts"));
    return;
  }
  pdf->setRenderHint(Poppler::Document::Antialiasing);
  pdf->setRenderHint(Poppler::Document::TextAntialiasing);
  // A point is 1/72 inch, so this resolution makes the page kPreviewWidth pixels wide: about 50.8
  // dpi for a page of 595 points.
  const double dpi = kPreviewWidth * 72.0 / OxReport::kPageWidthPoints;
  std::vector<QImage> pages;
  int height = 0;
  // A long report's further pages are counted, not drawn: the image stays
  // the same size whatever the layout's length.
  const int shown = std::min(pdf->numPages(), kPreviewPages);
  for (int i = 0; i < shown; ++i) {
    std::unique_ptr<Poppler::Page> page = pdf->page(i);
    if (!page) continue;
    QImage image = page->renderToImage(dpi, dpi);
    if (image.isNull()) continue;
    // The 12 pixels are the gap between two pages, so the first page adds none.
    height += image.height() + (pages.empty() ? 0 : 12);
    pages.push_back(std::move(image));
  }
  if (pages.empty()) {
    preview_->setText(localized("dsg_norender"));
    return;
  }
  // One pixel of grey is left on each side. Two pages 594 high make an image 1202 high, with the
  // pages at y 1 and 607.
  QImage all(kPreviewWidth + 2, height + 2, QImage::Format_RGB32);
  all.fill(QColor(150, 150, 150));
  QPainter painter(&all);
  int y = 1;
  for (const QImage& image : pages) {
    painter.drawImage(1, y, image);
    y += image.height() + 12;
  }
  // Ended by hand, because the image is read below while the painter is still in scope.
  painter.end();
  previewPages_ = static_cast<int>(pages.size());
  previewPixels_ = static_cast<size_t>(all.width()) * static_cast<size_t>(all.height());
  preview_->setPixmap(QPixmap::fromImage(all));
  // The note appears when the report has more pages than were drawn, and gives both counts.
  if (pdf->numPages() > previewPages_) {
    previewNote_->setText(qs(std::string(OxLocalizedStringWith("designer_previewpages", {std::to_string(previewPages_),
                                                                                        std::to_string(pdf->numPages())})
                                             ->view())));
    previewNote_->show();
  }
}

}  // namespace oak::designer
