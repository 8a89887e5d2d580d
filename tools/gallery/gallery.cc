/*
 * One call to build makes the whole window, and from then on everything happens in callbacks.
 * Buttons, menu items, column headers and the status item name the controller as their target, and
 * the table asks it for rows and cell values. The actions share rows_ and the greeting label:
 * sorting reorders rows_ and reloads the table, selecting a row reads the same vector by position,
 * and several actions report by writing to the label.
 */
#include "tools/gallery/gallery.h"

#include <algorithm>

#include "foundation/NSNumber.h"
#include "toolkit/NSAlert.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSImage.h"
#include "toolkit/NSNotification.h"

namespace oak::gallery {

// Actions, the observer and the data source reach the controller by selector text, so each string
// given to setAction or addObserver in build must be spelled exactly as here, colons included. A
// new action needs an entry here as well as a method.
OAK_DEFINE_CLASS(
    GalleryController, NSObject,
    .methods({oak::method("sayHello:", &GalleryController::sayHello), oak::method("clear:", &GalleryController::clear),
              oak::method("quit:", &GalleryController::quit), oak::method("about:", &GalleryController::about),
              oak::method("sortByColumn:", &GalleryController::sortByColumn),
              oak::method("rowSelected:", &GalleryController::rowSelected),
              oak::method("statusItemClicked:", &GalleryController::statusItemClicked),
              oak::method("numberOfRowsInTableView:", &GalleryController::numberOfRowsInTableView),
              oak::method("tableView:objectValueForTableColumn:row:",
                          &GalleryController::tableView_objectValueForTableColumn_row)}));

namespace {

// adopt takes over the reference that alloc made without adding another, so the Ref returned is
// the owner.
template <class T>
Ref<T> make(NSRect frame) {
  return adopt(T::alloc()->initWithFrame(frame));
}

Ref<NSMenuItem> menuItem(const char* title, SEL action, NSObject* target) {
  Ref<NSMenuItem> item = adopt(
      NSMenuItem::alloc()->initWithTitle_action_keyEquivalent(NSString::stringWithUTF8String(title), action, nullptr));
  item->setTarget(target);
  return item;
}

// The items come as bare pointers taken from Ref temporaries in the caller's expression. Those
// live until that whole expression ends, so they are valid throughout this call.
Ref<NSMenuItem> submenu(const char* title, std::initializer_list<NSMenuItem*> items) {
  Ref<NSMenu> menu = adopt(NSMenu::alloc()->initPopupMenuWithTitle(NSString::stringWithUTF8String(title)));
  for (NSMenuItem* i : items) menu->addItem(i);
  // The entry that opens the submenu has neither action nor target; only the items inside it do
  // something.
  Ref<NSMenuItem> item = menuItem(title, nullptr, nullptr);
  item->setSubmenu(menu);
  return item;
}

}  // namespace

GalleryController* GalleryController::build() {
  GalleryController* g = GalleryController::alloc();
  const char* names[] = {"Ada", "Boris", "Cecilie", "Dalibor", "Eva", "Filip", "Gita", "Hynek"};
  const char* cities[] = {"Brno", "Praha", "Olomouc", "Plzen", "Zlin"};
  // The factors mix the sample data without chance: row 3 is Dalibor, Zlin (9 % 5 = 4) and 10 (111
  // % 101). Names repeat after 8 rows and cities after 5, so no pair of them recurs within 24
  // rows, and all the numbers differ.
  for (int i = 0; i < 24; ++i) g->rows_.push_back(Row{names[i % 8], cities[(i * 3) % 5], (i * 37) % 101});

  g->window =
      adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(40, 40, 820, 620), 1, 2, true));
  NSWindow* w = g->window;
  w->setTitle("Toolkit gallery"_ns);
  NSView* content = w->contentView();
  // Heights count up from the bottom edge, so positions are written as H minus a distance from the
  // top. The form's rows are 25 apart and 20 high, which leaves a gap of 5.
  const float H = content->bounds().height;

  // The menu bar comes first: it takes its height from the client area.
  g->mainMenu = adopt(NSMenu::alloc()->initWithTitle("Main menu"_ns));
  g->mainMenu->addItem(submenu("File", {menuItem("Quit", "quit:", g)}));
  g->mainMenu->addItem(submenu("Help", {menuItem("About...", "about:", g)}));
  w->setMenu(g->mainMenu);

  // The form on the left.
  NSTextField::labelInView_frame_string(content, NSMakeRect(10, H - 50, 100, 20), "Name"_ns);
  g->name = make<NSTextField>(NSMakeRect(120, H - 50, 200, 20));
  g->name->setToolTip("Type a name and press Return"_ns);
  content->addSubview(g->name);
  NSTextField::labelInView_frame_string(content, NSMakeRect(10, H - 75, 100, 20), "Password"_ns);
  g->password = make<NSSecureTextField>(NSMakeRect(120, H - 75, 200, 20));
  g->password->setToolTip("Shown as dots"_ns);
  content->addSubview(g->password);
  NSTextField::labelInView_frame_string(content, NSMakeRect(10, H - 100, 100, 20), "Colour"_ns);
  // The top edge, H - 200 + 120 = H - 80, lines up with the label's, H - 100 + 20. The rest of the
  // height is room for the opened list and reaches over the two date rows below.
  g->colour = make<NSPopUpButton>(NSMakeRect(120, H - 200, 200, 120));
  for (const char* c : {"red", "green", "blue"}) g->colour->addItemWithTitle(NSString::stringWithUTF8String(c));
  g->colour->setToolTip("A drop-down list"_ns);
  content->addSubview(g->colour);
  // Indexes start at 0, so green is selected at first; the items must be added before this.
  g->colour->selectItemAtIndex(1);
  NSTextField::labelInView_frame_string(content, NSMakeRect(10, H - 125, 100, 20), "When"_ns);
  g->when = make<NSDatePicker>(NSMakeRect(120, H - 125, 200, 20));
  content->addSubview(g->when);
  NSTextField::labelInView_frame_string(content, NSMakeRect(10, H - 150, 100, 20), "Day"_ns);
  g->day = make<NSDatePicker>(NSMakeRect(120, H - 150, 200, 20));
  g->day->setDateOnly(true);
  content->addSubview(g->day);
  NSTextField::labelInView_frame_string(content, NSMakeRect(10, H - 175, 100, 20), "Notes"_ns);
  g->notes = make<NSTextView>(NSMakeRect(120, H - 295, 200, 120));
  g->notes->setString("A multi-line edit.\nIt scrolls."_ns);
  g->notes->setToolTip("Several lines"_ns);
  content->addSubview(g->notes);

  g->hello = NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(10, H - 330, 150, 25),
                                                              "Say hello (Return)"_ns, g, "sayHello:");
  // controlProc turns Return and Escape pressed in a text field into these key equivalents, so
  // they work without the button having the focus.
  g->hello->setKeyEquivalent("\r"_ns);
  g->clearButton = NSButton::buttonInView_frame_title_target_action(content, NSMakeRect(170, H - 330, 150, 25),
                                                                    "Clear (Escape)"_ns, g, "clear:");
  g->clearButton->setKeyEquivalent("\x1b"_ns);
  g->greeting = NSTextField::labelInView_frame_string(content, NSMakeRect(10, H - 360, 310, 20), ""_ns);

  // Tab moves through the text fields, Shift-Tab back.
  g->name->setNextResponder(g->password);
  g->password->setNextResponder(g->name);

  // The tab view on the right: a table and a small form.
  g->tabs = make<NSTabView>(NSMakeRect(340, 40, 470, H - 50));
  content->addSubview(g->tabs);
  Ref<NSTabViewItem> tablePage = adopt(NSTabViewItem::alloc()->initWithIdentifier("Table"_ns));
  Ref<NSTabViewItem> formPage = adopt(NSTabViewItem::alloc()->initWithIdentifier("Form"_ns));
  g->tabs->addTabViewItem(tablePage);
  g->tabs->addTabViewItem(formPage);

  NSView* page = tablePage->view();
  const float P = page->bounds().height;
  g->table = make<NSTableView>(NSMakeRect(5, 5, page->bounds().width - 10, P - 10));
  g->table->setToolTip("Click a header to sort"_ns);
  page->addSubview(g->table);
  const char* headers[] = {"Name", "City", "Number"};
  for (int c = 0; c < 3; ++c) {
    // The identifier is the column's position as a number. sortByColumn and the data source choose
    // the Row member by it, so the order of headers must match their cases: 0 name, 1 city, 2
    // number.
    Ref<NSTableColumn> column = adopt(NSTableColumn::alloc()->initWithIdentifier(NSNumber::numberWithInt(c)));
    column->headerCell()->setStringValue(NSString::stringWithUTF8String(headers[c]));
    column->headerCell()->setTarget(g);
    column->headerCell()->setAction("sortByColumn:");
    if (c == 2) column->setWidth(80);
    g->table->addTableColumn(column);
  }
  g->table->setDataSource(g);
  // Reloading comes after the columns and the data source are set, as it is what makes the table
  // ask for its contents.
  g->table->reloadData();
  // Giving the table as the object limits the observer to this table's selection; another table's
  // notifications would not arrive.
  NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
      g, "rowSelected:", "NSTableViewSelectionDidChangeNotification"_ns, g->table);

  NSView* form = formPage->view();
  const float F = form->bounds().height;
  NSTextField::labelInView_frame_string(form, NSMakeRect(10, F - 40, 100, 20), "City"_ns);
  g->city = make<NSTextField>(NSMakeRect(120, F - 40, 200, 20));
  g->city->setStringValue("Brno"_ns);
  form->addSubview(g->city);
  // Both greeting buttons share one action, and sayHello tells them apart by the sender, so
  // pageButton has to be kept.
  g->pageButton = NSButton::buttonInView_frame_title_target_action(form, NSMakeRect(120, F - 75, 120, 25),
                                                                   "Greet the city"_ns, g, "sayHello:");

  // The status line shows the tool tip of the control under the mouse.
  g->statusLine =
      NSTextField::labelInView_frame_string(content, NSMakeRect(10, 40, 320, 20), "Move the mouse over a control"_ns);
  // The line is registered with the application because the window procedures, which know nothing
  // of this controller, write the tool tips to it.
  NSApplication::setStatusLine(g->statusLine);

  // The notification-area icon.
  g->statusItem = NSStatusBar::systemStatusBar()->statusItemWithLength(0);
  g->statusItem->setTitle("OAK"_ns);
  g->statusItem->setTarget(g);
  g->statusItem->setAction("statusItemClicked:");
  g->statusItem->setImage(NSImage::applicationIcon());

  w->orderFront(nullptr);
  w->makeFirstResponder(g->name);
  return g;
}

void GalleryController::sayHello(NSObject* sender) {
  // Only the button on the form page reads the city; every other sender gets the name. An empty
  // field greets "world", while the initial city gives "Hello, Brno!".
  NSString* who = sender == pageButton.get() ? city->stringValue() : name->stringValue();
  greeting->setStringValue(NSString::stringWithFormat("Hello, %s!", who->length() ? who->UTF8String() : "world"));
}

// Only the name, the password and the greeting are emptied; the notes, dates, colour and city keep
// their values.
void GalleryController::clear(NSObject*) {
  name->setStringValue(""_ns);
  password->setStringValue(""_ns);
  greeting->setStringValue(""_ns);
}

void GalleryController::quit(NSObject* sender) { NSApplication::shared()->terminate(sender); }

void GalleryController::about(NSObject*) {
  // The two null titles leave OK as the only button, and runModal returns once the alert is
  // dismissed.
  NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
      "Toolkit gallery"_ns, "OK"_ns, nullptr, nullptr, "Every control of the toolkit in one window."_ns)
      ->runModal();
}

void GalleryController::sortByColumn(NSObject* column) {
  auto* c = cast<NSTableColumn>(column);
  if (!c) return;
  // The identifier is used without a check, so every column whose header calls this action must
  // carry an NSNumber.
  const int by = cast<NSNumber>(c->identifier())->intValue();
  // A stable sort keeps the earlier order among equal rows: sorting by name and then by city lists
  // the names in order within each city. Sorting is always ascending, so a second click on the
  // same header changes nothing.
  std::stable_sort(rows_.begin(), rows_.end(), [by](const Row& a, const Row& b) {
    if (by == 0) return a.name < b.name;
    if (by == 1) return a.city < b.city;
    return a.number < b.number;
  });
  table->reloadData();
}

void GalleryController::rowSelected(NSObject*) {
  const int row = table->selectedRow();
  // A negative row means that nothing is selected, and the greeting then stays as it was. The
  // index counts rows in their present order, so after a sort it finds the row now shown there.
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  greeting->setStringValue(NSString::stringWithFormat("Row %d: %s", row, rows_[static_cast<size_t>(row)].name.c_str()));
}

void GalleryController::statusItemClicked(NSObject*) { window->orderFront(nullptr); }

int GalleryController::numberOfRowsInTableView(NSObject*) { return static_cast<int>(rows_.size()); }

NSObject* GalleryController::tableView_objectValueForTableColumn_row(NSObject*, NSObject* column, int row) {
  auto* c = cast<NSTableColumn>(column);
  // A sender that is not a column or a row outside the vector gives an empty answer instead of
  // reading past the end.
  if (!c || row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  const Row& r = rows_[static_cast<size_t>(row)];
  switch (cast<NSNumber>(c->identifier())->intValue()) {
    case 0: return NSString::stringWithUTF8String(r.name.c_str());
    case 1: return NSString::stringWithUTF8String(r.city.c_str());
    default: return NSNumber::numberWithInt(r.number);
  }
}

}  // namespace oak::gallery
