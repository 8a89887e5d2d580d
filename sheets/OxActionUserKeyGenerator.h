// OxActionUserKeyGenerator: the action of the "user" sheet that issues a
// user key file for the selected user. perform:: takes the user's names
// from the record and opens a dialog that asks twice for the new user's
// password; Generate (or Return in either password field) checks that both
// entries, trimmed of white space, are equal and not empty, and writes the
// key file; Close closes the dialog.
//
// The key file is named "<first>_<last>__<unit>__<company>.ouk" and goes
// into a join file (workspace/OxJoinFile.h) "<first>_<last>__<unit>__
// <company>.oakjoin", saved where the administrator chooses in a file
// dialog; nothing is written into the administrator's own "userkey/",
// since start-up uses the first key file it lists there. After saving, an
// alert names the file and offers to push the workspace's records to the
// user (OxActionPushSpaces). A user of the unit "Demo" in the company
// "Admin" gets no key: a first start would make them a new administrator
// with an identity of their own. The key is
// the archive of a mutable dictionary with the entries "UserID" (the
// identity text "first last/unit/company"), "UniqueID" (the record's
// identifier), "Password" (a password verifier, workspace/OxPassword.h,
// never the password itself) and "Admin" (a boolean number, always false),
// scrambled whole under the build's scrambling key; workspace/OxStartup.h
// reads it back. An existing file of the same name is replaced. In the
// administrator's installation (where the workspace authority is, "ca/")
// the file also holds the user's certificate and its private key sealed with
// the password (workspace/OxKeyMaterial.h), and it is written readable by its
// owner only.
//
// A user whose first name, last name, unit or company holds "/", "\" or
// ".." would name a file outside the working directory: perform:: refuses
// such a record with the alert "Error" / "Invalid file name." and opens no
// dialog.
//
// Ownership: the action keeps itself alive while its dialog is open
// (OxActionDialog) and lets go when the dialog is closed (Close, a written
// key, or the window's close box). It holds one reference to fullId and
// fileName while the dialog is open.
// Threading: main thread only.
#pragma once

#include "foundation/NSData.h"
#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "sheets/OxActionDialog.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSTextField.h"
#include "workspace/OxMatrix.h"

namespace oak {

class OxActionUserKeyGenerator : public OxActionDialog {
  OAK_CLASS(OxActionUserKeyGenerator, OxActionDialog)
 public:
  OxActionUserKeyGenerator* init() { return this; }

  // Takes the names and the identifier of the user record at `row` of the
  // matrix and opens the dialog with the keyboard focus in the first
  // password field. A second call while the dialog is open only brings it
  // back.
  void perform_(NSNumber* row, NSObject* matrix);
  // Checks the two passwords and writes the key file, then closes the
  // dialog; unequal or empty passwords show an alert and keep it open.
  void generate();

  NSString* fullId() const { return fullId_; }
  NSString* uniqueId() const { return uniqueId_; }
  bool isAdminType() const { return adminType_; }
  NSString* fileName() const { return fileName_; }
  NSSecureTextField* passwordField() const { return passwordField_; }
  NSSecureTextField* passwordAgainField() const { return passwordAgainField_; }
  NSButton* generateButton() const { return defaultButton(); }

 private:
  void buildDialog();
  // Asks where the join file goes and writes it; false when cancelled or
  // failed (an alert said why), so that the dialog stays open.
  bool saveJoinFile(NSData* key);
  // Names the saved join file and offers the push to the user.
  void offerPush();
  // Clears and lets go of the password fields, fileName and fullId.
  void dialogDidClose() override;

  Ref<NSString> fullId_;
  Ref<NSString> uniqueId_;
  bool adminType_ = false;
  Ref<NSString> fileName_;
  Ref<NSSecureTextField> passwordField_;
  Ref<NSSecureTextField> passwordAgainField_;
  Ref<NSTextField> passwordLabel_;
  Ref<NSTextField> againLabel_;
  // The user's row and the user sheet's matrix, for the push.
  int32_t row_ = -1;
  Ref<OxMatrix> matrix_;
  // The join file saved by the last generate, until the push is offered.
  Ref<NSString> joinFile_;
};

}  // namespace oak
