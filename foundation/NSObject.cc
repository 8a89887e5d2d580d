/*
 * Runs the behaviour that objects share: counting references, firing a callback before the last
 * reference goes, and reaching methods and fields by name. A call by name looks the selector up in
 * the class and runs the method found, or wraps the call in an NSInvocation and hands it to
 * forwardInvocation(). Attribute access looks up a field descriptor and boxes scalars as NSNumber.
 * Release callbacks sit in one process-wide table behind a mutex, and a per-object flag lets
 * release() and the destructor skip that table when nothing is recorded.
 */
#include "foundation/NSObject.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSInvocation.h"
#include "foundation/NSLog.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"

namespace oak {

Class* NSObject::classObject() {
  static Class c(
      "NSObject", nullptr, &instanceFactory<NSObject>,
      ClassSpec{}.methods({oak::method("description", &NSObject::description), oak::method("hash", &NSObject::hash),
                           oak::method("isEqual:", &NSObject::isEqual), oak::method("className", &NSObject::className),
                           oak::method("retain", &NSObject::retain), oak::method("release", &NSObject::release),
                           oak::method("autorelease", &NSObject::autorelease)}));
  return &c;
}
[[maybe_unused]] static const bool oak_registered_NSObject = registerClass(NSObject::classObject());

// ---- ownership --------------------------------------------------------------

NSObject* NSObject::retain() {
  // Relaxed order is enough because the caller already holds a reference, so the object cannot
  // vanish here and no other data depends on this increment.
  count_.fetch_add(1, std::memory_order_relaxed);
  return this;
}

namespace {

// The release callbacks of the objects that have one: object -> (target,
// action). Guarded by its own mutex; callbacks run outside it.
struct ReleaseCallbacks {
  std::mutex mutex;
  std::unordered_map<const NSObject*, std::pair<Ref<NSObject>, SEL>> entries;
};
ReleaseCallbacks& releaseCallbacks() {
  // The table is left undeleted so that objects destroyed during static destruction can still
  // reach it.
  static ReleaseCallbacks* table = new ReleaseCallbacks;  // kept for the whole run
  return *table;
}

}  // namespace

void NSObject::release() {
  if (hasReleaseCallback_.load(std::memory_order_acquire)) {
    // Two threads may drop the last two references at the same moment: each
    // lowers the count only while it is not the last holder, so exactly one
    // of them finds the count at 1 and fires the callback.
    int32_t count = count_.load(std::memory_order_acquire);
    // A failed exchange reloads count, so the test runs on a fresh value. With two holders, one
    // thread moves 2 to 1 and returns; the other fails, reads 1, leaves the loop and goes on to
    // the callback.
    while (count > 1) {
      if (count_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel, std::memory_order_acquire)) return;
    }
    if (count == 1) {
      // The last reference is about to go: tell the target (it may take a
      // new reference), then give the target up. The callback fires once.
      std::pair<Ref<NSObject>, SEL> entry;
      {
        ReleaseCallbacks& table = releaseCallbacks();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.entries.find(this);
        if (it != table.entries.end()) {
          entry = std::move(it->second);
          table.entries.erase(it);
        }
        // The flag goes down before the callback runs. If the target retains and releases this
        // object meanwhile, the count goes from 1 to 2 and back to 1 through the plain path below,
        // without entering this block again.
        hasReleaseCallback_.store(false, std::memory_order_release);
      }
      // The count is still 1 during the call, so the object is whole while the target looks at it.
      // If the target keeps a new reference, the decrement below goes from 2 to 1 and the object
      // survives.
      if (entry.first) send(entry.first.get(), entry.second, this);
    }
  }
  // A count that is already 0 or below is lowered further and nothing else
  // happens (a pool dropping its own stack reference while it ends).
  if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) dealloc();
}

NSObject::~NSObject() {
  // An entry can still be present here, for instance when the callback recorded a new one. It has
  // to go, since the table is keyed by address and a later object at the same address would
  // inherit it.
  if (hasReleaseCallback_.load(std::memory_order_relaxed)) {
    ReleaseCallbacks& table = releaseCallbacks();
    std::pair<Ref<NSObject>, SEL> entry;  // released after the lock is let go
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.entries.find(this);
    if (it != table.entries.end()) {
      entry = std::move(it->second);
      table.entries.erase(it);
    }
  }
}

NSObject* NSObject::autorelease() {
  NSAutoreleasePool::addObject(this);
  return this;
}

// Replaces an earlier callback; a null target or action removes it. The entry and the flag change
// under the same lock, which keeps them in step.
void NSObject::setReleaseCallbackWithTarget_action(NSObject* target, SEL action) {
  std::pair<Ref<NSObject>, SEL> old;  // released after the lock is let go
  ReleaseCallbacks& table = releaseCallbacks();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.entries.find(this);
  if (it != table.entries.end()) {
    old = std::move(it->second);
    table.entries.erase(it);
  }
  if (target && action) {
    table.entries.emplace(this, std::make_pair(Ref<NSObject>(target), action));
    hasReleaseCallback_.store(true, std::memory_order_release);
  } else {
    hasReleaseCallback_.store(false, std::memory_order_release);
  }
}

// ---- common operations ------------------------------------------------------

bool NSObject::isEqual(NSObject* other) { return other == this; }

uint32_t NSObject::hash() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)); }

NSString* NSObject::description() {
  return NSString::stringWithFormat("object:%ld", static_cast<long>(reinterpret_cast<intptr_t>(this)));
}

NSString* NSObject::className() { return NSString::stringWithUTF8String(isa()->name()); }

// Copying shares the object and adds one reference, which suits immutable values. A class whose
// instances can change has to override this, or a change through one holder shows in the other.
NSObject* NSObject::copyWithZone(void*) { return retain(); }

NSObject* NSObject::mutableCopyWithZone(void*) { return retain(); }

bool NSObject::respondsToSelector(SEL sel) const { return sel && isa()->lookup(sel) != nullptr; }

// ---- operations by name -----------------------------------------------------

Word NSObject::performSelectorWithArguments(SEL sel, const Word* args, int argc) {
  if (!sel) return Word();
  if (const Method* m = isa()->lookup(sel)) {
    // Missing arguments read as null.
    Word padded[8];
    // The method is given no argument count, so it gets a full block of eight words. Arguments
    // after the eighth are not passed on: with argc 10, the first eight arrive.
    int n = std::min(argc, 8);
    for (int i = 0; i < n; ++i) padded[i] = args[i];
    return m->imp(this, padded);
  }
  // The class does not answer the selector. An override of forwardInvocation() that calls invoke()
  // has to set another target first, since this object would miss the same lookup and forward
  // again without end.
  NSInvocation* invocation = NSInvocation::invocationWithMethodSignature(NSMethodSignature::signatureWithSelector(sel));
  invocation->setArguments(args, argc);
  invocation->setTarget(this);
  forwardInvocation(invocation);
  return invocation->getReturnValue();
}

Word NSObject::performSelector(SEL sel) { return performSelectorWithArguments(sel, nullptr, 0); }

Word NSObject::performSelector_withObject(SEL sel, Word a) { return performSelectorWithArguments(sel, &a, 1); }

Word NSObject::performSelector_withObject_withObject(SEL sel, Word a, Word b) {
  Word args[2] = {a, b};
  return performSelectorWithArguments(sel, args, 2);
}

Word NSObject::performSelector_withObject_afterDelay(SEL sel, Word a, double seconds) {
  NSThread::sleepForTimeInterval(seconds);
  return performSelector_withObject(sel, a);
}

void NSObject::forwardInvocation(NSInvocation*) {}

void NSObject::doesNotRecognizeSelector(SEL) { std::fputs("selector not recognized", stderr); }

// ---- attributes by name -----------------------------------------------------

NSObject* NSObject::valueForKey(NSString* key) {
  if (!key) return nullptr;
  const Field* f = isa()->field(key->view());
  if (!f) {
    NSLog("unknown attribute %s", key->UTF8String());
    return nullptr;
  }
  if (f->type == FieldType::Object) return f->getObject(this);
  void* p = f->address(this);
  switch (f->type) {
    case FieldType::Bool: return NSNumber::numberWithInt(*static_cast<bool*>(p) ? 1 : 0);
    case FieldType::UInt8: return NSNumber::numberWithInt(*static_cast<uint8_t*>(p));
    case FieldType::Int8: return NSNumber::numberWithInt(*static_cast<int8_t*>(p));
    case FieldType::Int16: return NSNumber::numberWithInt(*static_cast<int16_t*>(p));
    case FieldType::UInt16: return NSNumber::numberWithInt(*static_cast<uint16_t*>(p));
    case FieldType::Int32: return NSNumber::numberWithInt(*static_cast<int32_t*>(p));
    // The unsigned value passes through a signed 32-bit number: 4294967295 is boxed as -1, and
    // setValue_forKey() turns -1 back into 4294967295.
    case FieldType::UInt32: return NSNumber::numberWithInt(static_cast<int32_t>(*static_cast<uint32_t*>(p)));
    case FieldType::Int64: return NSNumber::numberWithInt(static_cast<int32_t>(*static_cast<int64_t*>(p)));
    case FieldType::UInt64: return NSNumber::numberWithInt(static_cast<int32_t>(*static_cast<uint64_t*>(p)));
    case FieldType::Float: return NSNumber::numberWithDouble(*static_cast<float*>(p));
    case FieldType::Double: return NSNumber::numberWithDouble(*static_cast<double*>(p));
    case FieldType::Object: break;
  }
  return nullptr;
}

void NSObject::setValue_forKey(NSObject* value, NSString* key) {
  if (!key) return;
  const Field* f = isa()->field(key->view());
  if (!f) {
    NSLog("unknown attribute %s", key->UTF8String());
    return;
  }
  if (f->type == FieldType::Object) {
    if (f->getObject(this) != value) f->setObject(this, value);
    return;
  }
  // Anything that is not an NSNumber, null included, writes 0 to a scalar field.
  auto* n = dynamic_cast<NSNumber*>(value);
  const int32_t i = n ? n->intValue() : 0;
  const double d = n ? n->doubleValue() : 0;
  void* p = f->address(this);
  switch (f->type) {
    // A bool holds the low byte as true or false.
    case FieldType::Bool: *static_cast<bool*>(p) = (i & 0xFF) != 0; break;
    case FieldType::UInt8: *static_cast<uint8_t*>(p) = static_cast<uint8_t>(i & 0xFF); break;
    // Narrow integers keep their low bits: 200 is 0xC8, which an Int8 field stores as -56.
    case FieldType::Int8: *static_cast<int8_t*>(p) = static_cast<int8_t>(static_cast<uint8_t>(i & 0xFF)); break;
    case FieldType::Int16: *static_cast<int16_t*>(p) = static_cast<int16_t>(static_cast<uint16_t>(i & 0xFFFF)); break;
    case FieldType::UInt16: *static_cast<uint16_t*>(p) = static_cast<uint16_t>(i & 0xFFFF); break;
    case FieldType::Int32: *static_cast<int32_t*>(p) = i; break;
    case FieldType::UInt32: *static_cast<uint32_t*>(p) = static_cast<uint32_t>(i); break;
    case FieldType::Int64: *static_cast<int64_t*>(p) = i; break;
    // Widening to signed 64 bits first copies the sign, so -1 becomes 18446744073709551615.
    case FieldType::UInt64: *static_cast<uint64_t*>(p) = static_cast<uint64_t>(static_cast<int64_t>(i)); break;
    case FieldType::Float: *static_cast<float*>(p) = static_cast<float>(d); break;
    case FieldType::Double: *static_cast<double*>(p) = d; break;
    case FieldType::Object: break;
  }
}

// ---- archive hooks ----------------------------------------------------------

void NSObject::encodeWithCoder(NSCoder*) { NSLog("encodeWithCoder -- abstract!"); }

NSObject* NSObject::initWithCoder(NSCoder*) {
  NSLog("initWithCoder -- abstract!");
  return nullptr;
}

}  // namespace oak
