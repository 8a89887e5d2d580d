#include "sheets/OxActionCreatePDF.h"

#include <hpdf.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSLog.h"
#include "sheets/OxActionRegistry.h"
#include "sheets/OxLayout.h"
#include "sheets/OxSheet.h"
#include "toolkit/NSTask.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxUserInterface.h"

namespace oak {

OAK_DEFINE_CLASS(OxActionCreatePDF, NSObject, .methods({oak::method("perform::", &OxActionCreatePDF::perform_)}));
OAK_REGISTER_ACTION_CLASS(OxActionCreatePDF);

namespace {

// The font families a layout element may name, in the order of kFontFiles.
constexpr std::string_view kFamilies[4] = {"Arial", "Times New Roman", "Tahoma", "Verdana"};
// Size of an element that names none (or one the PDF library refuses).
constexpr int kDefaultFontSize = 10;
// Distance of the first baseline below an element's position, and between
// the lines of a value, in points.
constexpr float kTopMargin = 10;
constexpr float kLineHeight = 12;

int familyIndex(const std::optional<std::string>& family) {
  if (!family) return -1;
  for (int i = 0; i < 4; ++i)
    if (kFamilies[i] == *family) return i;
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

// The lines of a value's text: carriage returns end lines, as do line feeds
// (a CR LF pair ends one line), so values typed on any system print alike.
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

// The printed text of a field's value: reference identifiers resolved to
// display strings, dates in their short form. Empty for a missing value.
std::string valueText(OxMatrix* matrix, int32_t row, NSString* field) {
  NSObject* value = matrix->valueInRow_column(row, field);
  if (!value) return {};
  NSObject* resolved = matrix->resolveValue_forField(value, field);
  if (!resolved) return {};
  if (auto* date = cast<NSDate>(resolved)) return std::string(date->oakDescription()->view());
  return std::string(resolved->description()->view());
}

OxMatrix* matrixOfArgument(NSObject* argument) {
  if (auto* matrix = cast<OxMatrix>(argument)) return matrix;
  if (auto* list = cast<NSArray>(argument)) return cast<OxMatrix>(list->objectAtIndex(0));
  return nullptr;
}

NSString* sheetNameOf(OxMatrix* matrix) {
  OxSheetModel* sheet = matrix ? matrix->sheet() : nullptr;
  return sheet ? sheet->name() : nullptr;
}

}  // namespace

bool OxActionCreatePDF::writeReport(NSString* layoutPath, int32_t row, OxMatrix* matrix) {
  std::vector<OxLayoutElement> elements;
  if (!OxLayout::readElements(layoutPath, &elements)) {
    NSLog("cannot parse XML");
    return false;
  }
  DocumentState state;
  HPDF_Doc pdf = HPDF_New(reportError, &state);
  if (!pdf) {
    NSLog("error: cannot create PdfDoc object");
    return false;
  }
  auto abandon = [pdf] {
    HPDF_Free(pdf);
    return false;
  };

  HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
  HPDF_Page page = HPDF_AddPage(pdf);
  if (state.failed) return abandon();
  const float width = HPDF_Page_GetWidth(page);
  const float height = HPDF_Page_GetHeight(page);
  const float scale = width / OxLayout::kPageWidth;

  HPDF_Font fonts[8] = {};
  for (int i = 0; i < 8; ++i) {
    const char* name = HPDF_LoadTTFontFromFile(pdf, kFontFiles[i], HPDF_TRUE);
    if (state.failed) return abandon();
    fonts[i] = HPDF_GetFont(pdf, name, "CP1250");
    if (state.failed) return abandon();
  }

  // A family outside the table keeps the font of the element before; the
  // first element then gets the face of its kind in the first family.
  HPDF_Font font = nullptr;
  for (const OxLayoutElement& e : elements) {
    AutoreleasePool pool;  // the CP1250 texts of one element
    const int family = familyIndex(e.fontfamily);
    if (family >= 0) {
      font = fonts[2 * family + (e.isField ? 1 : 0)];
    } else if (!font) {
      font = fonts[e.isField ? 1 : 0];
    }
    int size = e.fontsize.value_or(kDefaultFontSize);
    if (size <= 0) size = kDefaultFontSize;
    if (size > HPDF_MAX_FONTSIZE) size = HPDF_MAX_FONTSIZE;
    HPDF_Page_SetFontAndSize(page, font, static_cast<HPDF_REAL>(size));

    const float x = static_cast<float>(e.posx.value_or(0)) * scale;
    const float y = height - kTopMargin - static_cast<float>(e.posy.value_or(0)) * scale;
    std::vector<std::string> lines;
    if (!e.isField) {
      lines.push_back(e.text);
    } else if (!e.text.empty() && matrix) {
      lines = linesOf(valueText(matrix, row, NSString::stringWithUTF8String(e.text.c_str())));
    }

    HPDF_Page_BeginText(page);
    for (size_t j = 0; j < lines.size(); ++j) {
      if (lines[j].empty()) continue;
      const char* text = NSString::stringWithUTF8String(lines[j].c_str())->CP1250String();
      HPDF_Page_TextOut(page, x, y - kLineHeight * static_cast<float>(j), text);
    }
    HPDF_Page_EndText(page);
    if (state.failed) return abandon();
  }

  // The report is written as a new file, so that whatever stood under its
  // name before (its mode included) is gone.
  std::remove(kReportPath);
  HPDF_SaveToFile(pdf, kReportPath);
  if (state.failed) return abandon();
  HPDF_Free(pdf);
  return true;
}

void OxActionCreatePDF::perform_(NSNumber* row, NSObject* argument) {
  AutoreleasePool pool;
  OxMatrix* matrix = matrixOfArgument(argument);
  NSString* path = OxLayout::pathForSheetName(sheetNameOf(matrix));
  if (!path) return;
  if (!NSFileManager::defaultManager()->fileExistsAtPath(path)) {
    OxRunAlert(OxLocalizedString("error"), OxLocalizedString("cannotfindlayoutpdf"), nullptr, nullptr);
    return;
  }
  if (!writeReport(path, row ? row->intValue() : -1, matrix)) return;
  NSString* report = NSString::stringWithUTF8String(kReportPath);
  if (NSTask::launchedTaskWithLaunchPath_arguments(report, nullptr)->hInstance() <= 32)
    OxRunAlert(OxLocalizedString("error"), OxLocalizedString("cannotlaunchpdf"), nullptr, nullptr);
}

bool OxActionCreatePDF::installSubstituteFonts(NSString* directory) {
  namespace fs = std::filesystem;
  static constexpr const char* kStandIns[8] = {
      "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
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
  fs::create_directories(folder, error);
  bool complete = true;
  for (int i = 0; i < 8; ++i) {
    const fs::path target = folder / fs::path(kFontFiles[i]).filename();
    if (!fs::exists(target, error)) fs::copy_file(kStandIns[i], target, error);
    complete = complete && fs::exists(target, error);
  }
  return complete;
}

}  // namespace oak
