// OxActionCreatePDF ("Open as PDF"): prints the selected record of a sheet
// as a one-page PDF following the sheet's layout file (OxLayout), writes it
// to "tmp/report.pdf" and opens it with the desktop's application for PDF
// files.
//
// The page has libharu's default size. The eight TrueType fonts of
// "fonts/" are embedded with the CP1250 encoding; labels use the regular
// face of their element's family, fields the bold one. Layout units scale
// by page width / 800; an element at (posx, posy) has its first baseline at
// x = posx·s, y = page height − 10 − posy·s, further lines of a value 12
// points lower each.
//
// Failures are reported as the user expects them: an alert when the sheet
// has no layout or no viewer could open the report; a log line (and no
// report) for a malformed layout or any error of the PDF library, such as a
// missing font file or a missing "tmp/".
//
// Ownership: the action keeps nothing; perform:: borrows its arguments.
// Threading: main thread (it may show alerts).
#pragma once

#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class OxMatrix;

class OxActionCreatePDF : public NSObject {
  OAK_CLASS(OxActionCreatePDF, NSObject)
 public:
  OxActionCreatePDF* init() { return this; }

  // Prints the record at `row` of `argument` (the sheet's matrix, or an
  // array whose first element is it) and opens the report.
  void perform_(NSNumber* row, NSObject* argument);

  // Writes the report of the record at `row` of `matrix` from the layout
  // file at `layoutPath` to "tmp/report.pdf". False (after the log line)
  // when the layout is malformed or the PDF library reported an error.
  static bool writeReport(NSString* layoutPath, int32_t row, OxMatrix* matrix);

  // The report's font files in loading order: per family of the layout's
  // "fontfamily" (Arial, Times New Roman, Tahoma, Verdana) the regular and
  // the bold face.
  static constexpr const char* kFontFiles[8] = {
      "fonts/arial.ttf",  "fonts/arialbold.ttf",  "fonts/times.ttf",   "fonts/timesbold.ttf",
      "fonts/tahoma.ttf", "fonts/tahomabold.ttf", "fonts/verdana.ttf", "fonts/verdanabold.ttf"};
  static constexpr const char* kReportPath = "tmp/report.pdf";

  // Fills the folder `directory` (created when missing) with the free
  // stand-ins of the report fonts that the system's font packages install
  // (Liberation and DejaVu), under the names of kFontFiles; files already
  // there are kept. True when all eight files are present afterwards.
  static bool installSubstituteFonts(NSString* directory);
};

}  // namespace oak
