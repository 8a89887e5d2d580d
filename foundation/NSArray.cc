#include "foundation/NSArray.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "foundation/NSAutoreleasePool.h"

namespace oak {

OAK_DEFINE_CLASS(NSArray, NSObject,
                 .methods({oak::method("count", &NSArray::count), oak::method("objectAtIndex:", &NSArray::objectAtIndex),
                           oak::method("description", &NSArray::description)}));
OAK_DEFINE_CLASS(NSMutableArray, NSArray,
                 .methods({oak::method("addObject:", &NSMutableArray::addObject),
                           oak::method("removeObject:", &NSMutableArray::removeObject)}));

// ---- storage ----------------------------------------------------------------

NSArray* NSArray::initWithCapacity(uint32_t capacity) {
  std::free(elements_);
  capacity_ = capacity;
  elements_ = capacity ? static_cast<NSObject**>(std::calloc(capacity, sizeof(NSObject*))) : nullptr;
  if (capacity && !elements_) capacity_ = 0;
  count_ = 0;
  return this;
}

NSArray::~NSArray() {
  // Elements are released first to last; a release may look at the array,
  // so each slot is emptied before its element goes.
  for (uint32_t i = 0; i < count_; ++i) {
    NSObject* o = elements_[i];
    elements_[i] = nullptr;
    if (o) o->release();
  }
  std::free(elements_);
}

void NSArray::grow() {
  uint32_t capacity = capacity_ ? capacity_ * 2 : 1;
  auto* grown = static_cast<NSObject**>(std::realloc(elements_, sizeof(NSObject*) * capacity));
  if (!grown) std::abort();
  std::memset(grown + capacity_, 0, sizeof(NSObject*) * (capacity - capacity_));
  elements_ = grown;
  capacity_ = capacity;
}

void NSArray::appendRetained(NSObject* object) {
  if (count_ == capacity_) grow();
  elements_[count_++] = object;
}

NSArray* NSArray::initWithObject(NSObject* object) {
  initWithCapacity(1);
  if (object) appendRetained(object->retain());
  return this;
}

NSArray* NSArray::initWithObjects(NSObject* first, ...) {
  initWithCapacity(16);
  va_list args;
  va_start(args, first);
  for (NSObject* o = first; o; o = va_arg(args, NSObject*)) appendRetained(o->retain());
  va_end(args);
  return this;
}

NSArray* NSArray::initWithArray(NSArray* other) {
  initWithCapacity(other ? other->count_ : 0);
  if (other)
    for (NSObject* o : *other) appendRetained(o ? o->retain() : nullptr);
  return this;
}

NSMutableArray* NSArray::arrayWithObjects(NSObject* first, ...) {
  NSMutableArray* a = NSMutableArray::alloc()->initWithCapacity(10);
  va_list args;
  va_start(args, first);
  for (NSObject* o = first; o; o = va_arg(args, NSObject*)) a->addObject(o);
  va_end(args);
  return static_cast<NSMutableArray*>(a->autorelease());
}

NSMutableArray* NSArray::arrayWithArray(NSArray* other) {
  NSMutableArray* a = NSMutableArray::alloc();
  a->initWithArray(other);
  return static_cast<NSMutableArray*>(a->autorelease());
}

NSObject* NSArray::copyWithZone(void*) { return retain(); }

NSObject* NSArray::mutableCopyWithZone(void*) {
  NSMutableArray* a = NSMutableArray::alloc();
  a->initWithArray(this);
  return a;
}

// ---- NSMutableArray ---------------------------------------------------------

NSMutableArray* NSMutableArray::array() {
  return static_cast<NSMutableArray*>(NSMutableArray::alloc()->init()->autorelease());
}

NSMutableArray* NSMutableArray::arrayWithCapacity(uint32_t capacity) {
  return static_cast<NSMutableArray*>(NSMutableArray::alloc()->initWithCapacity(capacity)->autorelease());
}

NSObject* NSMutableArray::copyWithZone(void*) { return mutableCopyWithZone(nullptr); }

void NSMutableArray::addObject(NSObject* object) {
  appendRetained(object ? object->retain() : nullptr);
  sortedBy_.clear();
}

void NSMutableArray::addObjectsFromArray(NSArray* other) {
  if (!other) return;
  // Appending an array to itself copies the elements it had before.
  uint32_t n = other->count();
  for (uint32_t i = 0; i < n; ++i) {
    NSObject* o = other->objectAtIndex(i);
    appendRetained(o ? o->retain() : nullptr);
  }
  sortedBy_.clear();
}

void NSMutableArray::insertObject_atIndex(NSObject* object, uint32_t index) {
  if (index > count_) return;
  if (count_ == capacity_) grow();
  std::memmove(elements_ + index + 1, elements_ + index, sizeof(NSObject*) * (count_ - index));
  elements_[index] = object ? object->retain() : nullptr;
  ++count_;
  sortedBy_.clear();
}

void NSMutableArray::replaceObjectAtIndex_withObject(uint32_t index, NSObject* object) {
  if (index >= count_) return;
  NSObject* old = elements_[index];
  elements_[index] = object ? object->retain() : nullptr;
  sortedBy_.clear();
  if (old) old->release();
}

void NSMutableArray::removeObjectAtIndex(uint32_t index) {
  if (index >= count_) return;
  NSObject* old = elements_[index];
  std::memmove(elements_ + index, elements_ + index + 1, sizeof(NSObject*) * (count_ - index - 1));
  --count_;
  elements_[count_] = nullptr;
  if (old) old->release();
}

void NSMutableArray::removeObject(NSObject* object) {
  int32_t i = indexOfObject(object);
  if (i >= 0) removeObjectAtIndex(static_cast<uint32_t>(i));
}

void NSMutableArray::removeLastObject() {
  if (count_) removeObjectAtIndex(count_ - 1);
}

void NSMutableArray::removeAllObjects() {
  while (count_) removeObjectAtIndex(0);
}

// ---- queries ----------------------------------------------------------------

int32_t NSArray::indexOfObject(NSObject* object) {
  if (sortedBy_.empty()) {
    for (uint32_t i = 0; i < count_; ++i) {
      NSObject* e = elements_[i];
      if (e == object || (e && e->isEqual(object))) return static_cast<int32_t>(i);
    }
    return -1;
  }
  // Sorted: halving search in which the object is compared with the probe.
  if (!object) return -1;
  int64_t lo = 0, hi = static_cast<int64_t>(count_) - 1;
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    int64_t c = send(object, sortedBy_.c_str(), elements_[mid]).integer;
    if (c == 0) return static_cast<int32_t>(mid);
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

}  // namespace oak

namespace oak {

// ---- equality, hash, description --------------------------------------------

bool NSArray::isEqual(NSObject* other) {
  if (other == this) return true;
  auto* a = dynamic_cast<NSArray*>(other);
  if (!a || a->count_ != count_) return false;
  for (uint32_t i = 0; i < count_; ++i) {
    NSObject* x = elements_[i];
    NSObject* y = a->elements_[i];
    if (x != y && !(x && x->isEqual(y))) return false;
  }
  return true;
}

uint32_t NSArray::hash() {
  uint32_t h = 17;
  for (NSObject* o : *this) h = h * 37u + (o ? o->hash() : 0u);
  return h;
}

NSString* NSArray::description() {
  NSMutableString* s = NSMutableString::string();
  s->appendBytes("[", 1);
  for (uint32_t i = 0; i < count_; ++i) {
    if (i) s->appendBytes(", ", 2);
    if (elements_[i]) s->appendString(elements_[i]->description());
  }
  s->appendBytes("]", 1);
  return s;
}

}  // namespace oak
