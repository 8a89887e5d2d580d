// OxLayout: the layout files of the printed report. Each sheet has at most
// one, "layout/layout-<sheet name>.xml": a root element "tool" (attribute
// "name", the sheet's name) whose children are "label" elements, printed as
// they are, and "field" elements, whose text names a field of the sheet
// whose value is printed. Elements are placed on a page 800 layout units
// wide with the integer attributes posx, posy, width and height; the report
// designer adds fontfamily and fontsize.
//
// A sheet name that contains "/", "\" or ".." names no layout file: sheet
// names also come from forms that other users designed, and the file must
// stay inside "layout/".
//
// Ownership: NSString results are registered in the current pool; parsed
// elements are plain values owned by the caller.
// Threading: any thread (libxml2 is initialised once, on first use).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/NSString.h"

namespace oak {

class OxSheet;

// One "label" or "field" element of a layout file. An attribute the element
// does not carry stays empty; a present integer attribute is read as the C
// library's atoi reads it (leading blanks and sign, digits up to the first
// other character, 0 when there are none).
struct OxLayoutElement {
  bool isField = false;  // a "field" element, else a "label"
  std::string text;      // the first child's text (UTF-8), empty when there is none
  std::optional<int> posx, posy, width, height, fontsize;
  std::optional<std::string> fontfamily;
};

struct OxLayout {
  // Width of the layout page in layout units.
  static constexpr int kPageWidth = 800;

  // "layout/layout-%s.xml" with the sheet's name, or null when the name is
  // null or could name a file outside "layout/" (logged).
  static NSString* pathForSheetName(NSString* name);

  // The default layout of a sheet: per field descriptor i (from 0) a field
  // element at posx 220 and a label element at posx 20, both at posy
  // 20 + 40·i, 200 wide and 20 high; one element per line, no XML
  // declaration, the names and labels inserted unescaped.
  static std::string defaultLayoutOfSheet(OxSheet* sheet);

  // Reads the layout file at `path`: the label and field elements among the
  // root element's children, in document order (every other node is passed
  // over). False when the file cannot be read or is not well-formed XML;
  // `elements` is then left empty.
  static bool readElements(NSString* path, std::vector<OxLayoutElement>* elements);
};

}  // namespace oak
