#include "foundation/NSArray.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSEnumerator.h"

namespace oak {

OAK_DEFINE_CLASS(
    NSArray, NSObject,
    .methods({oak::method("count", &NSArray::count), oak::method("objectAtIndex:", &NSArray::objectAtIndex),
              oak::method("lastObject", &NSArray::lastObject), oak::method("indexOfObject:", &NSArray::indexOfObject),
              oak::method("objectEnumerator", &NSArray::objectEnumerator),
              oak::method("componentsJoinedByString:", &NSArray::componentsJoinedByString),
              oak::method("collect", &NSArray::collect), oak::method("each", &NSArray::each),
              oak::method("isEqual:", &NSArray::isEqual), oak::method("hash", &NSArray::hash),
              oak::method("description", &NSArray::description)}));
OAK_DEFINE_CLASS(NSMutableArray, NSArray,
                 .methods({oak::method("addObject:", &NSMutableArray::addObject),
                           oak::method("addObjectsFromArray:", &NSMutableArray::addObjectsFromArray),
                           oak::method("removeObjectAtIndex:", &NSMutableArray::removeObjectAtIndex),
                           oak::method("removeObject:", &NSMutableArray::removeObject),
                           oak::method("removeAllObjects", &NSMutableArray::removeAllObjects)}));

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
  if (capacity <= capacity_) std::abort();  // more than 2^32 slots cannot be counted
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
  return autoreleased(a);
}

NSMutableArray* NSArray::arrayWithArray(NSArray* other) {
  NSMutableArray* a = NSMutableArray::alloc();
  a->initWithArray(other);
  return autoreleased(a);
}

NSObject* NSArray::copyWithZone(void*) { return retain(); }

NSObject* NSArray::mutableCopyWithZone(void*) {
  NSMutableArray* a = NSMutableArray::alloc();
  a->initWithArray(this);
  return a;
}

// ---- NSMutableArray ---------------------------------------------------------

NSMutableArray* NSMutableArray::array() { return make<NSMutableArray>(); }

NSMutableArray* NSMutableArray::arrayWithCapacity(uint32_t capacity) {
  return autoreleased(NSMutableArray::alloc()->initWithCapacity(capacity));
}

NSObject* NSMutableArray::copyWithZone(void*) { return mutableCopyWithZone(nullptr); }

void NSMutableArray::addObject(NSObject* object) {
  appendRetained(object ? object->retain() : nullptr);
  sortedBy_ = nullptr;
}

void NSMutableArray::addObjectsFromArray(NSArray* other) {
  if (!other) return;
  // Appending an array to itself copies the elements it had before.
  uint32_t n = other->count();
  for (uint32_t i = 0; i < n; ++i) {
    NSObject* o = other->objectAtIndex(i);
    appendRetained(o ? o->retain() : nullptr);
  }
  sortedBy_ = nullptr;
}

void NSMutableArray::insertObject_atIndex(NSObject* object, uint32_t index) {
  if (index > count_) return;
  if (count_ == capacity_) grow();
  std::memmove(elements_ + index + 1, elements_ + index, sizeof(NSObject*) * (count_ - index));
  elements_[index] = object ? object->retain() : nullptr;
  ++count_;
  sortedBy_ = nullptr;
}

void NSMutableArray::replaceObjectAtIndex_withObject(uint32_t index, NSObject* object) {
  if (index >= count_) return;
  NSObject* old = elements_[index];
  elements_[index] = object ? object->retain() : nullptr;
  sortedBy_ = nullptr;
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
  // The elements are released first to last, as removing index 0 until the
  // array is empty would; they are taken out of the slots first, so the
  // work stays linear and a release that looks at the array finds it empty.
  std::vector<NSObject*> out(elements_, elements_ + count_);
  if (count_) std::memset(elements_, 0, sizeof(NSObject*) * count_);
  count_ = 0;
  for (NSObject* o : out)
    if (o) o->release();
}

// ---- queries ----------------------------------------------------------------

void NSArray::setSortedBy(SEL selector) { sortedBy_ = selector && *selector ? selectorNamed(selector) : nullptr; }

int32_t NSArray::indexOfObject(NSObject* object) {
  if (!sortedBy_) {
    // The element receives isEqual: (an empty slot answers false).
    for (uint32_t i = 0; i < count_; ++i) {
      NSObject* e = elements_[i];
      if (e && e->isEqual(object)) return static_cast<int32_t>(i);
    }
    return -1;
  }
  // Sorted: halving search in which the object receives the marker's
  // operation with the probed element. The range [lo, hi] shrinks by at
  // least one element per probe, whatever the comparator answers, so the
  // search always ends. The count is read again after each probe because a
  // comparator may change the array.
  if (!object) return -1;
  const char* selector = sortedBy_;
  int64_t lo = 0, hi = static_cast<int64_t>(count_) - 1;
  while (lo <= hi) {
    if (hi >= static_cast<int64_t>(count_)) hi = static_cast<int64_t>(count_) - 1;
    if (lo > hi) break;
    const int64_t mid = lo + (hi - lo) / 2;
    const int64_t c = send(object, selector, elements_[mid]).integer;
    if (c == 0) return static_cast<int32_t>(mid);
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

NSEnumerator* NSArray::objectEnumerator() { return NSEnumerator::enumeratorWithArray(this); }

namespace {

// Whether `left` must come after `right`: `left` receives the operation with
// `right` and answers 1. Any other answer (and a null element, which answers
// nothing) keeps the two in their order.
bool sortsAfter(NSObject* left, SEL selector, NSObject* right) { return send(left, selector, right).integer == 1; }

// Stable merge sort of slots[0, n). For a consistent comparator it gives the
// same order as the exchange sort that steps back after every swap (both are
// stable sorts under "answers 1"), in O(n log n) calls instead of O(n^2).
// Like the exchange sort, the receiver is always the element that stood
// earlier. It never reads outside the slots, whatever the comparator does.
void mergeSort(NSObject** slots, uint32_t n, SEL selector) {
  if (n < 2) return;
  std::vector<NSObject*> scratch(n);
  NSObject** from = slots;
  NSObject** to = scratch.data();
  for (uint64_t width = 1; width < n; width *= 2) {
    for (uint64_t lo = 0; lo < n; lo += 2 * width) {
      const uint64_t mid = std::min<uint64_t>(lo + width, n);
      const uint64_t hi = std::min<uint64_t>(lo + 2 * width, n);
      uint64_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (sortsAfter(from[i], selector, from[j]))
          to[k++] = from[j++];
        else
          to[k++] = from[i++];
      }
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != slots) std::memcpy(slots, from, sizeof(NSObject*) * n);
}

}  // namespace

NSMutableArray* NSArray::sortedArrayUsingSelector(SEL selector) {
  // The result holds its own references before any comparator runs, so a
  // comparator that changes this array cannot free what is being sorted.
  NSMutableArray* sorted = NSMutableArray::alloc();
  sorted->initWithArray(this);
  sorted->autorelease();
  if (sorted->count_ == 0) return sorted;
  const std::string name = selector ? selector : "";
  mergeSort(sorted->elements_, sorted->count_, name.c_str());
  sorted->setSortedBy(name.c_str());
  return sorted;
}

NSString* NSArray::componentsJoinedByString(NSString* separator) {
  std::string text;
  for (uint32_t i = 0; i < count_; ++i) {
    if (i && separator) text += separator->view();
    NSObject* e = elements_[i];
    if (NSString* d = e ? e->description() : nullptr) text += d->view();
  }
  return autoreleased(NSString::alloc()->initWithBytes_length(text.data(), text.size()));
}

NSMutableArray* NSArray::subarrayWithRange(NSRange range) {
  const uint32_t from = std::min(range.location, count_);
  const uint32_t n = std::min(range.length, count_ - from);
  NSMutableArray* a = NSMutableArray::arrayWithCapacity(n);
  for (uint32_t i = from; i < from + n; ++i) a->addObject(elements_[i]);
  return a;
}

}  // namespace oak

namespace oak {

// ---- equality, hash, description --------------------------------------------

bool NSArray::isEqual(NSObject* other) {
  if (other == this) return true;
  auto* a = dynamic_cast<NSArray*>(other);
  if (!a || a->count_ != count_) return false;
  // Pairwise isEqual: with this array's element as the receiver; an empty
  // slot answers false.
  for (uint32_t i = 0; i < count_ && i < a->count_; ++i) {
    NSObject* x = elements_[i];
    if (!x || !x->isEqual(a->elements_[i])) return false;
  }
  return a->count_ == count_;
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
