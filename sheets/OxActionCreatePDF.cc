#include "sheets/OxActionCreatePDF.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSLog.h"
#include "report/OxLayout.h"
#include "report/OxReport.h"
#include "sheets/OxActionRegistry.h"
#include "workspace/OxSheet.h"
#include "toolkit/NSProgressIndicator.h"
#include "toolkit/NSTask.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxUserInterface.h"

namespace oak {

OAK_DEFINE_CLASS(OxActionCreatePDF, NSObject, .methods({oak::method("perform::", &OxActionCreatePDF::perform_)}));
OAK_REGISTER_ACTION_CLASS(OxActionCreatePDF);

namespace {

// The printed text of a field's value: reference identifiers resolved to
// display strings, dates in their short form. Empty for a missing value.
std::string valueText(OxMatrix* matrix, int32_t row, NSString* field) {
  NSObject* value = matrix->valueInRow_column(row, field);
  if (!value) return {};
  NSObject* resolved = matrix->resolveValue_forField(value, field);
  if (!resolved) return {};
  // Dates are tested first because their short form comes from oakDescription; everything else
  // prints its plain description.
  if (auto* date = cast<NSDate>(resolved)) return std::string(date->oakDescription()->view());
  return std::string(resolved->description()->view());
}

NSString* sheetNameOf(OxMatrix* matrix) {
  OxSheet* sheet = matrix ? matrix->sheet() : nullptr;
  return sheet ? sheet->name() : nullptr;
}

}  // namespace

bool OxActionCreatePDF::writeReport(NSString* layoutPath, int32_t row, OxMatrix* matrix, bool* cancelled) {
  if (cancelled) *cancelled = false;
  std::vector<OxLayoutElement> elements;
  OxLayout::Failure failure = OxLayout::Failure::None;
  if (!OxLayout::readElements(layoutPath, &elements, &failure)) {
    if (const char* key = OxLayout::limitTextKey(failure)) {
      // Too large to print: the user is told which limit, and nothing of
      // the file was read beyond it.
      OxRunAlert(OxLocalizedString("error"),
                 OxLocalizedStringWith(key, {layoutPath->view(), OxLayout::limitValue(failure)}), nullptr, nullptr);
      return false;
    }
    NSLog("cannot parse XML");
    OxRunAlert(OxLocalizedString("error"), OxLocalizedStringWith("pdf_badlayout", {layoutPath->view()}), nullptr,
               nullptr);
    return false;
  }
  const OxReportValues values = [matrix, row](const std::string& field) -> std::string {
    if (!matrix) return {};
    AutoreleasePool pool;
    return valueText(matrix, row, NSString::stringWithUTF8String(field.c_str()));
  };
  // A long report shows how many elements are laid out, and Cancel stops
  // it before anything is written.
  Ref<NSProgressIndicator> progress = adopt(NSProgressIndicator::alloc()->initWithTitle_text_total_cancellable(
      OxLocalizedString("report_progress"), NSString::stringWithUTF8String(OxReport::kReportPath), elements.size(),
      true));
  OxReportOptions options;
  options.step = [&progress](size_t laidOut, size_t) { return progress->setDoneCount(laidOut); };
  const OxReportResult result = OxReport::write(elements, values, OxReport::kReportPath, options);
  progress->close();
  if (cancelled) *cancelled = result.cancelled;
  // The cause is in the log; the user learns that nothing was printed and
  // what the report needs.
  if (!result.written && !result.cancelled)
    OxRunAlert(OxLocalizedString("error"), OxLocalizedStringWith("pdf_notwritten", {OxReport::kReportPath}), nullptr,
               nullptr);
  return result.written;
}

void OxActionCreatePDF::perform_(NSNumber* row, NSObject* argument) {
  AutoreleasePool pool;
  OxMatrix* matrix = OxMatrixOfActionArgument(argument);
  NSString* path = OxLayout::pathForSheetName(sheetNameOf(matrix));
  if (!path) return;
  if (!NSFileManager::defaultManager()->fileExistsAtPath(path)) {
    OxRunAlert(OxLocalizedString("error"), OxLocalizedString("cannotfindlayoutpdf"), nullptr, nullptr);
    return;
  }
  if (!writeReport(path, row ? row->intValue() : -1, matrix)) return;
  NSString* report = NSString::stringWithUTF8String(OxReport::kReportPath);
  if (NSTask::launchedTaskWithLaunchPath_arguments(report, nullptr)->hInstance() <= 32) {
    // The report is there all the same: say where, so that the user can
    // open it by other means.
    std::error_code error;
    const std::filesystem::path saved = std::filesystem::absolute(OxReport::kReportPath, error);
    std::string where(OxLocalizedString("reportsavedas")->view());
    if (size_t at = where.find("%s"); at != std::string::npos)
      where.replace(at, 2, error ? std::string(OxReport::kReportPath) : saved.string());
    const std::string message = std::string(OxLocalizedString("cannotlaunchpdf")->view()) + " " + where;
    OxRunAlert(OxLocalizedString("error"), NSString::stringWithUTF8String(message.c_str()), nullptr, nullptr);
  }
}

}  // namespace oak
