#include "sheets/OxActionUserKeyGenerator.h"

#include <unistd.h>

#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSLog.h"
#include "oak/build_settings.h"
#include "persistence/NSArchiver.h"
#include "sheets/OxActionCSVExport.h"
#include "sheets/OxActionPushSpaces.h"
#include "sheets/OxActionRegistry.h"
#include "toolkit/NSAlert.h"
#include "toolkit/NSSavePanel.h"
#include "workspace/OxJoinFile.h"
#include "workspace/OxKeyMaterial.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxPassword.h"
#include "workspace/OxStartup.h"
#include "workspace/OxWorkspace.h"
#include "persistence/LXContainer.h"

namespace oak {

OAK_DEFINE_CLASS(OxActionUserKeyGenerator, NSObject,
                 .methods({oak::method("perform::", &OxActionUserKeyGenerator::perform_),
                           oak::method("generate", &OxActionUserKeyGenerator::generate),
                           oak::method("close", &OxActionUserKeyGenerator::close),
                           oak::method("windowShouldClose:", &OxActionUserKeyGenerator::windowShouldClose)}));
OAK_REGISTER_ACTION_CLASS(OxActionUserKeyGenerator);

namespace {

// The dialog, in the toolkit's view coordinates (H = content height).
constexpr float kWindowX = 200, kWindowY = 200, kWindowWidth = 300, kWindowHeight = 150;
constexpr uint32_t kStyle = 1, kBacking = 2;

// A value of the user record as the formats take it: its text, or what the
// C library's formatting makes of a null text.
const char* textOf(NSObject* value) { return value ? value->description()->UTF8String() : "(null)"; }

void showError(NSString* informative) {
  NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
      "Error"_ns, "OK"_ns, nullptr, nullptr, informative)
      ->runModal();
}

Ref<NSTextField> label(NSView* view, NSRect frame, NSString* text) {
  Ref<NSTextField> field = adopt(NSTextField::alloc()->initWithFrame(frame));
  field->setStringValue(text);
  field->setEditable(false);
  field->setBordered(false);
  view->addSubview(field);
  return field;
}

Ref<NSButton> button(NSView* view, NSRect frame, NSString* title, NSString* key, NSObject* target, SEL action) {
  Ref<NSButton> b = adopt(NSButton::alloc()->initWithFrame(frame));
  b->setTitle(title);
  b->setBezelStyle(1);
  b->setKeyEquivalent(key);
  b->setTarget(target);
  b->setAction(action);
  view->addSubview(b);
  return b;
}

}  // namespace

void OxActionUserKeyGenerator::perform_(NSNumber* row, NSObject* matrixObject) {
  AutoreleasePool pool;
  if (window_) {
    window_->orderFront(nullptr);
    window_->makeFirstResponder(passwordField_);
    return;
  }
  auto* matrix = cast<OxMatrix>(matrixObject);
  if (!matrix || !row) return;
  const int32_t r = row->intValue();
  if (r < 0 || static_cast<uint32_t>(r) >= matrix->numberOfRows()) return;

  // The names of the user.
  NSObject* names[] = {matrix->valueInRow_column(r, "firstName"_ns), matrix->valueInRow_column(r, "lastName"_ns),
                       matrix->valueInRow_column(r, "orgUnit"_ns), matrix->valueInRow_column(r, "company"_ns)};
  // The key file is named from them: none may lead out of the working
  // directory.
  for (NSObject* name : names) {
    if (name && !OxActionCSVExport::isSafeFileName(name->description())) {
      NSLog("user names '%s %s/%s/%s' cannot name a key file; no key issued", textOf(names[0]), textOf(names[1]),
            textOf(names[2]), textOf(names[3]));
      showError("Invalid file name."_ns);
      return;
    }
  }

  // The record's identifier.
  auto* record = cast<NSDictionary>(matrix->allObjectsSorted()->objectAtIndex(static_cast<uint32_t>(r)));
  uniqueId_ = record ? cast<NSString>(record->objectForKey("__recordId"_ns)) : nullptr;

  // Identity text, the "Admin" value and the file name.
  fullId_ = NSString::stringWithFormat("%s %s/%s/%s", textOf(names[0]), textOf(names[1]), textOf(names[2]),
                                       textOf(names[3]));
  adminType_ = false;
  fileName_ = NSString::stringWithFormat("%s_%s__%s__%s.ouk", textOf(names[0]), textOf(names[1]), textOf(names[2]),
                                         textOf(names[3]));
  // A key that a first start would take for the demo administrator gives
  // its user a new identity that nothing pushed ever reaches.
  if (OxIsFirstStartAdministrator(fullId_)) {
    NSLog("no key issued for %s: the unit and company are the first administrator's", fullId_->UTF8String());
    showError(OxFirstStartCollisionMessage(fullId_));
    fullId_ = nullptr;
    fileName_ = nullptr;
    return;
  }
  row_ = r;
  matrix_ = matrix;

  // The password dialog.
  buildDialog();
}

void OxActionUserKeyGenerator::buildDialog() {
  window_ = adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(
      NSMakeRect(kWindowX, kWindowY, kWindowWidth, kWindowHeight), kStyle, kBacking, true));
  if (!window_) return;
  window_->setTitle("Password for user key"_ns);
  window_->setDelegate(this);
  NSView* content = window_->contentView();
  const float H = content->bounds().height;

  passwordLabel_ = label(content, NSMakeRect(10, H - 30, 100, 20), "Password"_ns);
  againLabel_ = label(content, NSMakeRect(10, H - 60, 100, 20), "Password (again)"_ns);
  passwordField_ = adopt(NSSecureTextField::alloc()->initWithFrame(NSMakeRect(110, H - 30, 170, 20)));
  content->addSubview(passwordField_);
  passwordAgainField_ = adopt(NSSecureTextField::alloc()->initWithFrame(NSMakeRect(110, H - 60, 170, 20)));
  content->addSubview(passwordAgainField_);
  // Tab moves between the two entries.
  passwordField_->setNextResponder(passwordAgainField_);
  passwordAgainField_->setNextResponder(passwordField_);

  generateButton_ = button(content, NSMakeRect(10, H - 100, 90, 25), "Generate"_ns, "\r"_ns, this, "generate");
  closeButton_ = button(content, NSMakeRect(110, H - 100, 90, 25), "Close"_ns, ""_ns, this, "close");

  keepAlive_ = this;
  window_->setInitialFirstResponder(passwordField_);
  window_->makeFirstResponder(passwordField_);
  window_->orderFront(nullptr);
  window_->makeFirstResponder(passwordField_);
}

void OxActionUserKeyGenerator::generate() {
  if (!window_) return;
  {
    AutoreleasePool pool;
    // Both entries, trimmed, equal and not empty.
    NSString* typed = passwordField_->stringValue();
    NSString* typedAgain = passwordAgainField_->stringValue();
    NSString* password = typed ? typed->trim() : NSString::string();
    NSString* again = typedAgain ? typedAgain->trim() : NSString::string();
    if (password->byteLength() == 0 || !password->isEqualToString(again)) {
      showError("The passwords must be non-empty and equal."_ns);
      return;
    }
    NSString* verifier = OxMakePasswordVerifier(password);
    if (!verifier) {
      NSLog("no password verifier could be made; no key written");
      showError("The password could not be stored."_ns);
      return;
    }

    // The four entries of the key file format.
    NSMutableDictionary* key = NSDictionary::dictionary();
    key->setObject_forKey(fullId_, "UserID"_ns);
    key->setObject_forKey(uniqueId_ ? uniqueId_.get() : NSString::string(), "UniqueID"_ns);
    key->setObject_forKey(verifier, "Password"_ns);
    key->setObject_forKey(NSNumber::numberWithBool(adminType_), "Admin"_ns);

    // In the administrator's installation the user also gets a certificate
    // from the workspace authority, its private key sealed with the
    // password. A user key without one still logs in, in plain mode.
    if (OxAuthorityAtHand()) {
      const std::string problem = OxIssueUserCredentials(kOxAuthorityDirectory, uniqueId_, password, key);
      if (!problem.empty()) {
        NSLog("no certificate could be issued for %s: %s", fullId_->UTF8String(), problem.c_str());
        showError("The user's certificate could not be issued."_ns);
        return;
      }
    }

    // Archived as the root object, scrambled whole.
    NSMutableData* data = NSMutableData::data();
    Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(data));
    archiver->encodeRootObject(key);
    data->encryptWithKey(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY));
    // The key goes to the new user inside a join file, with the workspace's
    // configuration and the relay's address, where the administrator says.
    if (!saveJoinFile(data)) return;
  }
  // Written or not, the dialog closes.
  close();
  offerPush();
}

bool OxActionUserKeyGenerator::saveJoinFile(NSData* key) {
  std::string error;
  // The join file carries the users, groups and roles as their containers'
  // files: written out whole first.
  if (OxWorkspace* workspace = OxApplicationWorkspace()) {
    for (NSString* sheet : {"user"_ns, "group"_ns, "role"_ns}) {
      OxSheetModel* model = workspace->sheetNamed(sheet);
      if (OxMatrix* m = model ? model->matrix() : nullptr)
        if (LXContainer* c = m->container()) c->checkpoint();
    }
  }
  Ref<NSData> join = retainRef(OxMakeJoinFile(fullId_, fileName_, key, ".", &error));
  if (!join) {
    NSLog("no join file: %s", error.c_str());
    showError(NSString::stringWithFormat("The join file could not be made: %s.", error.c_str()));
    return false;
  }
  std::string name(fileName_->view());
  name = name.substr(0, name.size() - 4) + ".oakjoin";
  NSSavePanel* panel = NSSavePanel::savePanel();
  panel->setTitle("Save the join file"_ns);
  panel->setFilter("Join files (*.oakjoin)"_ns);
  char cwd[4096];
  NSString* here = NSString::stringWithUTF8String(::getcwd(cwd, sizeof cwd) ? cwd : ".");
  // Cancelled: nothing is written and the dialog stays open.
  if (panel->runModalForDirectory_file(here, NSString::stringWithUTF8String(name.c_str())) != 1) return false;
  if (!OxWriteJoinFile(join, std::string(panel->filename()->view()), &error)) {
    NSLog("no join file: %s", error.c_str());
    showError(NSString::stringWithFormat("The join file could not be saved: %s.", error.c_str()));
    return false;
  }
  joinFile_ = panel->filename();
  NSLog("join file for %s written to %s", fullId_->UTF8String(), joinFile_->UTF8String());
  return true;
}

void OxActionUserKeyGenerator::offerPush() {
  if (!joinFile_) return;
  AutoreleasePool pool;
  Ref<NSString> path = joinFile_;
  Ref<OxMatrix> matrix = matrix_;
  const int32_t row = row_;
  joinFile_ = nullptr;
  matrix_ = nullptr;
  NSString* text = NSString::stringWithFormat(
      "The join file was saved as %s. Hand it to the new user on a safe way (it holds their key); they join "
      "with \"oak --join %s\" or with \"Join a workspace...\" when oak starts in an empty directory.\n\n"
      "Send the workspace's records to this user now? OK pushes them through the relay; Cancel leaves it for "
      "later (the Push action of the user sheet).",
      path->UTF8String(), path->UTF8String());
  const int answer = NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
                         "Join file saved"_ns, "Push"_ns, "Later"_ns, nullptr, text)
                         ->runModal();
  if (answer != 1 || !matrix) return;
  Ref<OxActionPushSpaces> push = adopt(static_cast<OxActionPushSpaces*>(OxActionPushSpaces::alloc()->init()));
  push->perform_(NSNumber::numberWithInt(row), matrix);
}

void OxActionUserKeyGenerator::close() {
  if (window_) window_->close();
  tearDown();
}

bool OxActionUserKeyGenerator::windowShouldClose(NSObject* window) {
  (void)window;
  tearDown();
  return true;
}

void OxActionUserKeyGenerator::tearDown() {
  if (!keepAlive_) return;
  // The last reference may be the one dropped here, while the toolkit is
  // still inside a call to this object: it goes with the current pool.
  keepUntilPoolEnds(this);
  // The controls stay in the application's registry for the rest of the
  // run; they must not call an action that is gone.
  if (generateButton_) generateButton_->setTarget(nullptr);
  if (closeButton_) closeButton_->setTarget(nullptr);
  // Nor keep the typed passwords in the hidden window.
  if (passwordField_) passwordField_->setStringValue(NSString::string());
  if (passwordAgainField_) passwordAgainField_->setStringValue(NSString::string());
  if (window_) window_->setDelegate(nullptr);
  window_ = nullptr;
  passwordField_ = nullptr;
  passwordAgainField_ = nullptr;
  passwordLabel_ = nullptr;
  againLabel_ = nullptr;
  generateButton_ = nullptr;
  closeButton_ = nullptr;
  fileName_ = nullptr;
  fullId_ = nullptr;
  keepAlive_ = nullptr;
}

}  // namespace oak
