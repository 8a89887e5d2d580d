#include "report/OxReport.h"

#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_fontdef.h>
#include <hpdf_objects.h>
#include <hpdf_pages.h>
#include <hpdf_streams.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>

#include "foundation/LXFileSystem.h"
#include "foundation/NSLog.h"

namespace oak {

namespace {

// Distance of the first baseline below an element's position, the least
// distance between lines, and the margins a text keeps, in points.
constexpr float kTopMargin = 10;
constexpr float kLineHeight = 12;
constexpr float kBottomMargin = 20;
constexpr float kRightMargin = 10;
constexpr uint32_t kReplacement = 0xFFFD;

int familyIndex(const std::optional<std::string>& family) {
  if (!family) return -1;
  for (int i = 0; i < 4; ++i)
    if (OxLayout::kFamilies[i] == *family) return i;
  return -1;
}

// Watches one document for errors of the PDF library. The library calls the
// handler and then returns from the failing call; the first error is
// written out and the document is abandoned after that call.
struct DocumentState {
  bool failed = false;
};

void HPDF_STDCALL reportError(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
  auto* state = static_cast<DocumentState*>(data);
  if (!state || state->failed) return;
  state->failed = true;
  NSLog("ERROR: error_no=%04X, detail_no=%u", static_cast<unsigned>(error), static_cast<unsigned>(detail));
}

// The next character of UTF-8 text at `i` (advanced past it); a byte that
// starts no valid sequence reads as the replacement character.
uint32_t nextCharacter(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  uint32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  return c;
}

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The UTF-16BE hexadecimal form of one character, as a PDF text string.
std::string utf16Hex(uint32_t c) {
  char buffer[16];
  if (c < 0x10000) {
    std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(c));
  } else {
    const uint32_t v = c - 0x10000;
    std::snprintf(buffer, sizeof buffer, "%04X%04X", static_cast<unsigned>(0xD800 + (v >> 10)),
                  static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
  }
  return buffer;
}

// The character map that gives readers the text of a font used in UTF-8:
// there the library writes each character as its own code (below U+FFFF),
// so the map is the identity, in ranges that keep their first byte. (The
// library's own map names a range type that readers refuse.)
const std::string& identityToUnicode() {
  static const std::string text = [] {
    std::vector<std::string> ranges;
    char buffer[40];
    for (unsigned high = 0; high <= 0xFF; ++high) {
      if (high >= 0xD8 && high <= 0xDF) continue;  // surrogates name no character
      std::snprintf(buffer, sizeof buffer, "<%02X00> <%02XFF> <%02X00>\n", high, high, high);
      ranges.push_back(buffer);
    }
    std::string out = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    for (size_t i = 0; i < ranges.size(); i += 100) {
      const size_t n = std::min<size_t>(100, ranges.size() - i);
      out += std::to_string(n) + " beginbfrange\n";
      for (size_t k = 0; k < n; ++k) out += ranges[i + k];
      out += "endbfrange\n";
    }
    return out + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  }();
  return text;
}

// The paragraphs of a text: carriage returns end lines, as do line feeds
// (a CR LF pair ends one line), so values typed on any system print alike.
std::vector<std::string_view> paragraphsOf(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    out.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

// One character as it is drawn: the font and the bytes that show it there,
// its advance in points, and, for a replacement, the character it stands
// for.
struct Glyph {
  HPDF_Font font = nullptr;
  std::string bytes;
  float width = 0;
  uint32_t standsFor = 0;
  bool space = false;
};
using Line = std::vector<Glyph>;

// One report font file: its definition (for the glyphs it has) and the
// font object of each encoding, made when first needed.
struct Face {
  const char* name = nullptr;
  HPDF_FontDef definition = nullptr;
  HPDF_Font encoded = nullptr;  // CP1250
  HPDF_Font unicode = nullptr;  // UTF-8
};

class Renderer {
 public:
  Renderer(HPDF_Doc pdf, DocumentState& state, const OxReportOptions& options)
      : pdf_(pdf), state_(state), options_(options) {}

  bool loadFonts() {
    HPDF_UseUTFEncodings(pdf_);
    for (int i = 0; i < 8; ++i) {
      faces_[i].name = HPDF_LoadTTFontFromFile(pdf_, OxReport::kFontFiles[i], HPDF_TRUE);
      if (state_.failed) return false;
      faces_[i].encoded = HPDF_GetFont(pdf_, faces_[i].name, "CP1250");
      if (state_.failed) return false;
      faces_[i].definition = HPDF_GetFontDef(pdf_, faces_[i].name);
    }
    if (HPDF_Encoder encoder = HPDF_GetEncoder(pdf_, "CP1250")) {
      for (unsigned code = 0x20; code <= 0xFF; ++code) {
        const HPDF_UNICODE u = HPDF_Encoder_GetUnicode(encoder, static_cast<HPDF_UINT16>(code));
        if (u != 0 && !cp1250_.count(u)) cp1250_[u] = static_cast<char>(code);
      }
    }
    return !state_.failed;
  }

  Face& face(int index) { return faces_[index]; }

  // The glyphs of one paragraph in `face` at `size` points. A paragraph
  // the face can show wholly in CP1250 is written in it; otherwise every
  // character goes through UTF-8, in the face when it has the glyph, in
  // the fallback face when that has it, else as the replacement.
  Line glyphsOf(std::string_view text, Face& face, bool bold, float size) {
    std::vector<uint32_t> characters;
    for (size_t i = 0; i < text.size();) {
      uint32_t c = nextCharacter(text, i);
      if (c == '\t') c = ' ';
      if (c < 0x20 || c == 0x7F) continue;
      characters.push_back(c);
    }
    bool encodable = true;
    for (uint32_t c : characters)
      if (!cp1250_.count(c) || !has(face, c)) {
        encodable = false;
        break;
      }
    Line line;
    line.reserve(characters.size());
    for (uint32_t c : characters) {
      Glyph g;
      g.space = c == ' ';
      if (encodable) {
        g.font = face.encoded;
        g.bytes = std::string(1, cp1250_[c]);
      } else if (has(face, c)) {
        g.font = unicodeFont(face);
        appendUtf8(g.bytes, c);
      } else if (Face* fallback = fallbackFace(bold); fallback && has(*fallback, c)) {
        g.font = unicodeFont(*fallback);
        appendUtf8(g.bytes, c);
      } else {
        g.standsFor = c;
        ++replaced_;
        Face* substitute = fallbackFace(bold);
        if (substitute && has(*substitute, kReplacement)) {
          g.font = unicodeFont(*substitute);
          appendUtf8(g.bytes, kReplacement);
        } else if (has(face, kReplacement)) {
          g.font = unicodeFont(face);
          appendUtf8(g.bytes, kReplacement);
        } else {
          g.font = face.encoded;
          g.bytes = "?";
        }
      }
      if (state_.failed || !g.font) return {};
      const HPDF_TextWidth w = HPDF_Font_TextWidth(g.font, reinterpret_cast<const HPDF_BYTE*>(g.bytes.data()),
                                                   static_cast<HPDF_UINT>(g.bytes.size()));
      g.width = static_cast<float>(w.width) * size / 1000;
      line.push_back(std::move(g));
    }
    return line;
  }

  int replaced() const { return replaced_; }

 private:
  static bool has(const Face& face, uint32_t c) {
    if (c == ' ') return true;
    return c <= 0xFFFF && face.definition &&
           HPDF_TTFontDef_GetGlyphid(face.definition, static_cast<HPDF_UINT16>(c)) != 0;
  }

  HPDF_Font unicodeFont(Face& face) {
    if (face.unicode) return face.unicode;
    face.unicode = HPDF_GetFont(pdf_, face.name, "UTF-8");
    if (face.unicode) {
      if (HPDF_Dict map = static_cast<HPDF_Dict>(HPDF_Dict_GetItem(face.unicode, "ToUnicode", HPDF_OCLASS_DICT));
          map && map->stream) {
        HPDF_MemStream_FreeData(map->stream);
        HPDF_Stream_WriteStr(map->stream, identityToUnicode().c_str());
      }
    }
    return face.unicode;
  }

  // DejaVu Sans of the weight asked for, loaded when first needed; null
  // when its file is not installed.
  Face* fallbackFace(bool bold) {
    const int k = bold ? 1 : 0;
    if (!fallbackTried_[k]) {
      fallbackTried_[k] = true;
      const std::string& path = bold ? options_.fallbackBold : options_.fallbackRegular;
      std::error_code error;
      if (!path.empty() && std::filesystem::is_regular_file(path, error)) {
        fallback_[k].name = HPDF_LoadTTFontFromFile(pdf_, path.c_str(), HPDF_TRUE);
        if (fallback_[k].name) fallback_[k].definition = HPDF_GetFontDef(pdf_, fallback_[k].name);
      }
    }
    return fallback_[k].definition ? &fallback_[k] : nullptr;
  }

  HPDF_Doc pdf_;
  DocumentState& state_;
  const OxReportOptions& options_;
  Face faces_[8];
  Face fallback_[2];
  bool fallbackTried_[2] = {false, false};
  std::map<uint32_t, char> cp1250_;
  int replaced_ = 0;
};

// Breaks a paragraph into lines no wider than `width` points: after the
// last blank that fits, or between characters when a word alone is wider.
// Blanks at a break are dropped. An empty paragraph is one empty line.
std::vector<Line> wrap(const Line& glyphs, float width) {
  std::vector<Line> lines;
  size_t start = 0;
  const size_t n = glyphs.size();
  while (start < n) {
    float used = 0;
    size_t i = start, lastBlank = n;
    for (; i < n; ++i) {
      if (glyphs[i].space) {
        lastBlank = i;
      } else if (used + glyphs[i].width > width && i > start) {
        break;
      }
      used += glyphs[i].width;
    }
    size_t end = i, next = i;
    if (i < n && lastBlank < n && lastBlank > start) end = next = lastBlank;
    while (end > start && glyphs[end - 1].space) --end;
    lines.emplace_back(glyphs.begin() + static_cast<long>(start), glyphs.begin() + static_cast<long>(end));
    start = next;
    if (!lines.empty() && start < n) {
      while (start < n && glyphs[start].space) ++start;
    }
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// Where the texts go: the layout's page first, then the continuation pages
// with the height down to which earlier texts have filled them.
class Pages {
 public:
  Pages(HPDF_Doc pdf, DocumentState& state) : pdf_(pdf), state_(state) {}

  bool add() {
    HPDF_Page page = HPDF_AddPage(pdf_);
    if (state_.failed || !page) return false;
    if (pages_.empty()) {
      width_ = HPDF_Page_GetWidth(page);
      height_ = HPDF_Page_GetHeight(page);
    } else {
      HPDF_Page_SetWidth(page, width_);
      HPDF_Page_SetHeight(page, height_);
    }
    pages_.push_back({page, height_ - kTopMargin});
    return !state_.failed;
  }

  HPDF_Page page(size_t i) const { return pages_[i].page; }
  float& nextBaseline(size_t i) { return pages_[i].next; }
  size_t count() const { return pages_.size(); }
  float width() const { return width_; }
  float height() const { return height_; }

 private:
  struct Entry {
    HPDF_Page page;
    float next;
  };
  HPDF_Doc pdf_;
  DocumentState& state_;
  std::vector<Entry> pages_;
  float width_ = 0, height_ = 0;
};

// Draws one line from (x, y): runs of one font as one string each, every
// replacement wrapped in the actual text it stands for.
void drawLine(HPDF_Page page, const Line& line, float x, float y, float size, HPDF_Font& current) {
  size_t i = 0;
  bool first = true;
  while (i < line.size()) {
    const Glyph& g = line[i];
    if (g.font != current) {
      HPDF_Page_SetFontAndSize(page, g.font, size);
      current = g.font;
    }
    std::string run = g.bytes;
    size_t j = i + 1;
    if (!g.standsFor)
      while (j < line.size() && line[j].font == g.font && !line[j].standsFor) run += line[j++].bytes;
    // The page's content stream takes the marked-content operators the
    // PDF library has no call for.
    HPDF_Stream stream = static_cast<HPDF_PageAttr>(page->attr)->stream;
    if (g.standsFor)
      HPDF_Stream_WriteStr(stream, ("/Span <</ActualText <FEFF" + utf16Hex(g.standsFor) + ">>> BDC\012").c_str());
    if (first) {
      HPDF_Page_TextOut(page, x, y, run.c_str());
      first = false;
    } else {
      HPDF_Page_ShowText(page, run.c_str());
    }
    if (g.standsFor) HPDF_Stream_WriteStr(stream, "EMC\012");
    i = j;
  }
}

}  // namespace

OxReportResult OxReport::write(const std::vector<OxLayoutElement>& elements, const OxReportValues& values,
                               const std::string& path, const OxReportOptions& options) {
  OxReportResult result;
  DocumentState state;
  HPDF_Doc pdf = HPDF_New(reportError, &state);
  if (!pdf) {
    NSLog("error: cannot create PdfDoc object");
    return result;
  }
  auto abandon = [pdf, &result] {
    HPDF_Free(pdf);
    return result;
  };

  HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
  Pages pages(pdf, state);
  if (!pages.add()) return abandon();
  const float scale = pages.width() / OxLayout::kPageWidth;
  Renderer renderer(pdf, state, options);
  if (!renderer.loadFonts()) return abandon();

  // A family outside the table keeps the font of the element before; the
  // first element then gets the face of its kind in the first family.
  int faceIndex = -1;
  for (const OxLayoutElement& e : elements) {
    const int family = familyIndex(e.fontfamily);
    if (family >= 0) {
      faceIndex = 2 * family + (e.isField ? 1 : 0);
    } else if (faceIndex < 0) {
      faceIndex = e.isField ? 1 : 0;
    }
    int size = e.fontsize.value_or(kDefaultFontSize);
    if (size <= 0) size = kDefaultFontSize;
    if (size > HPDF_MAX_FONTSIZE) size = HPDF_MAX_FONTSIZE;
    const float points = static_cast<float>(size);
    const float lineHeight = std::max(kLineHeight, points * 1.2f);

    const float x = static_cast<float>(e.posx.value_or(0)) * scale;
    float y = pages.height() - kTopMargin - static_cast<float>(e.posy.value_or(0)) * scale;
    float boxWidth = e.width && *e.width > 0 ? static_cast<float>(*e.width) * scale : pages.width() - x - kRightMargin;
    if (boxWidth < 1) boxWidth = 1;

    std::string text;
    if (!e.isField) {
      text = e.text;
    } else if (!e.text.empty() && values) {
      text = values(e.text);
    }
    std::vector<Line> lines;
    for (std::string_view paragraph : paragraphsOf(text)) {
      Line glyphs = renderer.glyphsOf(paragraph, renderer.face(faceIndex), e.isField, points);
      if (state.failed) return abandon();
      for (Line& l : wrap(glyphs, boxWidth)) lines.push_back(std::move(l));
    }

    // Each element is drawn in one text object per page it reaches.
    Face& face = renderer.face(faceIndex);
    size_t p = 0;
    HPDF_Page page = pages.page(0);
    HPDF_Font current = face.encoded;
    HPDF_Page_SetFontAndSize(page, current, points);
    HPDF_Page_BeginText(page);
    for (const Line& line : lines) {
      while (y < kBottomMargin) {
        HPDF_Page_EndText(page);
        if (++p == pages.count() && !pages.add()) return abandon();
        page = pages.page(p);
        y = pages.nextBaseline(p);
        current = face.encoded;
        HPDF_Page_SetFontAndSize(page, current, points);
        HPDF_Page_BeginText(page);
      }
      if (!line.empty()) drawLine(page, line, x, y, points, current);
      y -= lineHeight;
      if (p > 0) pages.nextBaseline(p) = y;
      if (state.failed) return abandon();
    }
    HPDF_Page_EndText(page);
    if (state.failed) return abandon();
    if (options.step && !options.step(static_cast<size_t>(&e - elements.data()) + 1, elements.size())) {
      result.cancelled = true;
      return abandon();
    }
  }

  // The report is written as a new file beside its place and renamed over
  // it when complete, so that whatever stood under its name before (its
  // mode included) is gone, and stays as it was when writing fails.
  const std::string partPath = path + ".part";
  std::remove(partPath.c_str());
  HPDF_SaveToFile(pdf, partPath.c_str());
  // The report shows records: owner-only, as the records themselves.
  if (!state.failed && !LXFileSystem::restrictToOwner(partPath)) state.failed = true;
  if (state.failed) {
    std::remove(partPath.c_str());
    return abandon();
  }
  HPDF_Free(pdf);
  if (std::rename(partPath.c_str(), path.c_str()) != 0) {
    NSLog("'%s' could not be written completely", path.c_str());
    std::remove(partPath.c_str());
    return result;
  }
  result.written = true;
  result.pages = static_cast<int>(pages.count());
  result.replacedCharacters = renderer.replaced();
  if (result.replacedCharacters > 0)
    NSLog("report: %d character%s without a glyph in the report fonts, drawn as \"\xEF\xBF\xBD\"",
          result.replacedCharacters, result.replacedCharacters == 1 ? "" : "s");
  return result;
}

bool OxReport::installSubstituteFonts(NSString* directory) {
  namespace fs = std::filesystem;
  static constexpr const char* kStandIns[8] = {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                                               "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
                                               "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
                                               "/usr/share/fonts/truetype/liberation/LiberationSerif-Bold.ttf",
                                               "/usr/share/fonts/truetype/liberation/LiberationSansNarrow-Regular.ttf",
                                               "/usr/share/fonts/truetype/liberation/LiberationSansNarrow-Bold.ttf",
                                               "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                               "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
  if (!directory) return false;
  const fs::path folder(std::string(directory->view()));
  std::error_code error;
  LXFileSystem::makeOwnerOnlyDirectories(folder.string());
  bool complete = true;
  for (int i = 0; i < 8; ++i) {
    const fs::path target = folder / fs::path(kFontFiles[i]).filename();
    if (!fs::exists(target, error) && fs::copy_file(kStandIns[i], target, error))
      LXFileSystem::restrictToOwner(target.string());
    complete = complete && fs::exists(target, error);
  }
  return complete;
}

}  // namespace oak
