// LXPool: the channel a delta belongs to. A pool has a name (pools with
// equal names are equal) and a delegate, the object that processes the
// deltas received for the pool (it answers processDelta: by name). The
// workspace uses one pool, named with the scrambling key's text, whose
// delegate is the workspace.
//
// Ownership: poolWithName: returns a pool registered in the current pool;
// alloc + init… hands the caller one reference. The name and the delegate
// are held with one reference each (the delegate is a strong reference).
//
// Threading: set the delegate before the transceiver thread starts; after
// that the pool is only read.
#pragma once

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class LXDelta;
class LXUser;

class LXPool : public NSObject {
  OAK_CLASS(LXPool, NSObject)
 public:
  LXPool* initWithName(NSString* name);
  static LXPool* poolWithName(NSString* name);

  NSString* poolName() const { return name_; }
  NSObject* delegate() const { return delegate_; }
  void setDelegate(NSObject* delegate) { delegate_ = delegate; }

  // Hands the delta to the shared transceiver's post:to:.
  void post_to(LXDelta* delta, LXUser* user);

  // True for another pool with an equal name.
  bool isEqual(NSObject* other) override;
  uint32_t hash() override;
  NSString* description() override;

  // Body: the name as one string record; the delegate is not written, so a
  // decoded pool has none.
  void encodeWithCoder(NSCoder* coder) override;
  NSObject* initWithCoder(NSCoder* coder) override;

 private:
  Ref<NSString> name_;
  Ref<NSObject> delegate_;
};

}  // namespace oak
