// OxActionPushSpaces: the action of the "user" sheet that sends the whole
// workspace to one user, so that a newly added user starts with every
// record they may see. Every record of every primary sheet (sheets with a
// source share their records and are passed over) that the chosen user's
// copy is to hold (OxWorkspace::userRecord_holdsRecord_inSheet: the sheets
// they may see, of the instant messages those they wrote or receive) goes
// to that user alone, as one "set" delta with all the sheet's field names,
// through the workspace's usual synchronisation; the deltas then travel
// through the transceiver's outgoing queue. A sheet whose records the
// pushing user may not all change is left out too (the recipient would
// refuse them). The log names the addressee and each sheet pushed; what was
// left out, and why, is logged and shown in an alert at the end. A push
// that runs longer than about a second shows a progress window with Cancel:
// the records queued so far still go out, the rest do not (pushing again
// later sends them all; a record that arrives twice is simply the same).
//
// Ownership: the action keeps its progress window while perform:: runs;
// perform:: and pushSheet:toUser: borrow their arguments.
// Threading: main thread (it reads the matrices and posts deltas).
#pragma once

#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "toolkit/NSProgressIndicator.h"

namespace oak {

class OxMatrix;

class OxActionPushSpaces : public NSObject {
  OAK_CLASS(OxActionPushSpaces, NSObject)
 public:
  OxActionPushSpaces* init() { return this; }

  // `row` is a row of the "user" sheet's matrix, `argument` that matrix (or
  // an array whose first element is it).
  void perform_(NSNumber* row, NSObject* argument);

  // Sends the records of `sheet` that the user named `addressee` may hold
  // to that user alone (OxWorkspace::pushSheet_toUser_step), counting the
  // records on the progress window and noting what is left out and why
  // ("pushSheet:toUser:").
  void pushSheet_toUser(NSObject* sheet, NSString* addressee);

  // The name under which deltas reach the user at `row`: first name,
  // blank, last name, "/", unit, "/", company, "-", record identifier
  // (registered in the current pool); null for a row that is not there.
  static NSString* addresseeOfRow_matrix(int32_t row, OxMatrix* matrix);

  // Whether the last perform:: was cancelled by the user.
  bool wasCancelled() const { return cancelled_; }
  // What the last perform:: left out and why, for the user (empty when it
  // sent everything).
  NSString* leftOut() const { return leftOut_; }

 private:
  // Adds one reason to what the push left out.
  void leaveOut(NSString* what);

  Ref<NSProgressIndicator> progress_;
  Ref<NSString> leftOut_;
  uint64_t pushed_ = 0;
  bool cancelled_ = false;
};

}  // namespace oak
