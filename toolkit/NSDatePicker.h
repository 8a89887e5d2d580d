// NSDatePicker: a date picker, or a date picker and a time-of-day picker
// side by side (each over half the frame width).
//
// dateValue reads year, month, day of week, day and milliseconds from the
// date picker and hour, minute and second from the time picker (0 for a
// date-only picker). Without native windows the pickers cannot be asked:
// dateValue then answers a date whose fields are all 0, and setDateValue:
// does nothing.
//
// Ownership: dateValue answers a new date registered in the current pool.
// Threading: main thread only.
#pragma once

#include "foundation/NSDate.h"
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
  platform::Handle hWnd2() const { return hWnd2_; }

  NSDate* dateValue();
  // The date's record, as a valid value, into the date picker and, unless
  // date-only, into the time picker.
  void setDateValue(NSDate* date);
  // Enables or disables both native pickers; the stored flag stays.
  void setEnabled(bool enabled) override;

 protected:
  void createNativeWindow() override;

 private:
  platform::Handle hWnd2_ = platform::kNoHandle;
  bool dateOnly_ = false;
};

}  // namespace oak
