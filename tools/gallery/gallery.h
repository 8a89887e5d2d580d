// The toolkit gallery: a window that holds one of every control, a tab view
// with two pages (a table with a data source, and a small form), a menu bar
// and a status item, wired together the way the application wires its own
// windows (targets and actions, key equivalents, a responder chain, tool
// tips in a status line).
//
// Ownership: build answers a +1 controller that holds everything it made.
// Threading: main thread only.
#pragma once

#include <string>
#include <vector>

#include "foundation/NSObject.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSDatePicker.h"
#include "toolkit/NSMenu.h"
#include "toolkit/NSStatusBar.h"
#include "toolkit/NSTabView.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSWindow.h"

namespace oak::gallery {

class GalleryController : public NSObject {
  OAK_CLASS(GalleryController, NSObject)
 public:
  // Makes the window and everything in it (the application must exist).
  static GalleryController* build();

  // Actions.
  void sayHello(NSObject* sender);
  void clear(NSObject* sender);
  void quit(NSObject* sender);
  void about(NSObject* sender);
  void sortByColumn(NSObject* column);
  void rowSelected(NSObject* notification);
  void statusItemClicked(NSObject* sender);

  // The table's data source.
  int numberOfRowsInTableView(NSObject* table);
  NSObject* tableView_objectValueForTableColumn_row(NSObject* table, NSObject* column, int row);

  Ref<NSWindow> window;
  Ref<NSTextField> name;
  Ref<NSSecureTextField> password;
  Ref<NSTextView> notes;
  Ref<NSPopUpButton> colour;
  Ref<NSDatePicker> when;
  Ref<NSDatePicker> day;
  Ref<NSButton> hello;
  Ref<NSButton> clearButton;
  Ref<NSTextField> greeting;
  Ref<NSTextField> statusLine;
  Ref<NSTabView> tabs;
  Ref<NSTableView> table;
  Ref<NSTextField> city;
  Ref<NSButton> pageButton;
  Ref<NSMenu> mainMenu;
  Ref<NSStatusItem> statusItem;

 private:
  struct Row {
    std::string name, city;
    int number;
  };
  std::vector<Row> rows_;
};

}  // namespace oak::gallery
