#include "sheets/OxActionPushSpaces.h"

#include "workspace/OxLocalization.h"
#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSLog.h"
#include "sheets/OxActionRegistry.h"
#include "toolkit/NSAlert.h"
#include "workspace/OxSheet.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxText.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(OxActionPushSpaces, NSObject,
                 .methods({oak::method("perform::", &OxActionPushSpaces::perform_),
                           oak::method("pushSheet:toUser:", &OxActionPushSpaces::pushSheet_toUser)}));
OAK_REGISTER_ACTION_CLASS(OxActionPushSpaces);

NSString* OxActionPushSpaces::addresseeOfRow_matrix(int32_t row, OxMatrix* matrix) {
  // Rejects the -1 that perform_ passes for a missing row, as well as rows past the end; the sign
  // is tested before the cast to unsigned.
  if (!matrix || row < 0 || static_cast<uint32_t>(row) >= matrix->numberOfRows()) return nullptr;
  auto* record = cast<NSDictionary>(matrix->allObjectsSorted()->objectAtIndex(static_cast<uint32_t>(row)));
  // The identifier is taken from the record itself, the other parts from the matrix by column.
  // First name A, last name B, unit C, company D and identifier 7 give "A B/C/D-7".
  return NSString::stringWithFormat("%s %s/%s/%s-%s", OxTextOf(matrix->valueInRow_column(row, "firstName"_ns)),
                                    OxTextOf(matrix->valueInRow_column(row, "lastName"_ns)),
                                    OxTextOf(matrix->valueInRow_column(row, "orgUnit"_ns)),
                                    OxTextOf(matrix->valueInRow_column(row, "company"_ns)),
                                    OxTextOf(record ? record->objectForKey(OxRecordIdKey()) : nullptr));
}

void OxActionPushSpaces::perform_(NSNumber* row, NSObject* argument) {
  AutoreleasePool pool;
  OxMatrix* matrix = OxMatrixOfActionArgument(argument);
  OxWorkspace* workspace = matrix ? matrix->workspace() : nullptr;
  NSString* addressee = addresseeOfRow_matrix(row ? row->intValue() : -1, matrix);
  if (!workspace || !addressee) return;
  NSLog("Pushing to user: %s", addressee->UTF8String());
  uint64_t total = 0;
  for (NSObject* o : *workspace->listOfSheets())
    if (auto* sheet = cast<OxSheet>(o); sheet && sheet->isPrimary() && sheet->matrix())
      total += sheet->matrix()->numberOfRows();
  progress_ = adopt(NSProgressIndicator::alloc()->initWithTitle_text_total_cancellable(
      OxLocalizedString("push_title"), OxLocalizedStringWith("push_sending", {addressee->view()}), total, true));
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
        OxLocalizedStringWith("push_leftout", {std::to_string(pushed_), addressee->view(), leftOut_->view()});
    NSLog("%s", text->UTF8String());
    NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
        OxLocalizedString("push_title"), OxLocalizedString("bt_ok"), nullptr, nullptr, text)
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
  if (!workspace) return;
  NSMutableArray* leftOut = NSMutableArray::array();
  const bool done = workspace->pushSheet_toUser_step(
      sheet, addressee,
      [this] {
        if (progress_ && !progress_->setDoneCount(pushed_)) return false;
        ++pushed_;
        return true;
      },
      leftOut);
  for (NSObject* why : *leftOut) leaveOut(cast<NSString>(why));
  if (!done) cancelled_ = true;
}

}  // namespace oak
