// LXDelta: one change travelling from one user to another: the pool it
// belongs to, the sender, the addressee (null until posted) and a contents
// object (any archivable object; the workspace puts a dictionary there).
//
// A delta carries one addressee. Posting it (postTo:) sets the addressee and
// stores the delta in the outgoing queue; the workspace makes a new delta
// for every addressee.
//
// Attributes (the keys of a delta's record in a container): "pool", "from",
// "to", "contents", in that order.
//
// Ownership: deltaWithPool:sender:contents: returns a delta registered in
// the current pool; alloc + init… hands the caller one reference. The four
// fields are held with one reference each.
//
// Threading: a delta is used by one thread at a time.
#pragma once

#include "foundation/NSArray.h"
#include "foundation/NSObject.h"
#include "sync/LXPool.h"
#include "sync/LXUser.h"

namespace oak {

class LXDelta : public NSObject {
  OAK_CLASS(LXDelta, NSObject)
 public:
  LXDelta* initWithPool_sender_contents(LXPool* pool, LXUser* sender, NSObject* contents);
  static LXDelta* deltaWithPool_sender_contents(LXPool* pool, LXUser* sender, NSObject* contents);

  LXPool* pool() const { return pool_; }
  LXUser* sender() const { return from_; }
  LXUser* addressee() const { return to_; }
  NSObject* contents() const { return contents_; }
  void setAddressee(LXUser* user) { to_ = user; }

  // Queues the delta for `user` through its pool and the shared transceiver.
  // A delta is never posted to its own sender: that is logged and nothing is
  // queued.
  void postTo(LXUser* user);

  // "(pool) sender -> addressee (contents class)".
  NSString* description() override;
  // "pool", "from", "to", "contents".
  NSArray* attributeKeys() override;

  // Body: four object records, pool, sender, addressee, contents. A missing
  // one is written as the null object. Reading checks the class of each
  // record (a pool, two users) and yields null when one does not fit.
  void encodeWithCoder(NSCoder* coder) override;
  NSObject* initWithCoder(NSCoder* coder) override;

 private:
  Ref<LXPool> pool_;
  Ref<LXUser> from_;
  Ref<LXUser> to_;
  Ref<NSObject> contents_;
};

}  // namespace oak
