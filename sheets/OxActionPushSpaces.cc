#include "sheets/OxActionPushSpaces.h"

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSLog.h"
#include "sheets/OxActionRegistry.h"
#include "sheets/OxSheet.h"
#include "toolkit/NSAlert.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxText.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(OxActionPushSpaces, NSObject,
                 .methods({oak::method("perform::", &OxActionPushSpaces::perform_),
                           oak::method("pushSheet:toUser:", &OxActionPushSpaces::pushSheet_toUser)}));
OAK_REGISTER_ACTION_CLASS(OxActionPushSpaces);

namespace {

OxMatrix* matrixOfArgument(NSObject* argument) {
  if (auto* matrix = cast<OxMatrix>(argument)) return matrix;
  if (auto* list = cast<NSArray>(argument)) return cast<OxMatrix>(list->objectAtIndex(0));
  return nullptr;
}

// The names of the sheet's field descriptors, in declaration order.
NSMutableArray* fieldNamesOf(OxSheet* sheet) {
  NSMutableArray* names = NSMutableArray::array();
  for (NSObject* o : *sheet->fields())
    if (auto* descriptor = cast<NSArray>(o))
      if (NSObject* name = descriptor->objectAtIndex(0)) names->addObject(name);
  return names;
}

}  // namespace

NSString* OxActionPushSpaces::addresseeOfRow_matrix(int32_t row, OxMatrix* matrix) {
  if (!matrix || row < 0 || static_cast<uint32_t>(row) >= matrix->numberOfRows()) return nullptr;
  auto* record = cast<NSDictionary>(matrix->allObjectsSorted()->objectAtIndex(static_cast<uint32_t>(row)));
  return NSString::stringWithFormat("%s %s/%s/%s-%s", OxTextOf(matrix->valueInRow_column(row, "firstName"_ns)),
                                    OxTextOf(matrix->valueInRow_column(row, "lastName"_ns)),
                                    OxTextOf(matrix->valueInRow_column(row, "orgUnit"_ns)),
                                    OxTextOf(matrix->valueInRow_column(row, "company"_ns)),
                                    OxTextOf(record ? record->objectForKey(OxRecordIdKey()) : nullptr));
}

void OxActionPushSpaces::perform_(NSNumber* row, NSObject* argument) {
  AutoreleasePool pool;
  OxMatrix* matrix = matrixOfArgument(argument);
  OxWorkspace* workspace = matrix ? matrix->workspace() : nullptr;
  NSString* addressee = addresseeOfRow_matrix(row ? row->intValue() : -1, matrix);
  if (!workspace || !addressee) return;
  NSLog("Pushing to user: %s", addressee->UTF8String());
  uint64_t total = 0;
  for (NSObject* o : *workspace->listOfSheets())
    if (auto* sheet = cast<OxSheet>(o); sheet && sheet->isPrimary() && sheet->matrix())
      total += sheet->matrix()->numberOfRows();
  progress_ = adopt(NSProgressIndicator::alloc()->initWithTitle_text_total_cancellable(
      "Push"_ns, NSString::stringWithFormat("Sending %s what they may see", addressee->UTF8String()), total, true));
  pushed_ = 0;
  cancelled_ = false;
  leftOut_ = NSString::string();
  for (NSObject* o : *workspace->listOfSheets()) {
    auto* sheet = cast<OxSheet>(o);
    if (!sheet || !sheet->isPrimary() || !sheet->matrix()) continue;
    pushSheet_toUser(sheet, addressee);
    if (cancelled_) break;
  }
  progress_ = nullptr;
  if (cancelled_)
    NSLog("push to %s cancelled after %llu of %llu records", addressee->UTF8String(),
          static_cast<unsigned long long>(pushed_), static_cast<unsigned long long>(total));
  if (leftOut_->length() > 0) {
    NSString* text =
        NSString::stringWithFormat("Sent %llu record(s) to %s. Left out: %s.", static_cast<unsigned long long>(pushed_),
                                   addressee->UTF8String(), leftOut_->UTF8String());
    NSLog("%s", text->UTF8String());
    NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
        "Push"_ns, "OK"_ns, nullptr, nullptr, text)
        ->runModal();
  }
}

void OxActionPushSpaces::leaveOut(NSString* what) {
  leftOut_ = leftOut_ && leftOut_->length() > 0
                 ? NSString::stringWithFormat("%s; %s", leftOut_->UTF8String(), what->UTF8String())
                 : what;
}

void OxActionPushSpaces::pushSheet_toUser(NSObject* argument, NSString* addressee) {
  auto* sheet = cast<OxSheet>(argument);
  OxWorkspace* workspace = sheet ? sheet->workspace() : nullptr;
  if (!workspace || !sheet->matrix() || !addressee) return;
  AutoreleasePool pool;
  if (!leftOut_) leftOut_ = NSString::string();
  // The recipient's copy holds what the recipient may see and nothing else,
  // by the rule that chooses the addressees of every change.
  NSDictionary* user = workspace->userRecordForUniqueIdentity(addressee);
  NSString* name = user ? OxWorkspace::identityOfUserRecord(user) : addressee;
  const bool messages = OxWorkspace::isMessageSheet(sheet);
  if (!user) {
    leaveOut(NSString::stringWithFormat("the sheet %s (%s is not a user here)", OxTextOf(sheet->name()),
                                        addressee->UTF8String()));
    return;
  }
  if (!messages && !workspace->userRecord_holdsRecord_inSheet(user, nullptr, sheet)) {
    leaveOut(
        NSString::stringWithFormat("the sheet %s (%s may not see it)", OxTextOf(sheet->name()), name->UTF8String()));
    return;
  }
  // What the recipient's copy would refuse from this user: the records of
  // a sheet whose records this user may not change.
  if (!messages && !workspace->currentUserCanUpdate(sheet)) {
    leaveOut(NSString::stringWithFormat("the sheet %s (you may not change all its records, so %s would refuse them)",
                                        OxTextOf(sheet->name()), name->UTF8String()));
    return;
  }
  NSLog("Pushing sheet: %s", OxTextOf(sheet->name()));
  NSArray* users = NSArray::arrayWithObjects(addressee, nullptr);
  NSMutableArray* fields = fieldNamesOf(sheet);
  uint64_t otherMessages = 0;
  for (NSObject* record : *sheet->matrix()->allObjectsSorted()) {
    if (progress_ && !progress_->setDoneCount(pushed_)) {
      cancelled_ = true;
      return;
    }
    auto* r = cast<NSDictionary>(record);
    if (messages && !workspace->userRecord_holdsRecord_inSheet(user, r, sheet)) {
      ++otherMessages;
      continue;
    }
    workspace->synchronizeFields_ofObject_inSheet_toUsers(fields, r, sheet, users);
    ++pushed_;
  }
  if (otherMessages > 0)
    leaveOut(NSString::stringWithFormat("%llu instant message(s) between other users",
                                        static_cast<unsigned long long>(otherMessages)));
}

}  // namespace oak
