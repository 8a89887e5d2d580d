/*
 * Maps the columns of a CSV file to a sheet's fields in a window, then previews or writes the
 * import. The file is read into an OxCSVImport before a window exists, and the initializer lays
 * out its controls from that import. Both the dry run and the import first copy the pop-ups into
 * the import, then fill rows_, which the table reads back through the data source methods. The
 * Close button and the window's own closing meet in tearDown, which cuts the toolkit's pointers to
 * the dialog and takes it off the list that kept it alive.
 */
#include "sheets/OxImportDialog.h"

#include <algorithm>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNull.h"
#include "sheets/OxMainWindow.h"
#include "workspace/OxSheet.h"
#include "toolkit/NSAlert.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSProgressIndicator.h"
#include "toolkit/NSSavePanel.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxText.h"
#include "workspace/OxWorkspace.h"

namespace oak {

// Buttons, window and table reach the dialog by these names, so "dryRun:", "runImport:" and
// "close:" must match the strings handed to the button lambda in the initializer.
OAK_DEFINE_CLASS(OxImportDialog, NSObject,
                 .methods({oak::method("dryRun:", &OxImportDialog::dryRun),
                           oak::method("runImport:", &OxImportDialog::runImport),
                           oak::method("close:", &OxImportDialog::close),
                           oak::method("windowShouldClose:", &OxImportDialog::windowShouldClose),
                           oak::method("numberOfRowsInTableView:", &OxImportDialog::numberOfRowsInTableView),
                           oak::method("tableView:objectValueForTableColumn:row:",
                                       &OxImportDialog::tableView_objectValueForTableColumn_row)}));

namespace {

// The pop-ups start at 20 + 190 = 210 and end at 470, inside the 620 wide window; kRow is the step
// from one line of controls to the next.
constexpr float kWidth = 620, kRow = 26, kLabelWidth = 190, kPopUpWidth = 260;

// Created on first use and never released. Its reference keeps a dialog alive once the local Ref
// in openForSheet_path is gone.
NSMutableArray* dialogs() {
  static NSMutableArray* open = NSMutableArray::alloc()->init();
  return open;
}

NSString* text(const std::string& s) { return NSString::stringWithUTF8String(s.c_str()); }

// A localized format with numbers filled in.
NSString* counted(const char* key, unsigned a, unsigned b, unsigned c, unsigned d) {
  // The localized text is itself the format, so its placeholders must fit unsigned values in the
  // order the callers pass: added, changed, unchanged, refused.
  return NSString::stringWithFormat(OxLocalizedString(key)->UTF8String(), a, b, c, d);
}

void alert(NSString* informative) {
  NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
      OxLocalizedString("error"), nullptr, nullptr, nullptr, informative)
      ->runModal();
}

}  // namespace

std::unique_ptr<OxCSVImport> OxImportDialog::importForSheet(OxSheet* sheet) {
  if (!sheet) return nullptr;
  AutoreleasePool pool;
  NSMutableSet* required = NSMutableSet::set();
  // A field can carry several rules; the set holds its name once, however often "notempty" occurs
  // among them.
  for (NSObject* key : *sheet->validation()->allKeys()) {
    for (NSObject* rule : *sheet->validation()->objectsForKey(key))
      if (OxIsText(rule, "notempty")) required->addObject(key);
  }
  return std::make_unique<OxCSVImport>(sheet, sheet->fieldLabels(), required, sheet->defaultValues());
}

NSArray* OxImportDialog::openDialogs() { return dialogs(); }

OxImportDialog* OxImportDialog::openForSheet(OxSheet* sheet) {
  if (!sheet) return nullptr;
  AutoreleasePool pool;
  NSOpenPanel* panel = NSOpenPanel::openPanel();
  panel->setTitle(OxLocalizedString("import_title"));
  panel->setFilter("CSV (*.csv *.txt)"_ns);
  // A result other than 1 and a missing file name both count as cancelled, without an alert.
  if (panel->runModalForDirectory_file("."_ns, nullptr) != 1 || !panel->filename()) return nullptr;
  return openForSheet_path(sheet, std::string(panel->filename()->view()));
}

OxImportDialog* OxImportDialog::openForSheet_path(OxSheet* sheet, const std::string& path) {
  // A null sheet yields a null import, so this one check covers both.
  std::unique_ptr<OxCSVImport> import = importForSheet(sheet);
  if (!import) return nullptr;
  std::string problem;
  // Reading comes before the window is made, so an unreadable file leads to an alert and no
  // half-built dialog.
  if (!import->readFile(path, &problem)) {
    alert(text(problem));
    return nullptr;
  }
  Ref<OxImportDialog> dialog =
      adopt(OxImportDialog::alloc()->initWithSheet_import_path(sheet, std::move(import), path));
  // The initializer returns the dialog even when it got no window, so window_ has to be tested as
  // well. The local Ref then releases the dialog, which is not in the list yet.
  if (!dialog || !dialog->window_) return nullptr;
  // Listed before the return, because the raw pointer handed to the caller stays valid only
  // through the list's reference.
  dialogs()->addObject(dialog);
  dialog->window_->orderFront(nullptr);
  dialog->results_->reloadData();  // the native list exists now
  return dialog;
}

OxImportDialog* OxImportDialog::initWithSheet_import_path(OxSheet* sheet, std::unique_ptr<OxCSVImport> import,
                                                          const std::string& path) {
  AutoreleasePool pool;
  sheet_ = sheet;
  import_ = std::move(import);
  path_ = path;
  controls_ = adopt(NSMutableArray::alloc()->init());
  const size_t shown = std::min(import_->columnCount(), kShownColumns);
  // Three columns give 40 + 26·4 + 40 + 30 + 200 = 414; sixteen or more give 752. The results
  // table gets what the controls above it leave over, so a new line of controls needs its height
  // added here.
  const float height = 40 + kRow * static_cast<float>(shown + 1) + 40 + 30 + 200;
  // Over the main window, where the user looks.
  float x = 120, y = 120;
  if (NSWindow* main = OxMainWindow()) {
    x = main->frame().x + 60;
    y = main->frame().y + 40;
  }
  window_ = adopt(
      NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(x, y, kWidth, height), 1, 2, true));
  if (!window_) return this;
  window_->setTitle(NSString::stringWithFormat("%s: %s", OxLocalizedString("import_title")->UTF8String(),
                                               OxDescriptionOf(sheet->title())->UTF8String()));
  window_->setDelegate(this);
  NSView* content = window_->contentView();
  const float H = content->bounds().height;
  // Frames count y from the bottom, so top shrinks with each line placed further down.
  float top = H - 30;

  // The file, then the column headers over their fields.
  const size_t slash = path_.find_last_of('/');
  // Shows the file name alone: "data/may.csv" becomes "may.csv", and a path without a slash is
  // shown whole.
  controls_->addObject(NSTextField::labelInView_frame_string(
      content, NSMakeRect(10, top, kWidth - 20, 20),
      NSString::stringWithFormat("%s: %s", OxLocalizedString("import_file")->UTF8String(),
                                 (slash == std::string::npos ? path_ : path_.substr(slash + 1)).c_str())));
  top -= kRow;
  controls_->addObject(NSTextField::labelInView_frame_string(content, NSMakeRect(10, top, kLabelWidth, 20),
                                                             OxLocalizedString("import_column")));
  controls_->addObject(NSTextField::labelInView_frame_string(
      content, NSMakeRect(20 + kLabelWidth, top, kPopUpWidth, 20), OxLocalizedString("import_field")));
  NSArray* fields = import_->fieldNames();
  for (size_t c = 0; c < shown; ++c) {
    top -= kRow;
    controls_->addObject(
        NSTextField::labelInView_frame_string(content, NSMakeRect(10, top, kLabelWidth, 20), text(import_->header(c))));
    Ref<NSPopUpButton> popUp =
        adopt(NSPopUpButton::alloc()->initWithFrame(NSMakeRect(20 + kLabelWidth, top - 2, kPopUpWidth, 24)));
    content->addSubview(popUp);
    popUp->addItemWithTitle(OxLocalizedString("import_skip"));
    // Item 0 skips the column and field f is item f + 1, so the third field (f = 2) is item 3.
    // takeChoices takes the 1 off again.
    int selected = 0;
    for (uint32_t f = 0; f < fields->count(); ++f) {
      auto* name = cast<NSString>(fields->objectAtIndex(f));
      popUp->addItemWithTitle(import_->labelOfField(name));
      // Preselects the field the import already has for this column; with none, item 0 stays
      // selected.
      if (import_->fieldOfColumn(c) && import_->fieldOfColumn(c)->isEqual(name)) selected = static_cast<int>(f) + 1;
    }
    popUp->selectItemAtIndex(selected);
    // A pop-up's place in fieldPopUps_ is its column number, so exactly one is added per column,
    // in order.
    fieldPopUps_.push_back(popUp);
  }
  // A file with 20 columns shows 16 and then "… +4". This extra line has no share in the window's
  // height, so it makes the table 26 lower.
  if (import_->columnCount() > shown) {
    top -= kRow;
    controls_->addObject(NSTextField::labelInView_frame_string(
        content, NSMakeRect(10, top, kWidth - 20, 20),
        NSString::stringWithFormat("… +%u", static_cast<unsigned>(import_->columnCount() - shown))));
  }

  // The key.
  top -= kRow + 10;
  controls_->addObject(NSTextField::labelInView_frame_string(content, NSMakeRect(10, top, kLabelWidth, 20),
                                                             OxLocalizedString("import_key")));
  keyPopUp_ = adopt(NSPopUpButton::alloc()->initWithFrame(NSMakeRect(20 + kLabelWidth, top - 2, kPopUpWidth, 24)));
  content->addSubview(keyPopUp_);
  keyPopUp_->addItemWithTitle(OxLocalizedString("import_nokey"));
  // Same order and same offset as in the column pop-ups, so one lookup in takeChoices serves both
  // kinds.
  for (uint32_t f = 0; f < fields->count(); ++f)
    keyPopUp_->addItemWithTitle(import_->labelOfField(cast<NSString>(fields->objectAtIndex(f))));
  keyPopUp_->selectItemAtIndex(0);

  // The buttons, each as wide as its title needs.
  top -= kRow + 12;
  float left = 10;
  // Places a button at left and moves left on by its final width plus 10, so a long translated
  // title pushes the next button along instead of running under it. Three buttons of 90 stand at
  // 10, 110 and 210.
  auto button = [&](NSString* title, SEL action) {
    Ref<NSButton> b =
        NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(left, top, 90, 25), title, this, action);
    const float width = std::max(90.0f, b->fittingWidthForTitle());
    // This call counts y from the top: with H = 414 and top = 206, a button 25 high lies 414 - 206
    // - 25 = 183 below the upper edge.
    if (width > 90) b->setFrameFromTopLeft(NSMakeRect(left, H - top - 25, width, 25));
    left += width + 10;
    return b;
  };
  dryRunButton_ = button(OxLocalizedString("import_dryrun"), "dryRun:");
  importButton_ = button(OxLocalizedString("import_run"), "runImport:");
  closeButton_ = button(OxLocalizedString("bt_close"), "close:");

  // What the last dry run or import found.
  top -= kRow + 4;
  summary_ = NSTextField::labelInView_frame_string(content, NSMakeRect(10, top, kWidth - 20, 20), nullptr);
  results_ = adopt(NSTableView::alloc()->initWithFrame(NSMakeRect(10, 10, kWidth - 20, top - 20)));
  content->addSubview(results_);  // before the columns, which go into the native list
  // The key becomes the column's identifier, which the data source compares to pick a text. A key
  // renamed only here would make its column show the reason.
  const struct {
    const char* key;
    const char* header;
    float width;
  } columns[] = {{"line", "import_line", 60}, {"what", "import_what", 100}, {"reason", "import_reason", 0}};
  for (const auto& c : columns) {
    Ref<NSTableColumn> column =
        adopt(NSTableColumn::alloc()->initWithIdentifier(NSString::stringWithUTF8String(c.key)));
    column->headerCell()->setStringValue(OxLocalizedString(c.header));
    column->setWidth(c.width);
    results_->addTableColumn(column);
  }
  results_->setDataSource(this);
  return this;
}

// Covers only columns that have a pop-up; the mapping of columns past kShownColumns is left as the
// import has it.
void OxImportDialog::takeChoices() {
  NSArray* fields = import_->fieldNames();
  auto fieldAt = [&](int index) -> NSString* {
    // Item 0 and a negative index (no selection) give null, meaning no field or no key.
    return index >= 1 ? cast<NSString>(fields->objectAtIndex(static_cast<uint32_t>(index - 1))) : nullptr;
  };
  // Unmapped first, so that moving a field from one column to another
  // does not lose it on the way.
  for (size_t c = 0; c < fieldPopUps_.size(); ++c) import_->setFieldOfColumn(c, nullptr);
  for (size_t c = 0; c < fieldPopUps_.size(); ++c)
    import_->setFieldOfColumn(c, fieldAt(fieldPopUps_[c]->indexOfSelectedItem()));
  import_->setKeyField(fieldAt(keyPopUp_->indexOfSelectedItem()));
}

void OxImportDialog::listEntries(const std::vector<OxCSVImport::Entry>& entries) {
  rows_.clear();
  using Action = OxCSVImport::Action;
  const Action order[] = {Action::kRefuse, Action::kChange, Action::kAdd, Action::kUnchanged};
  const char* words[] = {"import_refuse", "import_change", "import_add", "import_same"};
  // One pass over the entries per action, so rows are grouped by action and keep the plan's order
  // within a group. With 990 refused and 50 changed entries, 10 changed ones still fit under the
  // limit of 1000 and the later groups are not visited.
  for (size_t k = 0; k < 4 && rows_.size() < kListedRows; ++k) {
    const std::string word(OxLocalizedString(words[k])->view());
    for (const OxCSVImport::Entry& e : entries) {
      if (e.action != order[k]) continue;
      if (rows_.size() >= kListedRows) break;
      rows_.push_back(Row{std::to_string(e.line), word, e.reason});
    }
  }
  if (results_) results_->reloadData();
}

void OxImportDialog::dryRun(NSObject*) {
  if (!import_) return;
  AutoreleasePool pool;
  takeChoices();
  const OxCSVImport::Plan plan = import_->plan();
  listEntries(plan.entries);
  // The counts come from the plan and not from rows_, so they stay right when the list is cut at
  // kListedRows.
  const auto& n = plan.counts;
  summary_->setStringValue(counted("import_plan", static_cast<unsigned>(n.added), static_cast<unsigned>(n.changed),
                                   static_cast<unsigned>(n.unchanged), static_cast<unsigned>(n.refused)));
}

void OxImportDialog::runImport(NSObject*) {
  if (!import_ || !sheet_) return;
  // Holds the dialog to the end of this method even if it is closed and leaves the list meanwhile.
  // Declared before the pool, it is released after the pool has drained.
  Ref<OxImportDialog> keep = retainRef(this);
  AutoreleasePool pool;
  takeChoices();
  OxCSVImport::Outcome outcome;
  {
    const size_t slash = path_.find_last_of('/');
    Ref<NSProgressIndicator> progress = adopt(NSProgressIndicator::alloc()->initWithTitle_text_total_cancellable(
        OxLocalizedString("import_title"), text(slash == std::string::npos ? path_ : path_.substr(slash + 1)),
        import_->rowCount(), true));
    // This lambda is the only link between the progress window and the run: its return value is
    // how Cancel reaches the import.
    outcome = import_->run([&](size_t done, size_t) { return progress->setDoneCount(done); });
    progress->close();
  }
  // Every sheet showing these records shows them now.
  if (OxWorkspace* workspace = sheet_->workspace()) workspace->refreshSheetsExceptThisOne(nullptr);
  // What is left to see: the rows refused.
  const OxCSVImport::Plan after = import_->plan();
  std::vector<OxCSVImport::Entry> refused;
  for (const OxCSVImport::Entry& e : after.entries)
    if (e.action == OxCSVImport::Action::kRefuse) refused.push_back(e);
  listEntries(refused);
  const auto& n = outcome.counts;
  NSString* said = outcome.cancelled
                       ? NSString::stringWithFormat(OxLocalizedString("import_cancelled")->UTF8String(),
                                                    static_cast<unsigned>(n.added), static_cast<unsigned>(n.changed))
                       : counted("import_done", static_cast<unsigned>(n.added), static_cast<unsigned>(n.changed),
                                 static_cast<unsigned>(n.unchanged), static_cast<unsigned>(n.refused));
  // Added to either text, so an import that was cancelled and also not stored says both.
  if (!outcome.stored)
    said = NSString::stringWithFormat("%s %s", said->UTF8String(), OxLocalizedString("import_notstored")->UTF8String());
  summary_->setStringValue(said);
}

uint32_t OxImportDialog::numberOfRowsInTableView(NSObject*) { return static_cast<uint32_t>(rows_.size()); }

NSObject* OxImportDialog::tableView_objectValueForTableColumn_row(NSObject*, NSObject* column, int32_t row) {
  // A row outside rows_ gets null, before the index is used.
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return nullptr;
  // The column arrives as a plain NSObject, so its identifier is asked for by name.
  auto* key = cast<NSString>(send(column, "identifier").object);
  const Row& r = rows_[static_cast<size_t>(row)];
  if (OxIsText(key, "line")) return text(r.line);
  if (OxIsText(key, "what")) return text(r.what);
  return text(r.reason);
}

void OxImportDialog::close(NSObject*) {
  if (window_) window_->close();
  // Does nothing if closing the window already led to windowShouldClose, since window_ is null by
  // then.
  tearDown();
}

bool OxImportDialog::windowShouldClose(NSObject*) {
  tearDown();
  return true;
}

void OxImportDialog::tearDown() {
  // A null window_ marks a dialog already torn down, which makes a second call harmless.
  if (!window_) return;
  // The last reference may be the list's, while the toolkit is still in a
  // call to this dialog: it goes with the current pool.
  keepUntilPoolEnds(this);
  // Controls do not retain their targets, so a button that outlives the dialog would otherwise
  // send to a freed object.
  for (NSButton* b : {dryRunButton_.get(), importButton_.get(), closeButton_.get()})
    if (b) b->setTarget(nullptr);
  if (results_) results_->setDataSource(nullptr);
  window_->setDelegate(nullptr);
  window_ = nullptr;
  // Comes last because it may drop the last lasting reference; the pool's one carries the dialog
  // through the rest of the call.
  dialogs()->removeObject(this);
}

}  // namespace oak
