#include "sheets/OxActionUserKeyGenerator.h"

#include "workspace/OxLocalization.h"
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSLog.h"
#include "oak/build_settings.h"
#include "sheets/OxActionCSVExport.h"
#include "sheets/OxActionPushSpaces.h"
#include "sheets/OxActionRegistry.h"
#include "platform/gui_dialogs.h"
#include "toolkit/NSAlert.h"
#include "toolkit/NSSavePanel.h"
#include "toolkit/text.h"
#include "workspace/OxJoinFile.h"
#include "workspace/OxKeyMaterial.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxPassword.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxStartup.h"
#include "workspace/OxText.h"
#include "workspace/OxWorkspace.h"
#include "persistence/LXContainer.h"

namespace oak {

OAK_DEFINE_CLASS(OxActionUserKeyGenerator, OxActionDialog,
                 .methods({oak::method("perform::", &OxActionUserKeyGenerator::perform_),
                           oak::method("generate", &OxActionUserKeyGenerator::generate)}));
OAK_REGISTER_ACTION_CLASS(OxActionUserKeyGenerator);

namespace {

void showError(NSString* informative) {
  NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
      OxLocalizedString("error"), OxLocalizedString("bt_ok"), nullptr, nullptr, informative)
      ->runModal();
}

}  // namespace

void OxActionUserKeyGenerator::perform_(NSNumber* row, NSObject* matrixObject) {
  AutoreleasePool pool;
  if (bringBackWithFocus(passwordField_)) return;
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
    if (name && !OxActionCSVExport::isPlainFileName(name->description())) {
      NSLog("user names '%s %s/%s/%s' cannot name a key file; no key issued", OxTextOf(names[0]), OxTextOf(names[1]),
            OxTextOf(names[2]), OxTextOf(names[3]));
      showError(OxLocalizedString("invalidfilename"));
      return;
    }
  }

  // A relay reached over TLS serves only holders of a certificate of the
  // workspace's authority, which lives on the administrator's machine: a
  // key made elsewhere could never reach it.
  if (!OxAuthorityAtHand() && OxRelaySettingsNameAuthority(NSData::dataWithContentsOfFile("transceiver.txt"_ns))) {
    showError(OxLocalizedString("key_elsewhere"));
    return;
  }

  // The record's identifier.
  auto* record = cast<NSDictionary>(matrix->allObjectsSorted()->objectAtIndex(static_cast<uint32_t>(r)));
  uniqueId_ = record ? cast<NSString>(record->objectForKey(OxRecordIdKey())) : nullptr;

  // Identity text, the "Admin" value and the file name.
  fullId_ = NSString::stringWithFormat("%s %s/%s/%s", OxTextOf(names[0]), OxTextOf(names[1]), OxTextOf(names[2]),
                                       OxTextOf(names[3]));
  adminType_ = false;
  fileName_ = NSString::stringWithFormat("%s_%s__%s__%s.ouk", OxTextOf(names[0]), OxTextOf(names[1]),
                                         OxTextOf(names[2]), OxTextOf(names[3]));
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
  NSView* content = openWindowWithTitle(OxLocalizedString("key_title"));
  if (!content) return;
  const float H = contentHeight();
  // The labels as wide as the longer one needs; the fields fill the rest.
  NSString* first = OxLocalizedString("key_password");
  NSString* second = OxLocalizedString("key_again");
  const float labelWidth = std::max({100.0f, std::ceil(NSTextField::fittingWidthOfLabelWithString(first)),
                                     std::ceil(NSTextField::fittingWidthOfLabelWithString(second))});
  const float fieldX = 10 + labelWidth + 5;
  const float fieldWidth = std::max(120.0f, content->bounds().width - fieldX - 10);
  passwordLabel_ = NSTextField::labelInView_frame_string(content, NSMakeRect(10, H - 30, labelWidth, 20), first);
  againLabel_ = NSTextField::labelInView_frame_string(content, NSMakeRect(10, H - 60, labelWidth, 20), second);
  passwordField_ = adopt(NSSecureTextField::alloc()->initWithFrame(NSMakeRect(fieldX, H - 30, fieldWidth, 20)));
  content->addSubview(passwordField_);
  passwordAgainField_ = adopt(NSSecureTextField::alloc()->initWithFrame(NSMakeRect(fieldX, H - 60, fieldWidth, 20)));
  content->addSubview(passwordAgainField_);
  // Tab moves between the two entries.
  passwordField_->setNextResponder(passwordAgainField_);
  passwordAgainField_->setNextResponder(passwordField_);
  addButtonsWithDefaultTitle_action(OxLocalizedString("key_generate"), "generate");
  presentWithFocus(passwordField_);
}

void OxActionUserKeyGenerator::generate() {
  if (!window()) return;
  {
    AutoreleasePool pool;
    // Both entries, trimmed, equal and not empty.
    NSString* typed = passwordField_->stringValue();
    NSString* typedAgain = passwordAgainField_->stringValue();
    NSString* password = typed ? typed->trim() : NSString::string();
    NSString* again = typedAgain ? typedAgain->trim() : NSString::string();
    if (password->byteLength() == 0 || !password->isEqualToString(again)) {
      showError(OxLocalizedString("key_mismatch"));
      return;
    }
    NSString* verifier = OxMakePasswordVerifier(password);
    if (!verifier) {
      NSLog("no password verifier could be made; no key written");
      showError(OxLocalizedString("key_notstored"));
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
        showError(OxLocalizedString("key_nocertificate"));
        return;
      }
    }

    NSData* data = OxKeyFileData(key);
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
      OxSheet* model = workspace->sheetNamed(sheet);
      if (OxMatrix* m = model ? model->matrix() : nullptr)
        if (LXContainer* c = m->container()) c->checkpoint();
    }
  }
  Ref<NSData> join = retainRef(OxMakeJoinFile(fullId_, fileName_, key, ".", &error));
  if (!join) {
    NSLog("no join file: %s", error.c_str());
    showError(OxLocalizedStringWith("join_notmade", {error}));
    return false;
  }
  std::string name(fileName_->view());
  name = name.substr(0, name.size() - 4) + ".oakjoin";
  NSSavePanel* panel = NSSavePanel::savePanel();
  panel->setTitle(OxLocalizedString("join_save"));
  panel->setFilter(OxLocalizedString("join_filter"));
  char cwd[4096];
  NSString* here = NSString::stringWithUTF8String(::getcwd(cwd, sizeof cwd) ? cwd : ".");
  // Cancelled: nothing is written and the dialog stays open.
  if (panel->runModalForDirectory_file(here, NSString::stringWithUTF8String(name.c_str())) != 1) return false;
  if (!OxWriteJoinFile(join, std::string(panel->filename()->view()), &error)) {
    NSLog("no join file: %s", error.c_str());
    showError(OxLocalizedStringWith("join_notsaved", {error}));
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
  // The question names the buttons the box shows (the toolkit's OK and
  // Cancel in the language in effect).
  NSString* ok = toolkit::stringFromUTF16(platform::standardButtonTitle(platform::kAnswerOk));
  NSString* cancel = toolkit::stringFromUTF16(platform::standardButtonTitle(platform::kAnswerCancel));
  NSString* text = OxLocalizedStringWith("join_savedtext", {path->view(), path->view(), ok->view(), cancel->view()});
  const int answer = NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
                         OxLocalizedString("join_saved"), OxLocalizedString("bt_push"), OxLocalizedString("bt_later"), nullptr, text)
                         ->runModal();
  if (answer != 1 || !matrix) return;
  Ref<OxActionPushSpaces> push = adopt(static_cast<OxActionPushSpaces*>(OxActionPushSpaces::alloc()->init()));
  push->perform_(NSNumber::numberWithInt(row), matrix);
}

void OxActionUserKeyGenerator::dialogDidClose() {
  // The typed passwords are not kept in the hidden window.
  if (passwordField_) passwordField_->setStringValue(NSString::string());
  if (passwordAgainField_) passwordAgainField_->setStringValue(NSString::string());
  passwordField_ = nullptr;
  passwordAgainField_ = nullptr;
  passwordLabel_ = nullptr;
  againLabel_ = nullptr;
  fileName_ = nullptr;
  fullId_ = nullptr;
}

}  // namespace oak
