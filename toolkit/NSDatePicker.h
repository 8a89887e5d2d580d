// NSDatePicker: a date picker, or a date picker and a time-of-day picker
// side by side (each over half the frame width).
//
// dateValue reads year, month, day of week, day and milliseconds from the
// date picker and hour, minute and second from the time picker (0 for a
// date-only picker). Before the native windows exist (a picker on a tab
// page waits for the page's timer) the picker keeps what it is given: the
// date set last, which dateValue then answers (a date whose fields are all
// 0 when none was set), and the enabled state; both are applied when the
// pickers are created, so a disabled picker is created disabled.
//
// A picker that allows an empty value (setAllowsEmpty, before its native
// windows exist) starts empty, shows nothing while empty, takes null from
// setDateValue as "empty" and answers null from dateValue while empty
// (whatever its time-of-day picker shows). The user empties it with Delete.
//
// Ownership: dateValue answers a new date registered in the current pool.
// Threading: main thread only.
#pragma once

#include "foundation/NSDate.h"
#include "platform/gui_types.h"
#include "toolkit/NSControl.h"

namespace oak {

class NSDatePicker : public NSControl {
  OAK_CLASS(NSDatePicker, NSControl)
 public:
  NSDatePicker* initWithFrame(NSRect frame) {
    NSControl::initWithFrame(frame);
    return this;
  }
  // Must be set before the native windows are created.
  void setDateOnly(bool dateOnly) { dateOnly_ = dateOnly; }
  bool dateOnly() const { return dateOnly_; }
  // Must be set before the native windows are created.
  void setAllowsEmpty(bool allowsEmpty) { allowsEmpty_ = allowsEmpty; }
  bool allowsEmpty() const { return allowsEmpty_; }
  platform::Handle hWnd2() const { return hWnd2_; }

  // Null while a picker that allows an empty value is empty.
  NSDate* dateValue();
  // The date's record, as a valid value, into the date picker and, unless
  // date-only, into the time picker. Null empties a picker that allows an
  // empty value and is ignored by any other.
  void setDateValue(NSDate* date);
  // Stores the flag and enables or disables both native pickers.
  void setEnabled(bool enabled) override;

 protected:
  void createNativeWindow() override;

 private:
  platform::Handle hWnd2_ = platform::kNoHandle;
  bool dateOnly_ = false;
  bool allowsEmpty_ = false;
  // The date set before the native pickers existed.
  Ref<NSDate> pendingDate_;
};

}  // namespace oak
