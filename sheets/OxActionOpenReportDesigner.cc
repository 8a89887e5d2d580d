#include "sheets/OxActionOpenReportDesigner.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/LXFileSystem.h"
#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSLog.h"
#include "report/OxLayout.h"
#include "sheets/OxActionRegistry.h"
#include "workspace/OxSheet.h"
#include "toolkit/NSTask.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxText.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(OxActionOpenReportDesigner, NSObject,
                 .methods({oak::method("perform::", &OxActionOpenReportDesigner::perform_)}));
OAK_REGISTER_SHEET_ACTION_CLASS(OxActionOpenReportDesigner);

namespace {

// The default layout of `sheet`: its fields in declaration order with
// their labels.
std::string defaultLayoutOf(OxSheet* sheet) {
  std::vector<OxLayoutField> fields;
  if (sheet)
    for (const OxFieldDefinition& field : sheet->definition().fieldDefinitions)
      fields.push_back({OxStringOf(field.name), OxStringOf(field.label)});
  return OxLayout::write(OxLayout::defaultDocument(OxStringOf(sheet ? sheet->name() : nullptr), fields));
}

// Writes `text` to `path` as it is, replacing what was there.
bool writeBytes(NSString* path, const std::string& text) {
  std::FILE* file = LXFileSystem::openOwnerOnly(path->UTF8String(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

bool OxActionOpenReportDesigner::startDesigner(NSString* sheetName) {
  // A null name would end the null-terminated argument list below before its first item.
  if (!sheetName) return false;
  std::error_code error;
  const std::string directory = std::filesystem::current_path(error).string();
  // If the working directory cannot be determined, "." is passed, which means the same place to a
  // program started there.
  NSArray* arguments =
      NSArray::arrayWithObjects(sheetName, NSString::stringWithUTF8String(error ? "." : directory.c_str()), nullptr);
  NSTask* task =
      NSTask::launchedTaskWithProgram_argumentVector(NSString::stringWithUTF8String(kDesignerProgram), arguments);
  // A negative process identifier marks a program that could not be started.
  if (task->processIdentifier() < 0) {
    NSLog("cannot start the report designer %s", kDesignerProgram);
    return false;
  }
  return true;
}

void OxActionOpenReportDesigner::perform_(NSNumber* row, NSObject* argument) {
  (void)row;
  AutoreleasePool pool;
  OxMatrix* matrix = OxMatrixOfActionArgument(argument);
  auto* own = matrix ? cast<OxSheet>(matrix->sheet()) : nullptr;
  NSString* name = own ? own->name() : nullptr;
  NSString* path = OxLayout::pathForSheetName(name);
  if (!path) return;
  if (NSFileManager::defaultManager()->fileExistsAtPath(path)) {
    NSLog("XML file exists");
  } else {
    // The layout is made from the sheet the workspace knows by that name
    // (a rendered test form replaces an earlier sheet of its name).
    OxWorkspace* workspace = matrix->workspace();
    auto* sheet = workspace ? cast<OxSheet>(workspace->sheetNamed(name)) : nullptr;
    if (!writeBytes(path, defaultLayoutOf(sheet ? sheet : own))) NSLog("cannot write XML to file");
  }
  startDesigner(name);
}

}  // namespace oak
