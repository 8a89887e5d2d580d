#include "sheets/OxActionCSVExport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/LXFileSystem.h"
#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSLog.h"
#include "foundation/NSNull.h"
#include "platform/local_time.h"
#include "sheets/OxActionRegistry.h"
#include "workspace/OxSheet.h"
#include "toolkit/NSAlert.h"
#include "toolkit/NSProgressIndicator.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxText.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(OxActionCSVExport, OxActionDialog,
                 .methods({oak::method("perform::", &OxActionCSVExport::perform_),
                           oak::method("exportData", &OxActionCSVExport::exportData)}));
OAK_REGISTER_SHEET_ACTION_CLASS(OxActionCSVExport);

namespace {

// A date with the offset of the machine's time zone at that date:
// "2008-05-05 09:03:07 +0200".
std::string dateText(NSDate* date) {
  const platform::SystemTime t = date->systemTime();
  const int32_t offset = platform::localUtcOffsetMinutes(t);
  // The sign is printed on its own, since a negative offset would make both quotient and remainder
  // negative: -210 minutes gives '-', 210 / 60 = 3 and 210 % 60 = 30, shown as -0330.
  const int32_t magnitude = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d %c%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

// The text of a value: empty when there is none, dates with the real
// offset, everything else its description.
std::string valueText(NSObject* value) {
  if (!value || cast<NSNull>(value)) return std::string();
  if (auto* date = cast<NSDate>(value)) return dateText(date);
  return std::string(value->description()->view());
}

// The text of a reference field: for every identifier of the value whose
// record exists, that record's values of the shown words (those it has),
// joined by blanks; the records joined by "; ". A missing record or value
// leaves nothing behind.
std::string referenceText(OxMatrix* matrix, const OxFieldDefinition& field, NSObject* value) {
  NSString* sheetName = field.referencedSheet;
  NSArray* words = field.shownFields;
  OxWorkspace* workspace = matrix->workspace();
  OxSheet* referenced = workspace && sheetName ? workspace->sheetNamed(sheetName) : nullptr;
  OxMatrix* target = referenced ? referenced->matrix() : nullptr;
  if (!target || !words || cast<NSNull>(value)) return std::string();

  std::string out;
  for (NSObject* id : *value->description()->split()) {
    NSDictionary* record = target->objectWithRecordId(cast<NSString>(id));
    if (!record) continue;
    std::string shown;
    for (NSObject* word : *words) {
      auto* key = cast<NSString>(word);
      const std::string part = valueText(key ? record->objectForKey(key) : nullptr);
      if (part.empty()) continue;
      if (!shown.empty()) shown += ' ';
      shown += part;
    }
    if (shown.empty()) continue;
    if (!out.empty()) out += "; ";
    out += shown;
  }
  return out;
}

// Appends one field: between double quotes, with every inner quote doubled,
// when it holds the separator, a quote, a carriage return or a line feed;
// as it is otherwise.
void appendField(std::string* line, std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    line->append(value);
    return;
  }
  line->push_back('"');
  for (char c : value) {
    // The text a"b,c comes out as "a""b,c".
    if (c == '"') line->push_back('"');
    line->push_back(c);
  }
  line->push_back('"');
}

// The end of every line.
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

bool OxActionCSVExport::isSafeFileName(NSString* name) {
  if (!name) return false;
  std::string_view text = name->view();
  if (text.empty() || text.front() == '/' || text.back() == '/') return false;
  return text.find('\\') == std::string_view::npos && text.find("..") == std::string_view::npos &&
         text.find("//") == std::string_view::npos;
}

bool OxActionCSVExport::isPlainFileName(NSString* name) {
  if (!name) return false;
  std::string_view text = name->view();
  return text.find('/') == std::string_view::npos && text.find('\\') == std::string_view::npos &&
         text.find("..") == std::string_view::npos;
}

void OxActionCSVExport::perform_(NSNumber* row, NSObject* matrix) {
  (void)row;
  AutoreleasePool pool;
  if (bringBackWithFocus(fileNameEditbox_)) return;
  // The matrix alone, or (matrix, parameters) when the configuration gives
  // the action parameters.
  matrix_ = cast<OxMatrix>(matrix);
  writesHeader_ = false;
  if (auto* pair = matrix_ ? nullptr : cast<NSArray>(matrix)) {
    matrix_ = cast<OxMatrix>(pair->objectAtIndex(0));
    if (auto* parameters = cast<NSArray>(pair->objectAtIndex(1))) {
      for (NSObject* p : *parameters) {
        if (OxIsText(p, "header")) {
          writesHeader_ = true;
        } else {
          NSLog("OxActionCSVExport: unknown parameter '%s'", p ? p->description()->UTF8String() : "");
        }
      }
    }
  }

  NSView* content = openWindowWithTitle(OxLocalizedString("export_title"));
  if (!content) return;
  const float H = contentHeight();
  label_ = NSTextField::labelInView_frame_string(content, NSMakeRect(10, H - 30, 100, 20), OxLocalizedString("export_filename"));
  fileNameEditbox_ = adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(110, H - 30, 170, 20)));
  fileNameEditbox_->setStringValue(NSString::string());
  content->addSubview(fileNameEditbox_);
  addButtonsWithDefaultTitle_action(OxLocalizedString("csv_export"), "exportData");
  presentWithFocus(fileNameEditbox_);
}

void OxActionCSVExport::exportData() {
  if (!window()) return;
  bool written = false;
  {
    AutoreleasePool pool;
    NSString* name = fileNameEditbox_->stringValue();
    NSString* path = nullptr;
    uint32_t rows = 0;
    WriteResult failure = WriteResult::kCannotOpen;
    if (!name || name->trim()->length() == 0) {
      // Nothing typed: the dialog asks again rather than write "export/.csv".
      NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
          OxLocalizedString("error"), nullptr, nullptr, nullptr, OxLocalizedString("export_noname"))
          ->runModal();
      return;
    }
    if (!isSafeFileName(name)) {
      NSLog("file name '%s' does not name a file in export/; nothing written", name ? name->UTF8String() : "");
    } else {
      path = NSString::stringWithFormat("export/%s", name->UTF8String());
      // The extension goes on the file's own name, not on a folder's.
      const std::string_view file = path->view().substr(path->view().rfind('/') + 1);
      if (file.find('.') == std::string_view::npos) path = path->stringByAppendingString(".csv"_ns);
      NSLog("'%s'", path->UTF8String());
      failure = writeFile(path, &rows);
      written = failure == WriteResult::kWritten;
    }
    if (failure == WriteResult::kCancelled) {
      NSLog("export to '%s' cancelled; nothing written", path->UTF8String());
    } else if (!written) {
      NSString* problem = failure == WriteResult::kIncomplete ? OxLocalizedString("export_incomplete")
                                                              : OxLocalizedString("invalidfilename");
      NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
          OxLocalizedString("error"), nullptr, nullptr, nullptr, problem)
          ->runModal();
    } else {
      // Where the file went, as a path the user can find it by.
      std::string where(path->view());
      if (char* cwd = ::getcwd(nullptr, 0)) {
        where = std::string(cwd) + "/" + where;
        std::free(cwd);
      }
      NSString* message =
          NSString::stringWithFormat(OxLocalizedString("csv_exported")->UTF8String(), rows, where.c_str());
      NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
          OxLocalizedString("csv_export"), nullptr, nullptr, nullptr, message)
          ->runModal();
    }
  }
  if (written) close();
}

OxActionCSVExport::WriteResult OxActionCSVExport::writeFile(NSString* path, uint32_t* rows) {
  // Written beside its place first, so that a cancelled or failed export
  // leaves an earlier file of that name as it was.
  const std::string finalPath(path->view());
  const std::string partPath = finalPath + ".part";
  // Owner-only: the export holds the records.
  std::FILE* file = LXFileSystem::openOwnerOnly(partPath, "wb");
  if (!file) return WriteResult::kCannotOpen;
  OxSheet* sheet = matrix_ ? matrix_->sheet() : nullptr;
  const std::vector<OxFieldDefinition> none;
  const std::vector<OxFieldDefinition>& fields = sheet ? sheet->definition().fieldDefinitions : none;
  NSArray* records = matrix_ ? matrix_->allObjectsSorted() : nullptr;
  bool ok = true;
  std::string line;
  auto put = [&] { ok = std::fwrite(line.data(), 1, line.size(), file) == line.size() && ok; };

  if (writesHeader_) {
    // The field labels (the name where a field has none), then the audit
    // columns' labels.
    line.clear();
    for (const OxFieldDefinition& field : fields) {
      appendField(&line, valueText(field.label ? field.label : field.name));
      line += ',';
    }
    appendField(&line, OxLocalizedString("created")->view());
    line += ',';
    appendField(&line, OxLocalizedString("creator")->view());
    line += kLineEnd;
    put();
  }

  uint32_t count = 0;
  bool cancelled = false;
  if (records) {
    Ref<NSProgressIndicator> progress = adopt(NSProgressIndicator::alloc()->initWithTitle_text_total_cancellable(
        OxLocalizedString("csv_export"), path, records->count(), true));
    uint32_t done = 0;
    for (NSObject* o : *records) {
      if (!progress->setDoneCount(done++)) {
        cancelled = true;
        break;
      }
      auto* record = cast<NSDictionary>(o);
      if (!record) continue;
      AutoreleasePool pool;
      line.clear();
      for (const OxFieldDefinition& field : fields) {
        NSObject* value = record->objectForKey(field.name);
        if (value && field.isReference()) {
          appendField(&line, referenceText(matrix_, field, value));
        } else {
          appendField(&line, valueText(value));
        }
        line += ',';
      }
      appendField(&line, valueText(record->objectForKey(OxCreatedKey())));
      line += ',';
      appendField(&line, valueText(record->objectForKey(OxCreatorKey())));
      line += kLineEnd;
      put();
      ++count;
    }
  }
  ok = std::fclose(file) == 0 && ok;
  if (cancelled || !ok) {
    std::remove(partPath.c_str());
    if (cancelled) return WriteResult::kCancelled;
    NSLog("'%s' could not be written completely", path->UTF8String());
    return WriteResult::kIncomplete;
  }
  if (std::rename(partPath.c_str(), finalPath.c_str()) != 0) {
    NSLog("'%s' could not be written completely", path->UTF8String());
    std::remove(partPath.c_str());
    return WriteResult::kIncomplete;
  }
  if (rows) *rows = count;
  return WriteResult::kWritten;
}

// Drops the controls of the closed window, so that the next perform_ does not offer a stale field
// to bringBackWithFocus.
void OxActionCSVExport::dialogDidClose() {
  fileNameEditbox_ = nullptr;
  label_ = nullptr;
}

}  // namespace oak
