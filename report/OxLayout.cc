/*
 * Reads, writes and builds the XML layouts of printed report sheets. Both readers take the same
 * path: the file is brought into memory within a size limit, libxml2 parses those bytes, and the
 * root's label and field children are copied into plain values before the tree is freed. When
 * parsing yields no tree, a Failure has been set, and the readers rely on that to tell success
 * from failure. Writing goes the other way, leaving out absent attributes and escaping text. Sheet
 * names are checked before they become part of a path.
 */
#include "report/OxLayout.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "foundation/NSLog.h"

namespace oak {

namespace {

// atoi's reading, held within int instead of overflowing.
int integerOf(const char* text) {
  // strtol itself stops at the limits of long, and the comparisons then bring the value into int:
  // 3000000000 becomes 2147483647 where long has 64 bits. 12px gives 12 and abc gives 0.
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::optional<std::string> attribute(xmlNode* node, const char* name) {
  // xmlGetProp returns a copy that the caller must release with xmlFree, so the text moves into a
  // string first. An attribute that is present but empty gives an empty string, not nullopt.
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

// The bytes of the file at `path`, or nothing when it cannot be read or
// holds more than OxLayout::kMaxFileBytes. The size is looked at before
// anything is read, and reading stops one byte past the limit, so a file
// that grows meanwhile (or is no regular file) is refused all the same.
std::optional<std::string> boundedContents(const std::string& path, OxLayout::Failure* failure) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *failure = OxLayout::Failure::Unreadable;
    return std::nullopt;
  }
  struct stat info {};
  // Asks the open file rather than the path, so the size belongs to the very file that is read.
  // st_size is a length only for a regular file; for a pipe, say, the loop below enforces the
  // limit.
  if (::fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) > OxLayout::kMaxFileBytes) {
    std::fclose(file);
    *failure = OxLayout::Failure::TooLarge;
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  bool failed = false;
  // The limit itself still allows another read: a file of exactly 2097152 bytes fills the buffer
  // 32 times, and the 33rd read shows whether it ends there or is too large.
  while (bytes.size() <= OxLayout::kMaxFileBytes) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, file);
    bytes.append(buffer, n);
    if (n < sizeof buffer) {
      // fread returns a short count both at the end and on an error; ferror tells them apart, so a
      // half-read file is not passed on as a whole one.
      failed = std::ferror(file) != 0;
      break;
    }
  }
  std::fclose(file);
  if (failed) {
    *failure = OxLayout::Failure::Unreadable;
    return std::nullopt;
  }
  if (bytes.size() > OxLayout::kMaxFileBytes) {
    *failure = OxLayout::Failure::TooLarge;
    return std::nullopt;
  }
  return bytes;
}

// Parses `path` with a context of its own, so that errors are kept for the
// caller instead of being printed, and no network is ever reached.
xmlDoc* parse(const std::string& path, std::string* error, OxLayout::Failure* failure) {
  // libxml2 must be initialised before several threads parse, and call_once makes latecomers wait
  // until the first has finished.
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  const std::optional<std::string> bytes = boundedContents(path, failure);
  if (!bytes) {
    if (error)
      *error = *failure == OxLayout::Failure::TooLarge
                   ? "the file is larger than the " + std::to_string(OxLayout::kMaxFileBytes) + " bytes a layout may have"
                   : "cannot be read";
    return nullptr;
  }
  xmlParserCtxt* context = xmlNewParserCtxt();
  if (!context) {
    if (error) *error = "out of memory";
    *failure = OxLayout::Failure::Unreadable;
    return nullptr;
  }
  // The size fits an int because boundedContents lets through at most 2 MiB. The path only labels
  // the document here; the bytes come from memory.
  xmlDoc* document = xmlCtxtReadMemory(context, bytes->data(), static_cast<int>(bytes->size()), path.c_str(),
                                       nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!document) {
    *failure = OxLayout::Failure::Malformed;
    if (error) {
      // The error belongs to the context, so its message has to be copied before the context is
      // freed. Trailing line feeds are trimmed to keep the result on one line.
      const xmlError* last = xmlCtxtGetLastError(context);
      if (last && last->message) {
        std::string message = last->message;
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        *error = last->line > 0 ? "line " + std::to_string(last->line) + ": " + message : message;
      } else {
        *error = "cannot be read";
      }
    }
  }
  // The document outlives its context; the caller must release it with xmlFreeDoc.
  xmlFreeParserCtxt(context);
  return document;
}

// False when the root has more label and field elements than a layout
// may have.
bool elementsOf(xmlNode* root, std::vector<OxLayoutElement>* elements) {
  for (xmlNode* node = root ? root->children : nullptr; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const bool isField = isNamed(node, "field");
    if (!isField && !isNamed(node, "label")) continue;
    // Tested before adding: the 10000th element is stored, the 10001st empties the list and ends
    // the walk. Children with other names never count.
    if (elements->size() == OxLayout::kMaxElements) {
      elements->clear();
      return false;
    }
    OxLayoutElement e;
    e.isField = isField;
    xmlNode* first = node->children;
    if (first && (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE) && first->content)
      e.text = reinterpret_cast<const char*>(first->content);
    e.posx = integerAttribute(node, "posx");
    e.posy = integerAttribute(node, "posy");
    e.width = integerAttribute(node, "width");
    e.height = integerAttribute(node, "height");
    e.fontsize = integerAttribute(node, "fontsize");
    e.fontfamily = attribute(node, "fontfamily");
    elements->push_back(std::move(e));
  }
  return true;
}

// XML text of `text` inside an element (inAttribute false) or a quoted
// attribute. Carriage returns, and in attributes line feeds and tabs, are
// written as character references, which a reader keeps as they are.
std::string escaped(std::string_view text, bool inAttribute) {
  // An XML reader turns a literal carriage return and line feed into one line feed, and a literal
  // line feed or tab in an attribute into a space. Without the references, a name containing them
  // would come back changed.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += inAttribute ? "&quot;" : "\""; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += inAttribute ? "&#10;" : "\n"; break;
      case '\t': out += inAttribute ? "&#9;" : "\t"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

const char* OxLayout::limitTextKey(Failure failure) {
  switch (failure) {
    case Failure::TooLarge: return "layout_toolarge";
    case Failure::TooManyElements: return "layout_toomany";
    default: return nullptr;
  }
}

std::string OxLayout::limitValue(Failure failure) {
  // 2097152 / 1048576 gives "2" for TooLarge. Any other failure yields the element count, so the
  // value has a meaning only where limitTextKey returns a key.
  return failure == Failure::TooLarge ? std::to_string(kMaxFileBytes / (1024 * 1024)) : std::to_string(kMaxElements);
}

bool OxLayout::isSafeSheetName(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

NSString* OxLayout::pathForSheetName(NSString* name) {
  if (!name) return nullptr;
  if (!isSafeSheetName(name->view())) {
    NSLog("sheet name '%s' cannot name a layout file", name->UTF8String());
    return nullptr;
  }
  return NSString::stringWithFormat("layout/layout-%s.xml", name->UTF8String());
}

OxLayoutDocument OxLayout::defaultDocument(const std::string& sheetName, const std::vector<OxLayoutField>& fields) {
  OxLayoutDocument document;
  document.name = sheetName;
  int i = 0;
  for (const OxLayoutField& f : fields) {
    // One i serves both elements, so label and field share a row: posy is 20, 60, 100 for the
    // first three fields. The label's 200 units from posx 20 end at 220, where the field starts.
    // The initialisers below depend on the member order of OxLayoutElement.
    const int posy = 20 + 40 * i++;
    document.elements.push_back({true, f.name, 220, posy, 200, 20, std::nullopt, std::nullopt});
    document.elements.push_back({false, f.label, 20, posy, 200, 20, std::nullopt, std::nullopt});
  }
  return document;
}

std::string OxLayout::write(const OxLayoutDocument& document) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // operator+ on temporary strings.
  std::string out;
  if (document.name) {
    out += "<tool name=\"";
    out += escaped(*document.name, true);
    out += "\">\n";
  } else {
    out += "<tool>\n";
  }
  for (const OxLayoutElement& e : document.elements) {
    const char* tag = e.isField ? "field" : "label";
    out += "<";
    out += tag;
    auto number = [&out](const char* name, const std::optional<int>& value) {
      // A missing value writes no attribute, so it reads back as absent rather than as 0.
      if (!value) return;
      out += ' ';
      out += name;
      out += "=\"";
      out += std::to_string(*value);
      out += '"';
    };
    number("posx", e.posx);
    number("posy", e.posy);
    number("width", e.width);
    number("height", e.height);
    if (e.fontfamily) {
      out += " fontfamily=\"";
      out += escaped(*e.fontfamily, true);
      out += '"';
    }
    number("fontsize", e.fontsize);
    out += '>';
    out += escaped(e.text, false);
    out += "</";
    out += tag;
    out += ">\n";
  }
  out += "</tool>\n";
  return out;
}

bool OxLayout::read(const std::string& path, OxLayoutDocument* document, std::string* error, Failure* failure) {
  Failure why = Failure::None;
  OxLayoutDocument result;
  xmlDoc* parsed = parse(path, error, &why);
  if (parsed) {
    xmlNode* root = xmlDocGetRootElement(parsed);
    if (!root || !isNamed(root, "tool")) {
      why = Failure::NotALayout;
      if (error) *error = "the root element is not \"tool\"";
    } else {
      result.name = attribute(root, "name");
      if (!elementsOf(root, &result.elements)) {
        why = Failure::TooManyElements;
        if (error) *error = "more than " + std::to_string(kMaxElements) + " elements, the most a layout may have";
      }
    }
    xmlFreeDoc(parsed);
  }
  if (failure) *failure = why;
  if (why != Failure::None) {
    // Clears what the caller's document held before, and a result filled only in part is never
    // handed out.
    if (document) *document = {};
    return false;
  }
  if (document) *document = std::move(result);
  return true;
}

bool OxLayout::readElements(NSString* path, std::vector<OxLayoutElement>* elements, Failure* failure) {
  if (elements) elements->clear();
  // A null path counts as unreadable, so the null that pathForSheetName gives for a refused name
  // can be passed straight in.
  Failure why = path ? Failure::None : Failure::Unreadable;
  std::vector<OxLayoutElement> found;
  if (path) {
    if (xmlDoc* document = parse(std::string(path->view()), nullptr, &why)) {
      if (!elementsOf(xmlDocGetRootElement(document), &found)) why = Failure::TooManyElements;
      xmlFreeDoc(document);
    }
  }
  if (failure) *failure = why;
  if (why != Failure::None) return false;
  if (elements) *elements = std::move(found);
  return true;
}

}  // namespace oak
