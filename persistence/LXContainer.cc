#include "persistence/LXContainer.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "oak/build_settings.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"

namespace oak {

OAK_DEFINE_CLASS(LXContainer, NSObject,
                 .methods({oak::method("releaseCallback:", &LXContainer::releaseCallback),
                           oak::method("store:type:", &LXContainer::store_type),
                           oak::method("store:", &LXContainer::store), oak::method("remove:", &LXContainer::remove),
                           oak::method("objectWithId:", &LXContainer::objectWithId),
                           oak::method("select:type:", &LXContainer::select_type),
                           oak::method("set:", &LXContainer::set), oak::method("delete:", &LXContainer::delete_),
                           oak::method("mappingSize", &LXContainer::mappingSize)}));

namespace {

// The length of the last free block: it stands for all space after the
// last used byte.
constexpr int64_t kOpenEnd = 2147483647;

Ref<NSNumber> number(int64_t v) { return adopt(NSNumber::alloc()->initWithDouble(static_cast<double>(v))); }

Ref<NSString> text(std::string_view s) { return adopt(NSString::alloc()->initWithBytes_length(s.data(), s.size())); }

// The decimal text of an identifier, as its number's description gives it.
std::string idText(int32_t identifier) { return std::to_string(identifier); }

std::string typePath(NSString* type) { return "types." + std::string(type->view()); }

// A whole number read off the index; false when the value is not a number.
bool wholeNumber(NSObject* o, int64_t* out) {
  auto* n = cast<NSNumber>(o);
  if (!n) return false;
  *out = n->intValue();
  return true;
}

// The archive of `object`, scrambled or plain.
Ref<NSMutableData> archiveOf(NSObject* object, bool scrambled) {
  Ref<NSMutableData> data = adopt(NSMutableData::alloc()->init());
  Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(data));
  archiver->encodeObject(object);
  if (scrambled) data->encryptWithKey(LXContainer::scrambleKey());
  return data;
}

}  // namespace

NSString* LXContainer::scrambleKey() {
  // A literal builds its UTF-16 form once, so threads may share it.
  static NSString* key = NSConstantString::make(OAK_SCRAMBLE_KEY, sizeof(OAK_SCRAMBLE_KEY) - 1);
  return key;
}

// ---- opening ----------------------------------------------------------------

LXContainer* LXContainer::containerWithName(NSString* name) {
  LXContainer* c = LXContainer::alloc()->initWithName(name);
  return c ? static_cast<LXContainer*>(c->autorelease()) : nullptr;
}

LXContainer* LXContainer::initWithName(NSString* name) { return initWithName_fileSystem(name, LXFileSystem::standard()); }

LXContainer* LXContainer::initWithName_fileSystem(NSString* name, LXFileSystem* fs) {
  if (!name || !fs) {
    release();
    return nullptr;
  }
  name_ = copyOf(name);
  fs_ = fs;
  indexPath_ = std::string(name->view()) + ".oci";
  dataPath_ = std::string(name->view()) + ".ocd";
  lock_ = adopt(NSLock::alloc()->init());
  mappingLock_ = adopt(NSLock::alloc()->init());
  mapping_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(10));
  // Every change to the index goes through setIndex() or declares itself.
  indexWriter_.setTrustsTouches(true);
  AutoreleasePool pool;
  // Only the index file's presence decides whether a container exists.
  if (!(fs_->exists(indexPath_) ? open() : create())) {
    release();
    return nullptr;
  }
  return this;
}

bool LXContainer::open() { return reloadIndex(); }

bool LXContainer::reloadIndex() {
  Ref<NSString> path = text(indexPath_);
  AutoreleasePool pool;
  auto* index = cast<LXManagedObject>(NSUnarchiver::unarchiveObjectWithFile_fileSystem(path, fs_));
  if (!index) return false;
  int64_t filesize, maxid;
  if (!wholeNumber(index->objectForKeyPath(std::string_view("meta.filesize")), &filesize) ||
      !wholeNumber(index->objectForKeyPath(std::string_view("meta.maxid")), &maxid) || filesize < 0 || maxid < 0)
    return false;
  index_ = index;
  size_ = static_cast<int32_t>(filesize);
  // Identifiers handed out since the file was written stay used.
  maxId_ = std::max(maxId_, static_cast<int32_t>(maxid));
  rebuildExtents();
  return true;
}

bool LXContainer::create() {
  // The empty data file first, its name flushed: a crash before the index
  // exists leaves no container and the next opening starts over, and an
  // index never exists without its data file.
  {
    std::unique_ptr<LXFile> data = fs_->open(dataPath_, LXFileSystem::Mode::Create);
    if (!data || !data->sync()) return false;
  }
  if (!fs_->syncDirectory(LXFileSystem::directoryOf(dataPath_))) return false;
  index_ = adopt(LXManagedObject::alloc()->init());
  index_->setObject_forKeyPath(number(0), std::string_view("meta.filesize"));
  index_->setObject_forKeyPath(number(0), std::string_view("meta.maxid"));
  size_ = 0;
  maxId_ = 0;
  extents_.clear();
  return writeIndex() == LXFileSystem::Replace::Done;
}

// ---- files ------------------------------------------------------------------

LXFileSystem::Replace LXContainer::writeIndex() {
  indexWriter_.encode(index_, &indexBytes_);
  return fs_->replaceFile(indexPath_, indexBytes_.data(), indexBytes_.size());
}

bool LXContainer::writeBlock(int64_t offset, const void* bytes, size_t length) {
  std::unique_ptr<LXFile> data = fs_->open(dataPath_, LXFileSystem::Mode::Update);
  if (!data) return false;
  // The block must be on disk before an index that points at it is.
  return data->writeAt(static_cast<uint64_t>(offset), bytes, length) && data->sync();
}

void LXContainer::setIndex(NSObject* value, std::string_view path) {
  index_->setObject_forKeyPath(value, path);
  // Tell the index writer which bucket may have changed.
  const size_t dot = path.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? path : path.substr(dot + 1);
  NSDictionary* parent = index_;
  if (dot != std::string_view::npos) parent = cast<NSDictionary>(index_->objectForKeyPath(path.substr(0, dot)));
  if (!parent) return;
  Ref<NSString> key = text(last);
  indexWriter_.touched(parent, key);
}

// ---- free space -------------------------------------------------------------

namespace {

// A whole number stored in the index (a number object), read without the
// cost of a dynamic cast for the common case.
bool indexNumber(NSObject* o, int64_t* out) {
  if (!o || o->isa() != NSNumber::classObject()) return wholeNumber(o, out);
  *out = static_cast<NSNumber*>(o)->intValue();
  return true;
}

NSString* indexText(NSObject* o) {
  if (o && o->isa() == NSString::classObject()) return static_cast<NSString*>(o);
  return cast<NSString>(o);
}

}  // namespace

std::vector<std::pair<int64_t, int64_t>> LXContainer::listExtents() {
  std::vector<std::pair<int64_t, int64_t>> extents;
  auto* pos = cast<NSDictionary>(index_->objectForKeyPath(std::string_view("objects.pos")));
  auto* length = cast<NSDictionary>(index_->objectForKeyPath(std::string_view("objects.length")));
  if (!pos || !length) return extents;
  // The lengths by identifier text, read once rather than looked up per
  // identifier in the index's dictionary.
  std::unordered_map<std::string_view, int64_t> lengths;
  lengths.reserve(length->count());
  LXArchiveCache::forEachPair(length, [&](NSObject* k, NSObject* v) {
    int64_t n;
    if (NSString* s = indexText(k); s && indexNumber(v, &n)) lengths.emplace(s->view(), n);
  });
  extents.reserve(pos->count());
  LXArchiveCache::forEachPair(pos, [&](NSObject* k, NSObject* v) {
    NSString* s = indexText(k);
    int64_t offset;
    if (!s || !indexNumber(v, &offset)) return;
    auto it = lengths.find(s->view());
    if (it == lengths.end()) return;
    extents.emplace_back(offset, it->second);
  });
  return extents;
}

void LXContainer::rebuildExtents() {
  extents_ = listExtents();
  std::stable_sort(extents_.begin(), extents_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

void LXContainer::addExtent(int64_t offset, int64_t length) {
  auto at = std::upper_bound(extents_.begin(), extents_.end(), offset,
                             [](int64_t o, const auto& e) { return o < e.first; });
  extents_.insert(at, {offset, length});
}

void LXContainer::removeExtent(int64_t offset, int64_t length) {
  auto first = std::lower_bound(extents_.begin(), extents_.end(), offset,
                                [](const auto& e, int64_t o) { return e.first < o; });
  for (auto it = first; it != extents_.end() && it->first == offset; ++it) {
    if (it->second == length) {
      extents_.erase(it);
      return;
    }
  }
}

NSMutableArray* LXContainer::freeBlocks() {
  // The extents of the index, kept sorted by start offset (extents with
  // equal starts in the index's order) as the index changes, so that the
  // blocks need not be sorted again on every call.
  NSMutableArray* blocks = NSMutableArray::arrayWithCapacity(static_cast<uint32_t>(extents_.size() + 1));
  auto emit = [blocks](int64_t offset, int64_t length) {
    Ref<NSNumber> o = number(offset), l = number(length);
    Ref<NSMutableArray> pair = adopt(NSMutableArray::alloc()->initWithCapacity(2));
    pair->addObject(o);
    pair->addObject(l);
    blocks->addObject(pair);
  };
  int64_t cursor = 0;
  for (const auto& [start, length] : extents_) {
    if (start > cursor) emit(cursor, start - cursor);
    // An extent inside an earlier one (only in a damaged index) never moves
    // the cursor back over used bytes.
    cursor = std::max(cursor, start + length);
  }
  emit(cursor, kOpenEnd);
  return blocks;
}

int64_t LXContainer::firstFit(int64_t length) const {
  int64_t cursor = 0;
  for (const auto& [start, extent] : extents_) {
    if (start > cursor && start - cursor >= length) return cursor;
    cursor = std::max(cursor, start + extent);
  }
  return cursor;
}

int32_t LXContainer::freeBlockForLength(int32_t length) {
  const int64_t offset = firstFit(length);
  return offset > INT32_MAX ? -1 : static_cast<int32_t>(offset);
}

// ---- records ----------------------------------------------------------------

int32_t LXContainer::store_type(LXManagedObject* record, NSString* type) {
  if (!record) return -1;
  LockGuard guard(lock_);
  AutoreleasePool pool;

  // 1-2. The identifier: the record's own, or the next one.
  int32_t identifier;
  NSObject* given = record->uniqueId();
  if (!given) {
    if (maxId_ == INT32_MAX) return -1;
    identifier = ++maxId_;
    record->setObject_forKeyPath(number(identifier), std::string_view("__meta.id"));
    if (type) record->setObject_forKeyPath(type, std::string_view("__meta.type"));
  } else {
    auto* n = cast<NSNumber>(given);
    if (!n) return -1;
    identifier = n->intValue();
    // A record that arrives with an identifier this container never issued
    // (one stored elsewhere) must not have it issued again later.
    if (identifier > maxId_) maxId_ = identifier;
  }

  // 3. The scrambled archive.
  Ref<NSMutableData> bytes = archiveOf(record, true);
  const int64_t length = bytes->length();

  // 4. First fit; the record's previous block still counts as used.
  const int64_t offset = firstFit(length);
  if (offset + length > INT32_MAX) return -1;

  // 5. The block, flushed.
  if (!writeBlock(offset, bytes->constBytes(), static_cast<size_t>(length))) return -1;

  // 6-7. The index, remembering what it held so that a failed write can be
  // taken back and the index in memory stays what the file holds.
  const std::string id = idText(identifier);
  const std::string posPath = "objects.pos." + id, lengthPath = "objects.length." + id;
  const bool hadObjects = index_->objectForKeyPath(std::string_view("objects")) != nullptr;
  Ref<NSObject> oldPos = index_->objectForKeyPath(posPath);
  Ref<NSObject> oldLength = index_->objectForKeyPath(lengthPath);
  int64_t oldOffset = -1, oldSize = -1;
  const bool hadExtent = wholeNumber(oldPos, &oldOffset) && wholeNumber(oldLength, &oldSize);

  // A record enters its type's set when the index first learns of it: a
  // new record, or one whose earlier store failed.
  auto* recordType = cast<NSString>(record->objectForKeyPath(std::string_view("__meta.type")));
  Ref<NSMutableSet> typeSet;
  bool hadTypes = true, hadTypeSet = true, addedToType = false;
  Ref<NSString> idString = text(id);
  if (!oldPos && recordType) {
    const std::string path = typePath(recordType);
    hadTypes = index_->objectForKeyPath(std::string_view("types")) != nullptr;
    NSObject* existing = index_->objectForKeyPath(path);
    hadTypeSet = existing != nullptr;
    typeSet = cast<NSMutableSet>(existing);
    if (!typeSet) {
      auto* plain = cast<NSSet>(existing);
      typeSet = plain ? adopt(static_cast<NSMutableSet*>(plain->mutableCopy()))
                      : adopt(NSMutableSet::alloc()->initWithCapacity(10));
      setIndex(typeSet, path);
    }
    if (!typeSet->member(idString)) {
      typeSet->addObject(idString);
      indexWriter_.touched(typeSet->dictionary(), idString);
      addedToType = true;
    }
  }
  setIndex(number(offset), posPath);
  setIndex(number(length), lengthPath);
  const int32_t oldFileSize = size_;
  if (offset + length > size_) {
    size_ = static_cast<int32_t>(offset + length);
    setIndex(number(size_), std::string_view("meta.filesize"));
  }
  Ref<NSObject> oldMaxId = index_->objectForKeyPath(std::string_view("meta.maxid"));
  setIndex(number(maxId_), std::string_view("meta.maxid"));
  if (hadExtent) removeExtent(oldOffset, oldSize);
  addExtent(offset, length);

  // 8-9. The index file.
  switch (writeIndex()) {
    case LXFileSystem::Replace::Done: return identifier;
    case LXFileSystem::Replace::InDoubt: return -1;  // the new index is in place, but maybe not durable
    case LXFileSystem::Replace::Failed: break;
  }
  // The old index file is still in place: the index in memory becomes what
  // it holds again.
  if (reloadIndex()) return -1;
  // It could not be read either: take the changes back one by one (the
  // content is restored; a key put back may sit later in its bucket).
  removeExtent(offset, length);
  if (hadExtent) addExtent(oldOffset, oldSize);
  setIndex(oldPos, posPath);
  setIndex(oldLength, lengthPath);
  if (!hadObjects) setIndex(nullptr, std::string_view("objects"));
  if (size_ != oldFileSize) {
    size_ = oldFileSize;
    setIndex(number(size_), std::string_view("meta.filesize"));
  }
  if (addedToType) {
    typeSet->removeObject(idString);
    indexWriter_.touched(typeSet->dictionary(), idString);
  }
  if (!hadTypeSet) setIndex(nullptr, typePath(recordType));
  if (!hadTypes) setIndex(nullptr, std::string_view("types"));
  setIndex(oldMaxId, std::string_view("meta.maxid"));
  // The identifier just issued stays used (the record keeps it): maxId is
  // not taken back, and the next index written records it.
  return -1;
}

bool LXContainer::remove(LXManagedObject* record) {
  if (!record) return false;
  LockGuard guard(lock_);
  AutoreleasePool pool;
  auto* n = cast<NSNumber>(record->uniqueId());
  if (!n) return false;
  const std::string id = idText(n->intValue());
  Ref<NSString> idString = text(id);
  const std::string posPath = "objects.pos." + id, lengthPath = "objects.length." + id;

  Ref<NSMutableSet> typeSet;
  bool removedFromType = false;
  if (auto* type = cast<NSString>(record->objectForKeyPath(std::string_view("__meta.type")))) {
    typeSet = cast<NSMutableSet>(index_->objectForKeyPath(typePath(type)));
    if (typeSet && typeSet->member(idString)) {
      typeSet->removeObject(idString);
      indexWriter_.touched(typeSet->dictionary(), idString);
      removedFromType = true;
    }
  }
  Ref<NSObject> oldPos = index_->objectForKeyPath(posPath);
  Ref<NSObject> oldLength = index_->objectForKeyPath(lengthPath);
  int64_t oldOffset = -1, oldSize = -1;
  const bool hadExtent = wholeNumber(oldPos, &oldOffset) && wholeNumber(oldLength, &oldSize);
  setIndex(nullptr, posPath);
  setIndex(nullptr, lengthPath);
  if (hadExtent) removeExtent(oldOffset, oldSize);

  switch (writeIndex()) {
    case LXFileSystem::Replace::Done: return true;
    case LXFileSystem::Replace::InDoubt: return false;
    case LXFileSystem::Replace::Failed: break;
  }
  if (reloadIndex()) return false;
  if (hadExtent) addExtent(oldOffset, oldSize);
  setIndex(oldPos, posPath);
  setIndex(oldLength, lengthPath);
  if (removedFromType) {
    typeSet->addObject(idString);
    indexWriter_.touched(typeSet->dictionary(), idString);
  }
  return false;
}

LXManagedObject* LXContainer::objectWithId(int32_t identifier) {
  LockGuard guard(lock_);
  // "objects.pos.<id>" and "objects.length.<id>", walked by hand: this is
  // the path of every read.
  auto* objects = cast<NSDictionary>(index_->NSDictionary::objectForKey("objects"_ns));
  auto* pos = objects ? cast<NSDictionary>(objects->objectForKey("pos"_ns)) : nullptr;
  auto* lengths = objects ? cast<NSDictionary>(objects->objectForKey("length"_ns)) : nullptr;
  if (!pos || !lengths) return nullptr;
  Ref<NSString> id = text(idText(identifier));
  int64_t offset, length;
  if (!indexNumber(pos->objectForKey(id), &offset) || !indexNumber(lengths->objectForKey(id), &length))
    return nullptr;
  if (offset < 0 || length <= 0) return nullptr;
  std::unique_ptr<LXFile> data = fs_->open(dataPath_, LXFileSystem::Mode::Read);
  if (!data) return nullptr;
  // The index is outside input too: never allocate for a block the data
  // file cannot hold.
  const int64_t fileSize = data->size();
  if (fileSize < 0 || offset + length > fileSize) return nullptr;
  Ref<NSMutableData> bytes;
  {
    std::vector<uint8_t> buffer(static_cast<size_t>(length));
    if (!data->readAt(static_cast<uint64_t>(offset), buffer.data(), buffer.size())) return nullptr;
    data.reset();
    bytes = adopt(NSMutableData::alloc()->initWithBytes_length(buffer.data(), static_cast<uint32_t>(length)));
  }
  bytes->decryptWithKey(scrambleKey());
  return cast<LXManagedObject>(NSUnarchiver::unarchiveObjectWithData(bytes));
}

NSMutableArray* LXContainer::allIds(bool locked) {
  LockGuard guard(locked ? lock_.get() : nullptr);
  auto* pos = cast<NSDictionary>(index_->objectForKeyPath(std::string_view("objects.pos")));
  return pos ? pos->allKeys() : NSMutableArray::array();
}

NSMutableArray* LXContainer::allIdsForType_locked(NSString* type, bool locked) {
  if (!type) return NSMutableArray::array();
  LockGuard guard(locked ? lock_.get() : nullptr);
  auto* set = cast<NSSet>(index_->objectForKeyPath(typePath(type)));
  return set ? set->allObjects() : NSMutableArray::array();
}

NSMutableArray* LXContainer::select_type(NSObject* predicate, NSString* type) {
  NSMutableArray* result = NSMutableArray::array();
  for (NSObject* id : *allIdsForType(type)) {
    auto* s = cast<NSString>(id);
    if (!s) continue;
    LXManagedObject* record = objectWithId(s->intValue());
    if (record && send(predicate, "evaluateWithObject:", record).integer != 0) result->addObject(record);
  }
  return result;
}

// ---- mapped objects -----------------------------------------------------------

NSObject* LXContainer::mapRecord(Class* cls, LXManagedObject* record) {
  NSObject* object = cls->createInstance();
  if (!object) return nullptr;
  if (NSArray* keys = object->attributeKeys()) {
    for (NSObject* k : *keys) {
      auto* key = cast<NSString>(k);
      if (key) object->setValue_forKey(record->objectForKeyPath(key), key);
    }
  }
  Ref<NSValue> address = adopt(NSValue::alloc()->initWithPointer(object));
  {
    LockGuard guard(mappingLock_);
    mapping_->setObject_forKey(record, address);
  }
  object->setReleaseCallbackWithTarget_action(this, "releaseCallback:");
  return object;
}

NSMutableArray* LXContainer::query(Class* cls) {
  NSMutableArray* result = NSMutableArray::array();
  if (!cls) return result;
  for (NSObject* id : *idsForClass(cls)) {
    auto* s = cast<NSString>(id);
    LXManagedObject* record = s ? objectWithId(s->intValue()) : nullptr;
    if (!record) continue;
    if (NSObject* object = mapRecord(cls, record)) {
      result->addObject(object);
      object->release();
    }
  }
  return result;
}

NSObject* LXContainer::queryById_class(int32_t identifier, Class* cls) {
  if (!cls) return nullptr;
  LXManagedObject* record = objectWithId(identifier);
  if (!record) return nullptr;
  NSObject* object = mapRecord(cls, record);
  return object ? object->autorelease() : nullptr;
}

NSMutableArray* LXContainer::query_predicate(Class* cls, NSObject* predicate) {
  NSMutableArray* result = NSMutableArray::array();
  if (!cls) return result;
  Ref<NSString> type = text(cls->name());
  for (NSObject* r : *select_type(predicate, type)) {
    if (NSObject* object = mapRecord(cls, static_cast<LXManagedObject*>(r))) {
      result->addObject(object);
      object->release();
    }
  }
  return result;
}

NSMutableArray* LXContainer::idsForClass(Class* cls) {
  if (!cls) return NSMutableArray::array();
  Ref<NSString> type = text(cls->name());
  return allIdsForType(type);
}

uint32_t LXContainer::count(Class* cls) { return idsForClass(cls)->count(); }

int32_t LXContainer::set(NSObject* object) {
  if (!object) return -1;
  NSArray* keys = object->attributeKeys();
  if (!keys) return -1;
  AutoreleasePool pool;
  Ref<NSValue> address = adopt(NSValue::alloc()->initWithPointer(object));
  Ref<LXManagedObject> record;
  bool fresh = false;
  {
    LockGuard guard(mappingLock_);
    record = cast<LXManagedObject>(mapping_->objectForKey(address));
    if (!record) {
      record = adopt(LXManagedObject::alloc()->init());
      mapping_->setObject_forKey(record, address);
      fresh = true;
    }
  }
  if (fresh) object->setReleaseCallbackWithTarget_action(this, "releaseCallback:");
  for (NSObject* k : *keys) {
    auto* key = cast<NSString>(k);
    if (key) record->setObject_forKeyPath(object->valueForKey(key), key);
  }
  Ref<NSString> type = text(object->isa()->name());
  return store_type(record, type);
}

bool LXContainer::delete_(NSObject* object) {
  if (!object) return false;
  Ref<NSValue> address = adopt(NSValue::alloc()->initWithPointer(object));
  Ref<LXManagedObject> record;
  {
    LockGuard guard(mappingLock_);
    record = cast<LXManagedObject>(mapping_->objectForKey(address));
    if (!record) return false;
    mapping_->removeObjectForKey(address);
  }
  return remove(record);
}

void LXContainer::releaseCallback(NSObject* object) {
  Ref<NSValue> address = adopt(NSValue::alloc()->initWithPointer(object));
  Ref<LXManagedObject> record;  // dropped after the lock is given back
  LockGuard guard(mappingLock_);
  record = cast<LXManagedObject>(mapping_->objectForKey(address));
  mapping_->removeObjectForKey(address);
}

uint32_t LXContainer::mappingSize() {
  LockGuard guard(mappingLock_);
  return mapping_->count();
}

}  // namespace oak
