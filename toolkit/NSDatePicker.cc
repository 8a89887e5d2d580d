/*
 * Shows and edits one date value through one native picker, or through two that each supply part
 * of it. Reads and writes take one of two paths: before the main native window exists they work on
 * pendingDate_, afterwards on the pickers themselves. Creating the windows carries the waiting
 * state over through the ordinary setters.
 */
#include "toolkit/NSDatePicker.h"

#include "platform/gui_controls.h"
#include "platform/gui_windows.h"
#include "toolkit/text.h"

namespace oak {

OAK_DEFINE_CLASS(NSDatePicker, NSControl,
                 .methods({oak::method("dateValue", &NSDatePicker::dateValue),
                           oak::method("setDateValue:", &NSDatePicker::setDateValue),
                           oak::lambda("setDateOnly:", [](NSDatePicker* p, bool on) { p->setDateOnly(on); }),
                           oak::lambda("setAllowsEmpty:", [](NSDatePicker* p, bool on) { p->setAllowsEmpty(on); })}));

namespace {

// The values are matched by position, so their order must follow the field order of
// platform::SystemTime.
platform::SystemTime toNative(const NSSystemTime& t) {
  return platform::SystemTime{t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
}

}  // namespace

void NSDatePicker::createNativeWindow() {
  const platform::Handle parent = nativeParent();
  platform::Rect r = nativeFrame();
  const uint32_t style = allowsEmpty_ ? platform::kStyleOptional : 0;
  if (dateOnly_) {
    const platform::Handle h = platform::createControl(platform::ControlKind::DatePicker, parent, r, 0, u"", style);
    if (!h) return;
    adoptNativeWindow(h, false);
  } else {
    // Halves are cut to whole pixels: with x 10 and width 101 both pickers are 50 wide and the
    // right one starts at 60.
    const int half = static_cast<int>(bounds().width / 2);
    platform::Rect left{r.x, r.y, half, r.height};
    platform::Rect right{static_cast<int>(bounds().x + bounds().width / 2), r.y, half, r.height};
    const platform::Handle h = platform::createControl(platform::ControlKind::DatePicker, parent, left, 0, u"", style);
    if (!h) return;
    adoptNativeWindow(h, false);
    // Only the date picker gets the optional style, since it alone decides whether the value is
    // empty.
    hWnd2_ = platform::createControl(platform::ControlKind::TimePicker, parent, right, 0, u"", 0);
  }
  if (!enabled_) setEnabled(false);
  if (pendingDate_) {
    // The local reference keeps the date alive while the field is cleared; the window is recorded
    // by now, so setDateValue writes to the pickers.
    Ref<NSDate> date = pendingDate_;
    pendingDate_ = nullptr;
    setDateValue(date);
  }
  addNativeToolTip();
}

NSDate* NSDatePicker::dateValue() {
  // Tested before emptiness, so a date set early is answered even by a picker that allows an empty
  // value.
  if (!currentHWnd() && pendingDate_) return pendingDate_;
  if (allowsEmpty_ && (currentHWnd() ? platform::dateTimeIsEmpty(currentHWnd()) : true)) return nullptr;
  NSSystemTime t{};
  platform::SystemTime d{};
  // A failed read leaves these fields 0.
  if (currentHWnd() && platform::dateTimeGet(currentHWnd(), &d)) {
    t.year = d.year;
    t.month = d.month;
    t.dayOfWeek = d.dayOfWeek;
    t.day = d.day;
    t.milliseconds = d.milliseconds;
  }
  platform::SystemTime clock{};
  if (!dateOnly_ && hWnd2_ && platform::dateTimeGet(hWnd2_, &clock)) {
    t.hour = clock.hour;
    t.minute = clock.minute;
    t.second = clock.second;
  }
  return autoreleased(NSDate::alloc()->initWithSystemTime(t));
}

void NSDatePicker::setDateValue(NSDate* date) {
  if (!date) {
    if (!allowsEmpty_) return;
    // Otherwise creating the window would bring the earlier date back.
    pendingDate_ = nullptr;
    if (currentHWnd()) platform::dateTimeSetEmpty(currentHWnd());
    return;
  }
  if (!currentHWnd()) {
    // Kept for the pickers' creation, as they would show it (no time of
    // day in a date-only picker).
    NSSystemTime kept = date->systemTime();
    if (dateOnly_) kept.hour = kept.minute = kept.second = kept.milliseconds = 0;
    pendingDate_ = adopt(NSDate::alloc()->initWithSystemTime(kept));
    return;
  }
  const platform::SystemTime t = toNative(date->systemTime());
  if (currentHWnd()) platform::dateTimeSet(currentHWnd(), t);
  if (!dateOnly_ && hWnd2_) platform::dateTimeSet(hWnd2_, t);
}

void NSDatePicker::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (currentHWnd()) platform::enableWindow(currentHWnd(), enabled);
  if (hWnd2_) platform::enableWindow(hWnd2_, enabled);
}

}  // namespace oak
