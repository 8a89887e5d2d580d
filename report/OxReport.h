// OxReport: renders one record into a PDF following a layout (OxLayout),
// with libharu. The PDF action prints the selected record with it and the
// report designer previews a layout with it, so both show the same page.
//
// The page has libharu's default size (A4 portrait), compression mode 15.
// The eight TrueType fonts of "fonts/" are embedded; labels use the regular
// face of their element's family, fields the bold one. Layout units scale
// by page width / 800; an element at (posx, posy) has its first baseline at
// x = posx·s, y = page height − 10 − posy·s, further lines 12 points lower
// each (more for fonts above 10 points, so that lines never overlap).
//
// Every character is kept. Texts the font can show in CP1250 are written in
// that encoding; other characters the font has are written with the same
// font in UTF-8. A character the chosen font lacks is drawn with DejaVu
// Sans (regular or bold as the element's kind asks), and one no font can
// draw (DejaVu is missing, or it lies beyond U+FFFF, which the PDF library
// cannot address) is drawn as the visible replacement "\xEF\xBF\xBD" that
// still carries the character for copying and searching (the PDF's actual
// text). One log line per document counts the replacements.
//
// Reports that fit: a text wraps at word boundaries inside its box (the
// element's width; without one, the page's right margin), a word wider
// than the box breaks between characters, and lines that would fall below
// the page's bottom margin continue at the top of further pages (several
// continuing texts stack on those pages in layout order).
//
// Progress: the options' step is called after each element is laid out,
// with the elements done and their total; when it answers false the
// document is abandoned and nothing is written (the result says cancelled).
// The document is written beside its place as NAME.part and renamed when
// complete, so a cancelled or failed report leaves an earlier file of that
// name as it was.
//
// Failures: a missing report font, an unwritable output path or any other
// error of the PDF library writes "ERROR: error_no=%04X, detail_no=%u" and
// abandons the document; nothing is written then.
//
// Ownership: plain values in and out; nothing is kept between calls.
// Threading: any thread; one document per call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/NSString.h"
#include "report/OxLayout.h"

namespace oak {

// The printed text (UTF-8) of a field element's field; empty for none.
using OxReportValues = std::function<std::string(const std::string& field)>;

// Called after each element is laid out; false stops the report.
using OxReportStep = std::function<bool(size_t laidOut, size_t total)>;

struct OxReportOptions {
  // The font that has the glyph when the chosen one does not.
  std::string fallbackRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::string fallbackBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  // Null: no steps reported.
  OxReportStep step;
};

struct OxReportResult {
  bool written = false;
  bool cancelled = false;  // the step answered false; nothing written
  int pages = 0;
  int replacedCharacters = 0;  // drawn as the replacement
};

struct OxReport {
  // The report's font files in loading order: per family of
  // OxLayout::kFamilies the regular and the bold face.
  static constexpr const char* kFontFiles[8] = {"fonts/arial.ttf",     "fonts/arialbold.ttf",  "fonts/times.ttf",
                                                "fonts/timesbold.ttf", "fonts/tahoma.ttf",     "fonts/tahomabold.ttf",
                                                "fonts/verdana.ttf",   "fonts/verdanabold.ttf"};
  static constexpr const char* kReportPath = "tmp/report.pdf";
  // libharu's default page (A4 portrait), in points.
  static constexpr double kPageWidthPoints = 595.276;
  static constexpr double kPageHeightPoints = 841.89;
  // Size of an element that names none (or one the PDF library refuses).
  static constexpr int kDefaultFontSize = 10;

  // Writes the report of `elements` to `path` (replacing what stood under
  // that name once the document is complete), with field texts from
  // `values`.
  static OxReportResult write(const std::vector<OxLayoutElement>& elements, const OxReportValues& values,
                              const std::string& path, const OxReportOptions& options = {});

  // Fills the folder `directory` (created when missing) with the free
  // stand-ins of the report fonts that the system's font packages install
  // (Liberation and DejaVu), under the names of kFontFiles; files already
  // there are kept. True when all eight files are present afterwards.
  static bool installSubstituteFonts(NSString* directory);
};

}  // namespace oak
