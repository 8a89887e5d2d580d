/*
 * Carries one change between two users and converts it to and from an archive. A delta starts with
 * pool, sender and contents; the addressee stays null until it is set. postTo hands the delta to
 * its pool, which does the queueing, and encodeWithCoder and initWithCoder must agree on the order
 * of the four records.
 */
#include "sync/LXDelta.h"

#include "foundation/NSCoder.h"
#include "foundation/NSLog.h"
#include "sync/checked_archive.h"

namespace oak {

// The sender and addressee methods are backed by the fields "from" and "to", the names
// attributeKeys also uses.
OAK_DEFINE_CLASS(
    LXDelta, NSObject,
    .methods({oak::method("pool", &LXDelta::pool), oak::method("sender", &LXDelta::sender),
              oak::method("addressee", &LXDelta::addressee), oak::method("contents", &LXDelta::contents),
              oak::method("setAddressee:", &LXDelta::setAddressee), oak::method("postTo:", &LXDelta::postTo)})
        .fields({oak::objectField("pool", &LXDelta::pool_), oak::objectField("from", &LXDelta::from_),
                 oak::objectField("to", &LXDelta::to_), oak::objectField("contents", &LXDelta::contents_)}));

LXDelta* LXDelta::initWithPool_sender_contents(LXPool* pool, LXUser* sender, NSObject* contents) {
  pool_ = pool;
  from_ = sender;
  contents_ = contents;
  return this;
}

LXDelta* LXDelta::deltaWithPool_sender_contents(LXPool* pool, LXUser* sender, NSObject* contents) {
  return autoreleased(alloc()->initWithPool_sender_contents(pool, sender, contents));
}

// Without a sender the check is skipped, and without a pool the call does nothing and logs
// nothing.
void LXDelta::postTo(LXUser* user) {
  if (from_ && from_->isEqual(user)) {
    NSLog("cannot post delta to the same user as sender");
    return;
  }
  if (pool_) pool_->post_to(this, user);
}

NSString* LXDelta::description() {
  NSString* poolName = pool_ ? pool_->poolName() : nullptr;
  NSString* from = from_ ? from_->description() : nullptr;
  NSString* to = to_ ? to_->description() : nullptr;
  const char* contentsClass = contents_ ? contents_->isa()->name() : "(null)";
  return NSString::stringWithFormat("(%s) %s -> %s (%s)", poolName ? poolName->UTF8String() : "(null)",
                                    from ? from->UTF8String() : "(null)", to ? to->UTF8String() : "(null)",
                                    contentsClass);
}

NSArray* LXDelta::attributeKeys() {
  // Built once and shared by all callers, so it must not be changed; the closing nullptr ends the
  // argument list.
  static NSArray* keys = NSArray::alloc()->initWithObjects("pool"_ns, "from"_ns, "to"_ns, "contents"_ns, nullptr);
  return keys;
}

void LXDelta::encodeWithCoder(NSCoder* coder) {
  sync_detail::encodeOrNull(coder, pool_);
  sync_detail::encodeOrNull(coder, from_);
  sync_detail::encodeOrNull(coder, to_);
  sync_detail::encodeOrNull(coder, contents_);
}

NSObject* LXDelta::initWithCoder(NSCoder* coder) {
  bool ok = true;
  pool_ = sync_detail::decodeAs<LXPool>(coder, &ok);
  // Each record is read only if the ones before it fitted, so decoding stops at the first
  // mismatch.
  if (ok) from_ = sync_detail::decodeAs<LXUser>(coder, &ok);
  if (ok) to_ = sync_detail::decodeAs<LXUser>(coder, &ok);
  if (ok) {
    // Contents may be any object, the null object included.
    contents_ = coder->decodeObject();
    // A null pointer means decoding failed, whereas missing contents were written as the null
    // object and pass.
    ok = contents_ != nullptr;
  }
  if (!ok) {
    // Gives up the reference from alloc, so callers must use the returned pointer and not the one
    // they called this on.
    release();
    return nullptr;
  }
  return this;
}

}  // namespace oak
