/*
 * Builds and reads the XML layouts of the printed report. One part derives the path of a sheet's
 * layout file, another writes a default layout as text from the sheet's field descriptors, and the
 * third parses a file with libxml2 into plain elements. They share no data, so the caller carries
 * the path or the text between them. Strings are copied out of the libxml2 tree before it is
 * freed.
 */
#include "sheets/OxLayout.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSLog.h"
#include "sheets/OxActionTestForm.h"
#include "sheets/OxSheet.h"

namespace oak {

namespace {

// atoi's reading, held within int instead of overflowing.
int integerOf(const char* text) {
  long value = std::strtol(text, nullptr, 10);
  // strtol itself stops at the limits of long; these checks bring a wider long into int, so
  // "99999999999" gives INT_MAX instead of a truncated number.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Absent and empty differ: a missing attribute gives nullopt, while one with an empty value gives
// an empty string, which integerAttribute turns into 0.
std::optional<std::string> attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

std::optional<int> integerAttribute(xmlNode* node, const char* name) {
  std::optional<std::string> text = attribute(node, name);
  if (!text) return std::nullopt;
  return integerOf(text->c_str());
}

bool isNamed(xmlNode* node, const char* name) {
  return node->name && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

std::string textOf(NSObject* o) { return o ? std::string(o->description()->view()) : std::string(); }

}  // namespace

NSString* OxLayout::pathForSheetName(NSString* name) {
  if (!name) return nullptr;
  if (!OxActionTestForm::isSafeSheetName(name)) {
    NSLog("sheet name '%s' cannot name a layout file", name->UTF8String());
    return nullptr;
  }
  return NSString::stringWithFormat("layout/layout-%s.xml", name->UTF8String());
}

std::string OxLayout::defaultLayoutOfSheet(OxSheet* sheet) {
  std::string out = "<tool name=\"" + textOf(sheet ? sheet->name() : nullptr) + "\">\n";
  if (!sheet || !sheet->fields()) return out + "</tool>\n";
  int i = 0;
  // An entry that is not an array still takes its row, with empty texts, so the third entry stands
  // at posy 20 + 40·2 = 100 whatever came before it.
  for (NSObject* o : *sheet->fields()) {
    auto* descriptor = cast<NSArray>(o);
    NSObject* name = descriptor ? descriptor->objectAtIndex(0) : nullptr;
    NSObject* label = name && sheet->fieldLabels() ? sheet->fieldLabels()->objectForKey(name) : nullptr;
    const std::string posy = std::to_string(20 + 40 * i);
    out += "<field posx=\"220\" posy=\"" + posy + "\" width=\"200\" height=\"20\">" + textOf(name) + "</field>\n";
    out += "<label posx=\"20\" posy=\"" + posy + "\" width=\"200\" height=\"20\">" + textOf(label) + "</label>\n";
    ++i;
  }
  return out + "</tool>\n";
}

bool OxLayout::readElements(NSString* path, std::vector<OxLayoutElement>* elements) {
  if (elements) elements->clear();
  if (!path) return false;
  // libxml2 wants its global setup done before several threads parse; call_once makes a second
  // caller wait until it has finished.
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  // No network access while reading: a layout file names no outside
  // resources that the report would need.
  xmlDoc* document = xmlReadFile(path->UTF8String(), nullptr, XML_PARSE_NONET);
  if (!document) return false;
  xmlNode* root = xmlDocGetRootElement(document);
  for (xmlNode* node = root ? root->children : nullptr; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const bool isField = isNamed(node, "field");
    if (!isField && !isNamed(node, "label")) continue;
    OxLayoutElement e;
    e.isField = isField;
    // Just the first child counts: text after a nested element or comment is not joined on, and
    // when such a node comes first the text stays empty.
    xmlNode* first = node->children;
    if (first && (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE) && first->content)
      e.text = reinterpret_cast<const char*>(first->content);
    e.posx = integerAttribute(node, "posx");
    e.posy = integerAttribute(node, "posy");
    e.width = integerAttribute(node, "width");
    e.height = integerAttribute(node, "height");
    e.fontsize = integerAttribute(node, "fontsize");
    e.fontfamily = attribute(node, "fontfamily");
    if (elements) elements->push_back(std::move(e));
  }
  xmlFreeDoc(document);
  return true;
}

}  // namespace oak
