// The report designer driven as a user drives it, offscreen: mouse drags,
// arrow keys, the font controls and the menu shortcuts, from a new layout
// to a saved one that the sheet's PDF action prints where each box was
// placed; files that round-trip unchanged; broken files refused in a
// dialog; unsaved changes asked about; the sheet's designer button
// starting the real program with the sheet and the working directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QGraphicsView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QUndoStack>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/NSNumber.h"
#include "platform/gui.h"
#include "report/OxLayout.h"
#include "report/OxReport.h"
#include "sheets/OxActionOpenReportDesigner.h"
#include "sheets/OxActionRegistry.h"
#include "workspace/OxSheet.h"
#include "tests/report/pdf_text.h"
#include "tools/report-designer/DesignerSheet.h"
#include "tools/report-designer/DesignerWindow.h"
#include "tools/report-designer/ElementItem.h"
#include "workspace/OxMatrix.h"
#include "workspace/support.h"

namespace fs = std::filesystem;

namespace oak::testing {
namespace {

using designer::DesignerWindow;
using designer::ElementItem;

// Drives a real DesignerWindow through Qt events and checks the document in memory, the bytes of
// the layout file and the printed PDF against each other. A test first writes the configuration,
// and a layout file if it needs one, then calls openDesigner; the fixture owns the window, and its
// helpers send their events to whichever one is open. LayoutStepTest checks the undo steps without
// a window, and two tests near the end start the program as its own process. In the sheet below a
// has no label and gets the title A, while b is titled Bee.
const char* kPairSheet = " ((name pair) (field a as string) (field (b labelled Bee) as string))\n";

class DesignerTest : public WorkingDirectoryTest {
 protected:
  void SetUp() override {
    WorkingDirectoryTest::SetUp();
    if (!QApplication::instance()) {
      // QApplication refers to argc and argv for as long as it lives, so these are static. The
      // object is left in place for the later tests, which find it through instance().
      static int argc = 1;
      static char name[] = "designer_test";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    ASSERT_TRUE(OxReport::installSubstituteFonts("fonts"_ns));
    fs::create_directories("layout");
    fs::create_directories("tmp");
    platform::clearMessageBoxHistory();
    // Takes the place of the call that opens a finished document: it opens nothing and reports
    // success, so the PDF test needs no viewer.
    platform::setDocumentOpener([](const std::string&) { return true; });
  }
  void TearDown() override {
    // The window goes first, while the working directory and the replaced opener are still in
    // place.
    window.reset();
    platform::setDocumentOpener(nullptr);
    WorkingDirectoryTest::TearDown();
  }

  DesignerWindow* openDesigner(const char* sheet) {
    window = std::make_unique<DesignerWindow>(QString(sheet));
    window->openSheetLayout();
    window->show();
    window->activateWindow();
    // Keys and shortcuts reach a widget only in an active window, so this waits for the activation
    // before giving the page the focus.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->pageView()->setFocus();
    return window.get();
  }

  QWidget* viewport() { return window->pageView()->viewport(); }
  QPoint onScreen(QPointF scenePoint) { return window->pageView()->mapFromScene(scenePoint); }

  // Drags element `index` by (dx, dy) screen pixels with the mouse.
  void drag(int index, QPoint by, QPointF grip = {}) {
    ElementItem* item = window->item(index);
    ASSERT_NE(item, nullptr);
    // Without a grip the press lands on the item's centre, which moves it; a grip is an offset
    // from the item's origin, used for the resize corner. An offset of (0, 0) counts as no grip.
    const QPointF at = grip.isNull() ? item->sceneBoundingRect().center() : item->scenePos() + grip;
    const QPoint from = onScreen(at);
    QTest::mousePress(viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport(), from + by / 2);
    QTest::mouseMove(viewport(), from + by);
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, from + by);
  }
  void click(int index) {
    ElementItem* item = window->item(index);
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, onScreen(item->sceneBoundingRect().center()));
  }
  void shortcut(QKeySequence::StandardKey key) { QTest::keySequence(window->pageView(), QKeySequence(key)); }

  // The non-modal problem dialog the window shows, or null.
  QMessageBox* problem() { return window->findChild<QMessageBox*>("problem"); }

  // Answers the next modal question with the button of `role`.
  void answerNextQuestion(QMessageBox::StandardButton button) {
    // Must be called before the step that asks, because a modal question holds that call in its
    // own event loop, where this timer keeps ticking. It looks every 10 ms until a message box is
    // up. As a child of the window it goes away with it if no question comes.
    auto* timer = new QTimer(window.get());
    QObject::connect(timer, &QTimer::timeout, [timer, button] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        // Stopped before the click, so one call answers one question; deleteLater because the
        // timer's own signal is still being delivered.
        timer->stop();
        timer->deleteLater();
        box->button(button)->click();
      }
    });
    timer->start(10);
  }

  std::unique_ptr<DesignerWindow> window;
};

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- from a new layout to a printed report --------------------------------------------

TEST_F(DesignerTest, NewLayoutEditedByMouseAndKeysSavedAndPrintedWhereItWasPlaced) {
  OxWorkspace* w = makeWorkspace(standardConfiguration(kPairSheet));
  OxSheet* pair = cast<OxSheet>(w->sheetNamed("pair"_ns));
  OxMatrix* m = pair->matrix();
  m->beginTransaction();
  m->setValue_inRow_column("alpha"_ns, 0, "a"_ns);
  m->setValue_inRow_column("beta \xE2\x82\xAC"_ns, 0, "b"_ns);
  m->commitTransaction_(false);

  openDesigner("pair");
  // A new layout: one value box and one label per field.
  ASSERT_EQ(window->document(), OxLayout::defaultDocument("pair", {{"a", "A"}, {"b", "Bee"}}));
  EXPECT_TRUE(window->isModified());
  EXPECT_FALSE(fs::exists("layout/layout-pair.xml"));

  // Drag the label "A" down and right: it lands on the grid.
  const double zoom = window->pageView()->transform().m11();
  // Scene distances times the zoom give screen pixels. Neither 103 nor 196 is a multiple of the
  // 10-unit grid, so landing on exactly 120 and 220 shows the snapping.
  drag(1, QPoint(static_cast<int>(103 * zoom), static_cast<int>(196 * zoom)));
  const OxLayoutElement& movedLabel = window->document().elements[1];
  EXPECT_EQ(movedLabel.posx, 120);
  EXPECT_EQ(movedLabel.posy, 220);
  // The whole drag is one undo step, though the mouse sent two moves.
  EXPECT_EQ(window->undoStack()->count(), 1);

  // Select the field "b" and move it with the arrow keys (one grid step
  // each), then widen it with Shift.
  click(2);
  // Each key is a step of 10: two to the right take posx from 220 to 240, one down takes posy from
  // 60 to 70, and Shift+Right widens 200 to 210.
  QTest::keyClick(window->pageView(), Qt::Key_Right);
  QTest::keyClick(window->pageView(), Qt::Key_Right);
  QTest::keyClick(window->pageView(), Qt::Key_Down);
  QTest::keyClick(window->pageView(), Qt::Key_Right, Qt::ShiftModifier);
  const OxLayoutElement& field = window->document().elements[2];
  EXPECT_EQ(field.posx, 240);
  EXPECT_EQ(field.posy, 70);
  EXPECT_EQ(field.width, 210);

  // Its font: Verdana from the family box, 14 points typed into the size.
  QComboBox* family = window->familyBox();
  // The loop walks down the list entry by entry, so Verdana has to lie below the family shown at
  // the start.
  family->setFocus();
  while (family->currentText() != "Verdana") QTest::keyClick(family, Qt::Key_Down);
  QSpinBox* size = window->sizeBox();
  size->setFocus();
  QTest::keyClick(size, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(size, "14");
  EXPECT_EQ(window->document().elements[2].fontfamily, "Verdana");
  EXPECT_EQ(window->document().elements[2].fontsize, 14);

  // Resize the label "Bee" by its lower right corner.
  ElementItem* bee = window->item(3);
  // The press sits 2 units inside the corner, still on the item. Dragging by 100 and 20 units
  // takes the label from 200 by 20 to 300 by 40.
  drag(3, QPoint(static_cast<int>(100 * zoom), static_cast<int>(20 * zoom)), bee->rect().bottomRight() - QPointF(2, 2));
  EXPECT_EQ(window->document().elements[3].width, 300);
  EXPECT_EQ(window->document().elements[3].height, 40);

  // Undo and redo the resize.
  const OxLayoutDocument edited = window->document();
  shortcut(QKeySequence::Undo);
  EXPECT_EQ(window->document().elements[3].width, 200);
  shortcut(QKeySequence::Redo);
  EXPECT_EQ(window->document(), edited);

  // The preview shows the page the action would print.
  window->refreshPreview();
  EXPECT_EQ(window->previewPages(), 1);
  EXPECT_FALSE(window->previewLabel()->pixmap().isNull());

  shortcut(QKeySequence::Save);
  EXPECT_FALSE(window->isModified());
  EXPECT_EQ(fileText("layout/layout-pair.xml"), OxLayout::write(edited));

  // The sheet's PDF action prints each text where its box was placed.
  Ref<NSObject> action = adopt(OxNewActionObject("OxActionCreatePDF"_ns));
  // The action gets the matrix and not the window, so the layout reaches it through the saved
  // file; Save has to come first.
  send(action, "perform::", NSNumber::numberWithInt(0), m);
  const PdfText pdf = readPdfText("tmp/report.pdf");
  ASSERT_EQ(pdf.pages, 1);
  // PDF units per layout unit, the page being 800 layout units wide. On a page 600 wide s would be
  // 0.75, and a box at posx 120 would start at 90.
  const double s = pdf.width / 800;
  const struct {
    const char* word;
    int element;
  } placed[] = {{"alpha", 0}, {"A", 1}, {"beta", 2}, {"Bee", 3}};
  for (const auto& p : placed) {
    const PdfWord* word = pdf.find(p.word);
    ASSERT_NE(word, nullptr) << p.word;
    const OxLayoutElement& e = edited.elements[static_cast<size_t>(p.element)];
    EXPECT_NEAR(word->xMin, *e.posx * s, 0.5) << p.word;
    // y runs downwards. With s at 0.75, posy 220 gives 10 + 165 = 175, and the bottom of a word in
    // 10 point type must lie between 175 and 178.5; an element with no font size counts as 10
    // points.
    const double baseline = 10 + *e.posy * s;
    EXPECT_GT(word->yMax, baseline) << p.word;
    EXPECT_LT(word->yMax, baseline + 0.35 * e.fontsize.value_or(10)) << p.word;
  }
}

// ---- files in and out ----------------------------------------------------------------------

TEST_F(DesignerTest, EveryAttributeSurvivesOpeningAndSaving) {
  makeWorkspace(standardConfiguration(kPairSheet));
  // Holds cases a rewrite could lose: non-ASCII text, an escaped ampersand, a negative position,
  // and elements lacking some or all attributes. The literal is split after \x9F because the
  // following e is a hex digit and would be read as part of the escape.
  const std::string original =
      "<tool name=\"pair\">\n"
      "<label posx=\"20\" posy=\"40\" width=\"200\" height=\"20\" fontfamily=\"Times New Roman\" fontsize=\"14\">"
      "Gr\xC3\xBC\xC3\x9F"
      "e &amp; \xE2\x82\xAC</label>\n"
      "<field posx=\"220\" posy=\"40\" width=\"300\" height=\"60\" fontfamily=\"Tahoma\" fontsize=\"9\">a</field>\n"
      "<label posx=\"-3\" posy=\"7\">no size</label>\n"
      "<field>b</field>\n"
      "</tool>\n";
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // window reads it.
  std::ofstream("layout/layout-pair.xml") << original;
  openDesigner("pair");
  EXPECT_EQ(problem(), nullptr);
  EXPECT_FALSE(window->isModified());

  // A move that is undone leaves nothing behind.
  drag(0, QPoint(40, 40));
  EXPECT_TRUE(window->isModified());
  shortcut(QKeySequence::Undo);
  EXPECT_FALSE(window->isModified());
  shortcut(QKeySequence::Save);
  EXPECT_EQ(fileText("layout/layout-pair.xml"), original);

  // Delete, then undo: the element comes back where it was.
  click(2);
  shortcut(QKeySequence::Delete);
  EXPECT_EQ(window->document().elements.size(), 3u);
  shortcut(QKeySequence::Undo);
  shortcut(QKeySequence::Save);
  EXPECT_EQ(fileText("layout/layout-pair.xml"), original);
}

// Two kinds of bad file. One that is not well-formed loads nothing and leaves the window without a
// file path; one that names an unknown field loads in full, with that item marked. Both raise the
// problem dialog, and both files stay on disk as they were.
TEST_F(DesignerTest, BrokenFilesAndUnknownFieldsAreReportedAndNothingIsOverwritten) {
  makeWorkspace(standardConfiguration(kPairSheet));
  const std::string broken = "<tool><label posx=\"1\">not closed</tool>";
  std::ofstream("layout/layout-pair.xml") << broken;
  openDesigner("pair");
  ASSERT_NE(problem(), nullptr);
  EXPECT_TRUE(problem()->text().contains("layout/layout-pair.xml ist keine Layout-Datei"))
      << problem()->text().toStdString();
  EXPECT_TRUE(problem()->text().contains("line 1")) << problem()->text().toStdString();
  EXPECT_TRUE(window->document().elements.empty());
  EXPECT_TRUE(window->filePath().isEmpty()) << "saving asks where instead of overwriting";
  problem()->accept();
  window.reset();
  EXPECT_EQ(fileText("layout/layout-pair.xml"), broken);

  const std::string unknown = "<tool name=\"pair\">\n<field posx=\"1\" posy=\"2\">nosuch</field>\n<field posx=\"1\" "
                              "posy=\"40\">a</field>\n</tool>\n";
  std::ofstream("layout/layout-pair.xml") << unknown;
  openDesigner("pair");
  ASSERT_NE(problem(), nullptr);
  EXPECT_TRUE(problem()->text().contains("„nosuch“")) << problem()->text().toStdString();
  EXPECT_TRUE(window->item(0)->isUnknown());
  EXPECT_FALSE(window->item(1)->isUnknown());
  EXPECT_EQ(window->document().elements.size(), 2u) << "unknown fields are kept";
  EXPECT_EQ(fileText("layout/layout-pair.xml"), unknown);
}

TEST_F(DesignerTest, ALayoutBeyondTheLimitsIsRefusedWithTheLimit) {
  makeWorkspace(standardConfiguration(kPairSheet));
  // 64 GB, sparse: refused by its size, never read.
  {
    // The block closes the stream, so the tag is on disk before the file is stretched.
    std::ofstream("layout/layout-pair.xml") << "<tool name=\"pair\">";
  }
  fs::resize_file("layout/layout-pair.xml", uint64_t{64} << 30);
  openDesigner("pair");
  ASSERT_NE(problem(), nullptr);
  EXPECT_TRUE(problem()->text().contains("layout/layout-pair.xml")) << problem()->text().toStdString();
  EXPECT_TRUE(problem()->text().contains(QString("%1 MB").arg(OxLayout::kMaxFileBytes >> 20)))
      << problem()->text().toStdString();
  EXPECT_TRUE(window->document().elements.empty());
  EXPECT_TRUE(window->filePath().isEmpty()) << "saving asks where instead of overwriting";
  problem()->accept();
  window.reset();
  EXPECT_EQ(fs::file_size("layout/layout-pair.xml"), uint64_t{64} << 30);
}

// A layout of `labels` labels running down many pages: three to a row,
// rows 30 units apart.
std::string longLayout(size_t labels) {
  // Label 4, for example, is in column 1 of row 1: posx 20 + 250 = 270, posy 20 + 30 = 50. With
  // 1500 labels the last row, number 499, sits at posy 14990.
  std::string text = "<tool name=\"pair\">\n";
  for (size_t i = 0; i < labels; ++i)
    text += "<label posx=\"" + std::to_string(20 + (i % 3) * 250) + "\" posy=\"" + std::to_string(20 + (i / 3) * 30) +
            "\" width=\"200\" height=\"20\">Label number " + std::to_string(i) + "</label>\n";
  return text + "</tool>\n";
}

// A step holds the elements taken out and those put in. Applying it as it is goes from the first
// document to the second; with the two lists swapped it goes back. Both directions must give
// exactly equal lists, order included.
TEST(LayoutStepTest, AStepKeepsWhatChangedAndTakesBothDocumentsBack) {
  auto label = [](const char* text, int x = 0) {
    return OxLayoutElement{false, text, x, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  };
  using Elements = std::vector<OxLayoutElement>;
  const Elements abcde = {label("a"), label("b"), label("c"), label("d"), label("e")};
  const struct {
    const char* what;
    Elements after;
    // A change counts twice, old and new: moving b keeps 2. Deleting b and d while c changes keeps
    // b, c, d and the new c, so 4. Untouched elements between changes are not counted, hence 2
    // when b and d go and c stays.
    size_t kept;  // elements the step keeps
  } cases[] = {
      {"one moved", {label("a"), label("b", 5), label("c"), label("d"), label("e")}, 2},
      {"two deleted apart", {label("a"), label("c"), label("e")}, 2},
      {"one added at the end", {label("a"), label("b"), label("c"), label("d"), label("e"), label("f")}, 1},
      {"one added between", {label("a"), label("b"), label("x"), label("c"), label("d"), label("e")}, 1},
      {"the last deleted", {label("a"), label("b"), label("c"), label("d")}, 1},
      {"deleted and changed", {label("a"), label("c", 9), label("e")}, 4},
      {"all deleted", {}, 5},
      {"unchanged", abcde, 0},
  };
  for (const auto& c : cases) {
    const designer::LayoutStep step = designer::LayoutStep::between(abcde, c.after);
    EXPECT_EQ(step.removed.size() + step.inserted.size(), c.kept) << c.what;
    Elements forward = abcde;
    designer::LayoutStep::apply(forward, step.removed, step.inserted);
    EXPECT_EQ(forward, c.after) << c.what;
    Elements back = c.after;
    designer::LayoutStep::apply(back, step.inserted, step.removed);
    EXPECT_EQ(back, abcde) << c.what;
  }
}

TEST_F(DesignerTest, MemoryStaysInProportionToTheLayout) {
  makeWorkspace(standardConfiguration(kPairSheet));
  struct Measured {
    size_t labels;
    DesignerWindow::Footprint held;
    int reportPages;
  };
  auto measure = [&](size_t labels) {
    std::ofstream("layout/layout-pair.xml") << longLayout(labels);
    openDesigner("pair");
    EXPECT_EQ(problem(), nullptr);
    window->showPageTop();
    // Five moves of one label and a deletion taken back: six steps.
    click(0);
    // Five presses of 10 units take posx from 20 to 70; the undone deletion must bring the label
    // back at index 0 with that position.
    for (int i = 0; i < 5; ++i) QTest::keyClick(window->pageView(), Qt::Key_Right);
    shortcut(QKeySequence::Delete);
    EXPECT_EQ(window->document().elements.size(), labels - 1);
    shortcut(QKeySequence::Undo);
    EXPECT_EQ(window->document().elements[0].posx, 70);
    window->refreshPreview();
    EXPECT_EQ(window->previewPages(), DesignerWindow::kPreviewPages);
    EXPECT_TRUE(window->previewNote()->isVisible());
    EXPECT_TRUE(window->previewNote()->text().contains(QString::number(window->reportPages())))
        << window->previewNote()->text().toStdString();
    return Measured{labels, window->footprint(), window->reportPages()};
  };
  const Measured runs[] = {measure(1500), measure(3000)};
  for (const Measured& m : runs) {
    // One record and one item per label; the steps keep what they changed
    // (a label before and after each move, the deleted one), never the
    // whole layout.
    EXPECT_EQ(m.held.elements, m.labels);
    EXPECT_EQ(m.held.sceneItems, m.labels);
    // Five moves keep 2 elements each and the deletion 1, so 11 for either size of layout. The
    // undone deletion still counts, as it can be redone.
    EXPECT_EQ(m.held.undoElements, 5u * 2 + 1);
    EXPECT_GT(m.reportPages, DesignerWindow::kPreviewPages);
  }
  // Twice the labels: more pages to the report, the same preview image,
  // and each further label adds its record and item, a few hundred bytes
  // (before, every page of the preview was drawn: tens of kilobytes per
  // label).
  EXPECT_GT(runs[1].reportPages, runs[0].reportPages);
  EXPECT_EQ(runs[1].held.previewPixels, runs[0].held.previewPixels);
  // Both runs hold the same 11 undo elements and preview pixels, so the difference belongs to the
  // 1500 further labels. Growth of 600000 bytes would be exactly 400 per label and fail.
  const double perFurtherLabel = static_cast<double>(runs[1].held.bytes - runs[0].held.bytes) / 1500;
  EXPECT_GT(perFurtherLabel, 0);
  EXPECT_LT(perFurtherLabel, 400);
}

// The untouched default layout is already unsaved, so each close() asks without an edit first. The
// answer is set up before the call because close() returns only after the question is answered:
// false after Cancel, true after Discard or Save.
TEST_F(DesignerTest, ClosingWithUnsavedChangesAsks) {
  makeWorkspace(standardConfiguration(kPairSheet));
  openDesigner("pair");
  // Cancel keeps the window; Discard closes it and writes nothing.
  answerNextQuestion(QMessageBox::Cancel);
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  answerNextQuestion(QMessageBox::Discard);
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(fs::exists("layout/layout-pair.xml"));

  // Save writes the layout before closing.
  openDesigner("pair");
  answerNextQuestion(QMessageBox::Save);
  EXPECT_TRUE(window->close());
  EXPECT_EQ(fileText("layout/layout-pair.xml"),
            OxLayout::write(OxLayout::defaultDocument("pair", {{"a", "A"}, {"b", "Bee"}})));
}

// Aligning gives all three the smallest posy, 10. Distributing leaves the outer labels at 10 and
// 400 and evens out the gaps: between 60 and 400 lie 340 units, less the middle width of 50 leaves
// 290, so 145 on each side puts the middle label at 60 + 145 = 205.
TEST_F(DesignerTest, AlignAndDistributeAreOneStepEach) {
  makeWorkspace(standardConfiguration(kPairSheet));
  std::ofstream("layout/layout-pair.xml")
      << "<tool name=\"pair\">\n<label posx=\"10\" posy=\"10\" width=\"50\">x</label>\n"
         "<label posx=\"100\" posy=\"30\" width=\"50\">y</label>\n<label posx=\"400\" posy=\"50\" "
         "width=\"50\">z</label>\n"
         "</tool>\n";
  openDesigner("pair");
  shortcut(QKeySequence::SelectAll);
  window->action("alignTop")->trigger();
  for (const OxLayoutElement& e : window->document().elements) EXPECT_EQ(e.posy, 10);
  window->action("distributeH")->trigger();
  std::vector<int> xs;
  for (const OxLayoutElement& e : window->document().elements) xs.push_back(*e.posx);
  EXPECT_EQ(xs, (std::vector<int>{10, 205, 400}));
  EXPECT_EQ(window->undoStack()->count(), 2);
  shortcut(QKeySequence::Undo);
  shortcut(QKeySequence::Undo);
  EXPECT_EQ(window->document().elements[1].posx, 100);
  EXPECT_EQ(window->document().elements[1].posy, 30);
}

// ---- the program -------------------------------------------------------------------------

// The pids of this process's children whose command name starts with
// `name`.
std::vector<int> childrenNamed(const std::string& name) {
  // A process matches if its command name is the beginning of the name asked for, because Linux
  // cuts command names to 15 characters; a program with a 19-letter name is still found. Just
  // after a fork the child has its parent's name and does not match until it runs the program.
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // A command name may itself hold spaces and brackets, so it spans from the first opening
    // bracket to the last closing one.
    const size_t open = line.find('('), close = line.rfind(')');
    // A process that ended since the directory was listed gives an empty line and is passed over.
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    int ppid = 0;
    char state = 0;
    // Skips the closing bracket and a space; the state letter and the parent's pid follow. In 1234
    // (prog) S 1200 that reads S and 1200. Zombies, state Z, are left out.
    std::istringstream rest(line.substr(close + 2));
    rest >> state >> ppid;
    if (ppid == getpid() && state != 'Z' && name.rfind(comm, 0) == 0) found.push_back(std::stoi(pid));
  }
  return found;
}

std::vector<std::string> commandLineOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string all(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> words;
  // Each argument ends in a NUL byte, the last one too; a process with no command line gives an
  // empty list.
  for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
    words.push_back(all.substr(start, end - start));
  return words;
}

TEST_F(DesignerTest, TheSheetsDesignerButtonStartsTheProgramOnTheSheet) {
  OxWorkspace* w = makeWorkspace(standardConfiguration(kPairSheet));
  fs::copy_file(OAK_REPORT_DESIGNER, OxActionOpenReportDesigner::kDesignerProgram);
  Ref<NSObject> action = adopt(OxNewActionObject("OxActionOpenReportDesigner"_ns));
  send(action, "perform::", NSNumber::numberWithInt(0), cast<OxSheet>(w->sheetNamed("pair"_ns))->matrix());

  std::vector<int> pids;
  // The program may not be running yet when perform:: returns, so this polls every 20 ms for up to
  // 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((pids = childrenNamed(OxActionOpenReportDesigner::kDesignerProgram)).empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(pids.size(), 1u);
  // Read before the kill, since the command line in /proc is gone once the process has ended.
  const std::vector<std::string> words = commandLineOf(pids[0]);
  ::kill(pids[0], SIGTERM);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(fs::path(words[0]).filename(), OxActionOpenReportDesigner::kDesignerProgram);
  EXPECT_EQ(words[1], "pair");
  EXPECT_EQ(words[2], fs::current_path().string());
}

// A sheet matches by its name or its full title, whatever the case of the letters; part of a title
// is not enough, so visits finds nothing. A sheet without a label gets its name capitalised as
// title, as pair (Pair) in the list shows.
TEST_F(DesignerTest, ASheetIsFoundByItsNameOrTitleAndAnUnknownOneListsTheSheets) {
  writeFile("conf/cro.oak",
            standardConfiguration(std::string(kPairSheet) +
                                  " ((name visit labelled (Customer visits)) (field when as datepicker))\n"));
  const struct {
    const char* asked;
    const char* name;  // null: not found
  } cases[] = {{"visit", "visit"}, {"Customer visits", "visit"}, {"customer VISITS", "visit"}, {"pair", "pair"},
               {"Pair", "pair"},   {"visits", nullptr}};
  for (const auto& c : cases) {
    const designer::DesignerSheet sheet = designer::DesignerSheet::read(c.asked);
    EXPECT_EQ(sheet.found, c.name != nullptr) << c.asked;
    if (c.name) {
      EXPECT_EQ(sheet.name, c.name) << c.asked;
    } else {
      EXPECT_NE(sheet.problem.find("deklariert keine Tabelle „visits“"), std::string::npos) << sheet.problem;
      EXPECT_NE(sheet.problem.find("visit (Customer visits)"), std::string::npos) << sheet.problem;
      EXPECT_NE(sheet.problem.find("pair (Pair)"), std::string::npos) << sheet.problem;
    }
  }
  // The window asked for by title lays out the sheet under its name.
  openDesigner("Customer visits");
  EXPECT_NE(window->windowTitle().indexOf("visit"), -1);
  EXPECT_EQ(window->windowTitle().indexOf("Customer visits"), -1);
}

TEST_F(DesignerTest, HelpAndScreenshotFromTheCommandLine) {
  makeWorkspace(standardConfiguration(kPairSheet));
#ifdef __SANITIZE_THREAD__
  // The program draws its screenshot with Qt's threaded image code, which
  // ThreadSanitizer cannot see synchronised (see the suppressions file).
  const std::string program =
      "TSAN_OPTIONS='halt_on_error=1 suppressions=" OAK_DESIGNER_TSAN_SUPPRESSIONS "' '" OAK_REPORT_DESIGNER "'";
#else
  const std::string program = "'" OAK_REPORT_DESIGNER "'";
#endif
  // Joins standard error to the output so that complaints show up in the test's messages, and
  // reads to the end before pclose, which then waits for the exit status.
  auto run = [](const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return std::make_pair(WEXITSTATUS(status), out);
  };
  const auto help = run(program + " --help");
  EXPECT_EQ(help.first, 0);
  EXPECT_NE(help.second.find("usage: oak-report-designer [--screenshot FILE] SHEET [DIRECTORY]"), std::string::npos);
  EXPECT_EQ(run(program).first, 2);

  const auto shot = run(program + " --screenshot '" + dir + "/shot.png' pair '" + dir + "'");
  EXPECT_EQ(shot.first, 0) << shot.second;
  // A file that is missing or unreadable gives a null image of width 0, which the next check turns
  // into a failure.
  QImage image(QString::fromStdString(dir + "/shot.png"));
  EXPECT_GT(image.width(), 800);
  EXPECT_FALSE(fs::exists("layout/layout-pair.xml")) << "a screenshot saves nothing";
}

}  // namespace
}  // namespace oak::testing
