// OxActionCreatePDF ("Open as PDF"): prints the selected record of a sheet
// following the sheet's layout file (OxLayout), writes it to
// "tmp/report.pdf" with the report library (OxReport: every character
// kept, long texts wrapped in their box and continued on further pages) and
// opens it with the desktop's application for PDF files.
//
// Field values are printed as the sheet shows them: reference identifiers
// resolved to display strings, dates in their short form.
//
// A report that takes a while shows a progress window with Cancel; a
// cancelled report writes no file and shows no error.
//
// Failures are reported as the user expects them: an alert when the sheet
// has no layout, or when no viewer could open the report (the alert then
// names the saved file, which is there all the same); a log line (and no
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
  // file at `layoutPath` to "tmp/report.pdf", with a progress window that
  // offers Cancel. False (after the log line) when the layout is malformed
  // or the PDF library reported an error; false without a log line, and
  // `*cancelled` set, when the user cancelled (nothing is written then).
  static bool writeReport(NSString* layoutPath, int32_t row, OxMatrix* matrix, bool* cancelled = nullptr);
};

}  // namespace oak
