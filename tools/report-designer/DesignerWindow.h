// The report designer's main window: one sheet's layout on its page, with
// the PDF preview beside it.
//
// The page shows the layout at its own scale (800 layout units across an A4
// page). Labels and value boxes (fields) are moved and resized with the
// mouse (the lower right corner resizes) and the arrow keys (Shift resizes),
// snap to a grid, are aligned and distributed, and carry a font family (one
// of the four report families; labels print in its regular face, fields in
// its bold one) and a size. Every change is one step of the undo stack.
//
// The document is the layout file's content (OxLayoutDocument); the scene
// only shows it. Each change builds the changed document and pushes the
// difference as one command (the elements it takes out and puts in, never
// a whole document), so undo and redo restore exactly what was there, and
// saving writes exactly what the PDF action reads (OxLayout::write). The
// preview is the PDF the action would print, rendered by the same library
// (OxReport) and shown with poppler: its first kPreviewPages pages, with a
// line saying how many more the report has.
//
// Memory stays in proportion to the layout: one copy of the document, one
// scene item per element (it reads its element from the document), undo
// steps as large as what they changed, and a preview image of at most
// kPreviewPages pages whatever the layout's length. footprint() counts
// these. Files beyond OxLayout's limits are refused before they are read.
//
// Bad input never overwrites anything: a layout file that cannot be read is
// reported in a dialog and left as it is (the window then has no file, so
// saving asks where); fields the sheet does not have are reported and kept.
//
// Ownership: Qt parent-child; the window owns its scene, items, undo stack
// and preview. Threading: main (GUI) thread only.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QTemporaryDir>
#include <QUndoStack>
#include <memory>
#include <utility>
#include <vector>

#include "report/OxLayout.h"
#include "tools/report-designer/DesignerSheet.h"

class QAction;
class QComboBox;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QMenu;
class QSpinBox;
class QTimer;

namespace oak::designer {

class ElementItem;
class PageScene;

// What one step changes: the elements it takes out of the document before
// it (with their index there) and those it puts into the document after it
// (with their index there); a changed element is taken out and put in at
// its index. Editing never changes the root's name.
struct LayoutStep {
  using Entries = std::vector<std::pair<size_t, OxLayoutElement>>;
  Entries removed, inserted;

  // The step from `before` to `after`: the elements that differ, found
  // past the common beginning and end (for a deletion or insertion, the
  // elements deleted or inserted).
  static LayoutStep between(const std::vector<OxLayoutElement>& before, const std::vector<OxLayoutElement>& after);
  // Takes `out` out of `elements` and puts `in` in (forward: removed, then
  // inserted; backward the other way round).
  static void apply(std::vector<OxLayoutElement>& elements, const Entries& out, const Entries& in);
  // The same indexes on both sides: elements changed in place.
  bool inPlace() const;
};

class DesignerWindow : public QMainWindow {
  Q_OBJECT

 public:
  // A window for the sheet `sheetName` of the current working directory.
  // Call openSheetLayout() to load its layout.
  explicit DesignerWindow(const QString& sheetName, QWidget* parent = nullptr);
  ~DesignerWindow() override;

  // Opens "layout/layout-<sheet>.xml", or, when there is none, a new layout
  // with one label and one value box per field of the sheet.
  void openSheetLayout();
  // Opens the layout file at `path`; false (after the dialog) when it
  // cannot be read.
  bool openFile(const QString& path);
  // Saves to the window's file (asking for one when it has none).
  bool save();
  bool saveAs(const QString& path);

  // Renders the preview now (it is otherwise rendered shortly after each
  // change).
  void refreshPreview();
  // Scrolls the page view to the page's top.
  void showPageTop();

  // ---- what tests and the screenshot look at ----
  const OxLayoutDocument& document() const { return document_; }
  const QString& filePath() const { return path_; }
  bool isModified() const;
  QGraphicsView* pageView() const { return view_; }
  QUndoStack* undoStack() { return &undo_; }
  ElementItem* item(int index) const;
  int previewPages() const { return previewPages_; }
  QLabel* previewLabel() const { return preview_; }
  QAction* action(const QString& objectName) const;
  QComboBox* familyBox() const { return family_; }
  QSpinBox* sizeBox() const { return size_; }
  bool snapping() const;
  static constexpr int kGrid = 10;
  // The preview shows at most this many pages.
  static constexpr int kPreviewPages = 3;
  // The pages the whole report has (the preview shows previewPages()).
  int reportPages() const { return reportPages_; }
  QLabel* previewNote() const { return previewNote_; }

  // What the window holds for its layout, counted by kind.
  struct Footprint {
    size_t elements = 0;       // in the document
    size_t sceneItems = 0;     // items on the page
    size_t undoElements = 0;   // elements the undo steps keep
    size_t previewPixels = 0;  // of the preview image
    // An estimate of the bytes these take (element records with their
    // texts, scene items, preview pixels).
    size_t bytes = 0;
  };
  Footprint footprint() const;

  // ---- called by the scene and its items ----
  // Takes the geometry the user gave the items by mouse into the document
  // as one step.
  void commitItemGeometry(const QString& what);
  bool isSyncing() const { return syncing_; }
  QPointF snapped(QPointF p) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class DocumentCommand;
  void createActions();
  void createMenus();
  void createToolBar();
  void setDocument(const OxLayoutDocument& document, const std::vector<int>& selection);
  // Takes one step forward or back, showing only what it changed.
  void applyStep(const LayoutStep& step, bool forward, const std::vector<int>& selection);
  void change(const OxLayoutDocument& changed, const QString& what, std::vector<int> selection = {});
  void afterChange(const std::vector<int>& selection);
  // Makes one item per element and shows each.
  void syncScene();
  // Shows element `index` anew on its item.
  void showElement(size_t index);
  std::vector<int> selectedIndexes() const;
  void selectIndexes(const std::vector<int>& indexes);
  void selectionChanged();
  void updateTitle();
  void reportProblem(const QString& title, const QString& text);
  void checkFields();

  void moveSelection(int dx, int dy, bool resize);
  void align(int edge);
  void distribute(bool horizontally);
  void deleteSelection();
  void addLabel();
  void addField(const std::string& name);
  void editText();
  void setFamily(int index);
  void setSize(int size);
  void zoom(double factor);
  void openDialog();

  QString sheetName_;
  DesignerSheet sheet_;
  OxLayoutDocument document_;
  QString path_;
  bool untitledChanges_ = false;  // a new layout not yet saved
  QUndoStack undo_;
  PageScene* scene_ = nullptr;
  QGraphicsView* view_ = nullptr;
  std::vector<ElementItem*> items_;
  bool syncing_ = false;
  QLabel* preview_ = nullptr;
  QTimer* previewTimer_ = nullptr;
  std::unique_ptr<QTemporaryDir> previewDir_;
  int previewPages_ = 0;
  int reportPages_ = 0;
  QLabel* previewNote_ = nullptr;
  size_t previewPixels_ = 0;
  QComboBox* family_ = nullptr;
  QSpinBox* size_ = nullptr;
  QAction* snap_ = nullptr;
  QMenu* fieldMenu_ = nullptr;
  double zoom_ = 1;
};

}  // namespace oak::designer
