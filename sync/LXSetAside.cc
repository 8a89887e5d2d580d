/*
 * Stores outgoing changes that were set aside as records of a container and turns them back into
 * dictionaries for display. Two kinds of record are read side by side: a wrapper that holds the
 * delta with its reason, description and time, and a bare delta. The reading methods tell them
 * apart by the type kept in the record's metadata. A record's number is the handle that listing
 * gives out and that fetching and removing take.
 */
#include "sync/LXSetAside.h"

#include <algorithm>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "persistence/LXManagedObject.h"
#include "sync/LXDelta.h"
#include "sync/LXUser.h"

namespace oak {

OAK_DEFINE_CLASS(LXSetAside, NSObject);

namespace {

constexpr const char* kType = "LXSetAside";

// The identifiers of the records of `type`, ascending.
std::vector<int32_t> idsOfType(LXContainer* container, const char* type) {
  // The container gives the identifiers as strings; they are sorted as numbers, so 9 comes before
  // 10.
  std::vector<int32_t> ids;
  for (NSObject* o : *container->allIdsForType(NSString::stringWithUTF8String(type))) {
    if (auto* s = cast<NSString>(o)) ids.push_back(s->intValue());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool isOfType(LXManagedObject* record, const char* type) {
  auto* t = cast<NSString>(record->objectForKeyPath("__meta.type"_ns));
  return t && t->view() == type;
}

// Sheet and record of a delta whose contents is the workspace's dictionary.
void describeContents(LXDelta* delta, NSMutableDictionary* entry) {
  // Contents of another kind add nothing to the entry.
  auto* contents = cast<NSDictionary>(delta->contents());
  if (!contents) return;
  if (auto* sheet = cast<NSString>(contents->objectForKey("sheet"_ns))) entry->setObject_forKey(sheet, "sheet"_ns);
  NSObject* record = nullptr;
  if (auto* object = cast<NSDictionary>(contents->objectForKey("object"_ns))) {
    record = object->objectForKey("__recordId"_ns);
    entry->setObject_forKey(object, "object"_ns);
  }
  // The identifier inside "object" wins; "objectId" is the fallback, as for a change that carries
  // no values. Anything but a string is left out.
  if (!record) record = contents->objectForKey("objectId"_ns);
  if (auto* id = cast<NSString>(record)) entry->setObject_forKey(id, "record"_ns);
}

}  // namespace

// First name A, last name B, unit U, organization O and identifier 42 give "A B/U/O-42". A missing
// part becomes empty text but its separators stay: without the unit the result is "A B//O-42".
NSString* LXSetAside::identityOf(LXUser* user) {
  if (!user) return "(nobody)"_ns;
  auto part = [](NSString* s) { return s ? s->UTF8String() : ""; };
  NSString* name = NSString::stringWithFormat("%s %s/%s/%s", part(user->firstName()), part(user->lastName()),
                                              part(user->orgUnit()), part(user->organization()));
  if (!user->uniqueId() || user->uniqueId()->byteLength() == 0) return name;
  return NSString::stringWithFormat("%s-%s", name->UTF8String(), user->uniqueId()->UTF8String());
}

LXSetAside* LXSetAside::initWithName(NSString* name) {
  container_ = adopt(LXContainer::alloc()->initWithName(name));
  return this;
}

int32_t LXSetAside::addDelta_reason_what(LXDelta* delta, NSString* reason, NSString* what) {
  if (!container_) return -1;
  // Releases the temporaries made here, such as the date, on return; only a number leaves the
  // method.
  AutoreleasePool pool;
  Ref<LXManagedObject> record = adopt(LXManagedObject::alloc()->init());
  // A null argument leaves its key out, and entries() then leaves it out too.
  if (delta) record->setObject_forKey(delta, "delta"_ns);
  if (reason) record->setObject_forKey(reason, "reason"_ns);
  if (what) record->setObject_forKey(what, "what"_ns);
  record->setObject_forKey(NSDate::date(), "time"_ns);
  return container_->store_type(record, NSString::stringWithUTF8String(kType));
}

NSMutableArray* LXSetAside::entries() {
  NSMutableArray* result = NSMutableArray::array();
  if (!container_) return result;
  std::vector<int32_t> ids = idsOfType(container_, kType);
  std::vector<int32_t> bare = idsOfType(container_, "LXDelta");
  // Both kinds are merged and sorted again, so that bare deltas take their place by number instead
  // of following all the wrapped ones.
  ids.insert(ids.end(), bare.begin(), bare.end());
  std::sort(ids.begin(), ids.end());
  for (int32_t id : ids) {
    // A pool for each round keeps a long list from piling up temporaries. The entry outlives it
    // because the result array, made outside, holds it.
    AutoreleasePool pool;
    Ref<NSMutableDictionary> entry = adopt(NSMutableDictionary::alloc()->init());
    entry->setObject_forKey(NSNumber::numberWithInt(id), "identifier"_ns);
    LXDelta* delta = nullptr;
    LXManagedObject* record = container_->objectWithId(id);
    if (record && isOfType(record, kType)) {
      delta = cast<LXDelta>(record->objectForKey("delta"_ns));
      for (const char* key : {"reason", "what", "time"}) {
        NSString* k = NSString::stringWithUTF8String(key);
        if (NSObject* value = record->objectForKey(k)) entry->setObject_forKey(value, k);
      }
    } else if (record) {
      // A bare delta is the record itself, so it is read back as an LXDelta rather than taken from
      // a key.
      delta = cast<LXDelta>(container_->queryById_class(id, LXDelta::classObject()));
    }
    // Without a readable delta the entry is still listed, with its identifier and whatever the
    // wrapper recorded.
    if (delta) {
      if (delta->sender()) entry->setObject_forKey(identityOf(delta->sender()), "sender"_ns);
      if (delta->addressee()) entry->setObject_forKey(identityOf(delta->addressee()), "addressee"_ns);
      // A description stored when the change was set aside takes precedence over the delta's own.
      if (!entry->objectForKey("what"_ns) && delta->description())
        entry->setObject_forKey(delta->description(), "what"_ns);
      describeContents(delta, entry);
    }
    result->addObject(entry);
  }
  return result;
}

// Must cover the same two kinds of record as entries(), or the number and the list would disagree.
uint32_t LXSetAside::count() {
  if (!container_) return 0;
  return container_->allIdsForType(NSString::stringWithUTF8String(kType))->count() +
         container_->count(LXDelta::classObject());
}

LXDelta* LXSetAside::deltaWithId(int32_t identifier) {
  // Negative numbers are turned away first, among them the -1 that addDelta_reason_what returns on
  // failure.
  if (!container_ || identifier < 0) return nullptr;
  LXManagedObject* record = container_->objectWithId(identifier);
  if (!record) return nullptr;
  if (isOfType(record, kType)) return cast<LXDelta>(record->objectForKey("delta"_ns));
  return cast<LXDelta>(container_->queryById_class(identifier, LXDelta::classObject()));
}

// Removes the record itself, so wrapped and bare entries go the same way.
bool LXSetAside::removeEntryWithId(int32_t identifier) {
  if (!container_ || identifier < 0) return false;
  LXManagedObject* record = container_->objectWithId(identifier);
  return record && container_->remove(record);
}

}  // namespace oak
