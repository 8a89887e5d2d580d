// OxActionOpenReportDesigner ("Report designer"): writes the default layout
// of a sheet (OxLayout) when the sheet has no layout file yet, and starts
// the report designer program "oak-report-designer" on the sheet.
//
// The designer is looked up in the working directory, then beside the
// running program, then along PATH, and started from an argument vector
// with two arguments: the sheet's name and the working directory (absolute).
// No shell sees them, so sheet names with blanks or shell characters reach
// the designer unchanged. Nothing waits for it.
//
// The action lays out the sheet, not a record: its button works with no
// record selected (the designer previews the fields by their names).
//
// Ownership: the action keeps nothing; perform:: borrows its arguments.
// Threading: main thread.
#pragma once

#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class OxActionOpenReportDesigner : public NSObject {
  OAK_CLASS(OxActionOpenReportDesigner, NSObject)
 public:
  OxActionOpenReportDesigner* init() { return this; }

  // `argument` is the sheet's matrix (or an array whose first element is
  // it); the row is not used (-1 when no record is selected).
  void perform_(NSNumber* row, NSObject* argument);

  static constexpr const char* kDesignerProgram = "oak-report-designer";
  // Starts the designer on the sheet `sheetName` of the working directory;
  // false (logged) when it could not be found or started.
  static bool startDesigner(NSString* sheetName);
};

}  // namespace oak
