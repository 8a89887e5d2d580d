// OxActionUserKeyGenerator: the action of the "user" sheet that issues a
// user key file for the selected user. perform:: takes the user's names
// from the record and opens a dialog that asks twice for the new user's
// password; Generate (or Return in either password field) checks that both
// entries, trimmed of white space, are equal and not empty, and writes the
// key file; Close closes the dialog.
//
// The key file is named "<first>_<last>__<unit>__<company>.ouk" and written
// into the working directory, not into "userkey/": the administrator hands
// it to the new user, whose installation reads it from its own "userkey/".
// (The administrator's own "userkey/" must keep only the administrator's
// key, since start-up uses the first key file it lists there.) The file is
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
// Ownership: the sheet that starts the action keeps no reference to it, and
// the dialog's controls do not retain their target, so the action keeps
// itself alive while its dialog is open and lets go when the dialog is
// closed (Close, a written key, or the window's close box). It holds one
// reference to fullId and fileName while the dialog is open.
// Threading: main thread only.
#pragma once

#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSTextField.h"
#include "toolkit/NSWindow.h"

namespace oak {

class OxMatrix;

class OxActionUserKeyGenerator : public NSObject {
  OAK_CLASS(OxActionUserKeyGenerator, NSObject)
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
  // Closes the dialog window and drops fileName and fullId.
  void close();
  // The window's close box: the same as close. Answers YES.
  bool windowShouldClose(NSObject* window);

  NSString* fullId() const { return fullId_; }
  NSString* uniqueId() const { return uniqueId_; }
  bool isAdminType() const { return adminType_; }
  NSString* fileName() const { return fileName_; }
  NSSecureTextField* passwordField() const { return passwordField_; }
  NSSecureTextField* passwordAgainField() const { return passwordAgainField_; }
  NSWindow* window() const { return window_; }
  NSButton* generateButton() const { return generateButton_; }
  NSButton* closeButton() const { return closeButton_; }

 private:
  void buildDialog();
  // Lets go of the dialog, fileName, fullId and the action's reference to
  // itself.
  void tearDown();

  Ref<NSString> fullId_;
  Ref<NSString> uniqueId_;
  bool adminType_ = false;
  Ref<NSString> fileName_;
  Ref<NSSecureTextField> passwordField_;
  Ref<NSSecureTextField> passwordAgainField_;
  Ref<NSWindow> window_;
  Ref<NSTextField> passwordLabel_;
  Ref<NSTextField> againLabel_;
  Ref<NSButton> generateButton_;
  Ref<NSButton> closeButton_;
  // Set while the dialog is open.
  Ref<NSObject> keepAlive_;
};

}  // namespace oak
