#include "sheets/OxActionCSVExport.h"

#include <cstdio>
#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSLog.h"
#include "sheets/OxActionRegistry.h"
#include "sheets/OxSheet.h"
#include "toolkit/NSAlert.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(OxActionCSVExport, NSObject,
                 .methods({oak::method("perform::", &OxActionCSVExport::perform_),
                           oak::method("exportData", &OxActionCSVExport::exportData),
                           oak::method("close", &OxActionCSVExport::close),
                           oak::method("windowShouldClose:", &OxActionCSVExport::windowShouldClose)}));
OAK_REGISTER_ACTION_CLASS(OxActionCSVExport);

namespace {

// The dialog, in the toolkit's view coordinates (H = content height).
constexpr float kWindowX = 200, kWindowY = 200, kWindowWidth = 300, kWindowHeight = 150;
constexpr uint32_t kStyle = 1, kBacking = 2;

bool is(NSObject* o, const char* text) {
  auto* s = cast<NSString>(o);
  return s && s->view() == text;
}

// The value as written between quotes: its description's UTF-8 bytes. A
// missing audit value reads as "(null)", which is what the C library's
// formatting makes of a null text.
std::string describe(NSObject* value) {
  if (!value) return "(null)";
  return std::string(value->description()->view());
}

// The text of a reference field: for every identifier of the value and
// every shown word of the descriptor, the referenced record's value for
// that word, or NULL when the record or the value is missing; all joined by
// "; ".
std::string referenceText(OxMatrix* matrix, NSArray* descriptor, NSObject* value) {
  auto* sheetName = cast<NSString>(descriptor->objectAtIndex(2));
  auto* words = cast<NSArray>(descriptor->objectAtIndex(3));
  OxWorkspace* workspace = matrix->workspace();
  OxSheetModel* referenced = workspace && sheetName ? workspace->sheetNamed(sheetName) : nullptr;
  OxMatrix* target = referenced ? referenced->matrix() : nullptr;

  std::string out;
  bool first = true;
  for (NSObject* id : *value->description()->split()) {
    NSDictionary* record = target ? target->objectWithRecordId(cast<NSString>(id)) : nullptr;
    if (!words) continue;
    for (NSObject* word : *words) {
      auto* key = cast<NSString>(word);
      NSObject* part = record && key ? record->objectForKey(key) : nullptr;
      if (!first) out += "; ";
      first = false;
      out += part ? std::string(part->description()->view()) : std::string("NULL");
    }
  }
  return out;
}

}  // namespace

bool OxActionCSVExport::isSafeFileName(NSString* name) {
  if (!name) return false;
  std::string_view text = name->view();
  return text.find('/') == std::string_view::npos && text.find('\\') == std::string_view::npos &&
         text.find("..") == std::string_view::npos;
}

void OxActionCSVExport::perform_(NSNumber* row, NSObject* matrix) {
  (void)row;
  AutoreleasePool pool;
  if (window_) {
    window_->orderFront(nullptr);
    window_->makeFirstResponder(fileNameEditbox_);
    return;
  }
  matrix_ = cast<OxMatrix>(matrix);

  window_ = adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(
      NSMakeRect(kWindowX, kWindowY, kWindowWidth, kWindowHeight), kStyle, kBacking, true));
  if (!window_) return;
  window_->setTitle("Enter the file name"_ns);
  window_->setDelegate(this);
  NSView* content = window_->contentView();
  const float H = content->bounds().height;

  label_ = adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(10, H - 30, 100, 20)));
  label_->setStringValue("File name"_ns);
  label_->setEditable(false);
  label_->setBordered(false);
  content->addSubview(label_);

  fileNameEditbox_ = adopt(NSTextField::alloc()->initWithFrame(NSMakeRect(110, H - 30, 170, 20)));
  fileNameEditbox_->setStringValue(NSString::string());
  content->addSubview(fileNameEditbox_);

  exportButton_ = adopt(NSButton::alloc()->initWithFrame(NSMakeRect(10, H - 100, 90, 25)));
  exportButton_->setTitle("Export"_ns);
  exportButton_->setBezelStyle(1);
  exportButton_->setKeyEquivalent("\r"_ns);
  exportButton_->setTarget(this);
  exportButton_->setAction("exportData");
  content->addSubview(exportButton_);

  closeButton_ = adopt(NSButton::alloc()->initWithFrame(NSMakeRect(110, H - 100, 90, 25)));
  closeButton_->setTitle("Close"_ns);
  closeButton_->setBezelStyle(1);
  closeButton_->setKeyEquivalent(""_ns);
  closeButton_->setTarget(this);
  closeButton_->setAction("close");
  content->addSubview(closeButton_);

  keepAlive_ = this;
  window_->setInitialFirstResponder(fileNameEditbox_);
  window_->makeFirstResponder(fileNameEditbox_);
  window_->orderFront(nullptr);
  window_->makeFirstResponder(fileNameEditbox_);
}

void OxActionCSVExport::exportData() {
  if (!window_) return;
  bool written = false;
  {
    AutoreleasePool pool;
    NSString* name = fileNameEditbox_->stringValue();
    if (!isSafeFileName(name)) {
      NSLog("file name '%s' does not name a file in export/; nothing written", name ? name->UTF8String() : "");
    } else {
      NSString* path = NSString::stringWithFormat("export/%s", name->UTF8String());
      if (path->view().find('.') == std::string_view::npos) path = path->stringByAppendingString(".csv"_ns);
      NSLog("'%s'", path->UTF8String());
      written = writeFile(path);
    }
    if (!written) {
      NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
          "Error"_ns, nullptr, nullptr, nullptr, "Invalid file name."_ns)
          ->runModal();
    }
  }
  if (written) close();
}

bool OxActionCSVExport::writeFile(NSString* path) {
  std::FILE* file = std::fopen(path->UTF8String(), "wb");
  if (!file) return false;
  OxSheetModel* sheet = matrix_ ? matrix_->sheet() : nullptr;
  NSArray* fields = sheet ? sheet->fields() : nullptr;
  NSArray* records = matrix_ ? matrix_->allObjectsSorted() : nullptr;
  std::string line;
  if (records) {
    for (NSObject* o : *records) {
      auto* record = cast<NSDictionary>(o);
      if (!record) continue;
      AutoreleasePool pool;
      line.clear();
      bool first = true;
      if (fields) {
        for (NSObject* f : *fields) {
          auto* descriptor = cast<NSArray>(f);
          if (!descriptor) continue;
          if (!first) line += ',';
          first = false;
          auto* fieldName = cast<NSString>(descriptor->objectAtIndex(0));
          NSObject* kind = descriptor->objectAtIndex(1);
          NSObject* value = fieldName ? record->objectForKey(fieldName) : nullptr;
          if (!value) {
            line += "???";
          } else if (is(kind, "reference") || is(kind, "multireference")) {
            line += '"';
            line += referenceText(matrix_, descriptor, value);
            line += '"';
          } else {
            line += '"';
            line += describe(value);
            line += '"';
          }
        }
      }
      line += ",\"";
      line += describe(record->objectForKey("__created"_ns));
      line += "\",\"";
      line += describe(record->objectForKey("__creator"_ns));
      line += "\"\n";
      // Write errors after opening are not detected.
      std::fwrite(line.data(), 1, line.size(), file);
    }
  }
  std::fclose(file);
  return true;
}

void OxActionCSVExport::close() {
  if (window_) window_->close();
  tearDown();
}

bool OxActionCSVExport::windowShouldClose(NSObject* window) {
  (void)window;
  tearDown();
  return true;
}

void OxActionCSVExport::tearDown() {
  if (!keepAlive_) return;
  // The last reference may be the one dropped here, while the toolkit is
  // still inside a call to this object: it goes with the current pool.
  retain()->autorelease();
  // The controls stay in the application's registry for the rest of the
  // run; they must not call an action that is gone.
  if (exportButton_) exportButton_->setTarget(nullptr);
  if (closeButton_) closeButton_->setTarget(nullptr);
  if (window_) window_->setDelegate(nullptr);
  window_ = nullptr;
  fileNameEditbox_ = nullptr;
  label_ = nullptr;
  exportButton_ = nullptr;
  closeButton_ = nullptr;
  keepAlive_ = nullptr;
}

}  // namespace oak
