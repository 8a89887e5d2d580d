// OxLayout: the layout files of the printed report. Each sheet has at most
// one, "layout/layout-<sheet name>.xml": a root element "tool" (attribute
// "name", the sheet's name) whose children are "label" elements, printed as
// they are, and "field" elements, whose text names a field of the sheet
// whose value is printed. Elements are placed on a page 800 layout units
// wide with the integer attributes posx, posy, width and height; the report
// designer adds fontfamily and fontsize.
//
// The same code reads layouts for the PDF action and for the report
// designer, and writes them for both (the default layout of a new sheet,
// the designer's saved file), so that what one writes the other reads back
// unchanged.
//
// A layout file holds at most kMaxFileBytes bytes and kMaxElements label
// and field elements. A larger file is refused before it is read (its size
// is checked first, and no more than the limit and one byte are ever read),
// so that neither the PDF action nor the designer takes memory out of
// proportion to what a page can show.
//
// A sheet name that contains "/", "\" or ".." names no layout file: sheet
// names also come from forms that other users designed, and the file must
// stay inside "layout/".
//
// Ownership: NSString results are registered in the current pool; parsed
// elements and documents are plain values owned by the caller.
// Threading: any thread (libxml2 is initialised once, on first use; every
// read has a parser context of its own).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSString.h"

namespace oak {

// One "label" or "field" element of a layout file. An attribute the element
// does not carry stays empty; a present integer attribute is read as the C
// library's atoi reads it (leading blanks and sign, digits up to the first
// other character, 0 when there are none).
struct OxLayoutElement {
  bool isField = false;  // a "field" element, else a "label"
  std::string text;      // the first child's text (UTF-8), empty when there is none
  std::optional<int> posx, posy, width, height, fontsize;
  std::optional<std::string> fontfamily;

  bool operator==(const OxLayoutElement&) const = default;
};

// A whole layout file: the root's "name" and its label and field elements
// in document order.
struct OxLayoutDocument {
  std::optional<std::string> name;
  std::vector<OxLayoutElement> elements;

  bool operator==(const OxLayoutDocument&) const = default;
};

// A field of a sheet as the default layout places it.
struct OxLayoutField {
  std::string name;
  std::string label;
};

struct OxLayout {
  // The most a layout file may hold: its size in bytes, and its label and
  // field elements.
  static constexpr size_t kMaxFileBytes = 2 * 1024 * 1024;
  static constexpr size_t kMaxElements = 10000;

  // Why a layout file was not read.
  enum class Failure {
    None,
    Unreadable,       // it cannot be opened or read
    TooLarge,         // more than kMaxFileBytes bytes
    TooManyElements,  // more than kMaxElements label and field elements
    Malformed,        // not well-formed XML
    NotALayout,       // the root element is not "tool"
  };

  // For a file beyond the limits (TooLarge, TooManyElements; null for any
  // other failure): the key of the localized text that says so, whose
  // "%s" are the file's path and limitValue.
  static const char* limitTextKey(Failure failure);
  // The limit the failure ran into: megabytes, or elements.
  static std::string limitValue(Failure failure);

  // Width of the layout page in layout units.
  static constexpr int kPageWidth = 800;
  // The font families an element may name, compared exactly.
  static constexpr const char* kFamilies[4] = {"Arial", "Times New Roman", "Tahoma", "Verdana"};

  // "layout/layout-%s.xml" with the sheet's name, or null when the name is
  // null or could name a file outside "layout/" (logged).
  static NSString* pathForSheetName(NSString* name);
  static bool isSafeSheetName(std::string_view name);

  // The default layout of a sheet: per field i (from 0) a field element at
  // posx 220 and a label element at posx 20, both at posy 20 + 40·i, 200
  // wide and 20 high.
  static OxLayoutDocument defaultDocument(const std::string& sheetName, const std::vector<OxLayoutField>& fields);

  // The file text of a layout: the root element on the first line, one
  // element per line with its attributes in the order posx, posy, width,
  // height, fontfamily, fontsize (those it carries), the closing root; each
  // line ends in a line feed, no XML declaration. Texts are escaped as XML
  // needs them, so every name and label reads back as it was.
  static std::string write(const OxLayoutDocument& document);

  // Reads the layout file at `path`. False when the file cannot be read, is
  // larger than the limits, is not well-formed XML or its root is not
  // "tool"; `error` (when given) then says why in one line, `failure` which
  // of these it was, and `document` is left empty.
  static bool read(const std::string& path, OxLayoutDocument* document, std::string* error = nullptr,
                   Failure* failure = nullptr);

  // The label and field elements among the root element's children, in
  // document order (every other node is passed over), whatever the root's
  // name. False when the file cannot be read, is larger than the limits or
  // is not well-formed XML; `elements` is then left empty and `failure`
  // (when given) says why.
  static bool readElements(NSString* path, std::vector<OxLayoutElement>* elements, Failure* failure = nullptr);
};

}  // namespace oak
