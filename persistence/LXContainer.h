// LXContainer: the persistent object store. A container is a pair of files
// named after it: the data file (name + ".ocd"), a run of blocks each
// holding one record's scrambled archive, and the index file (name +
// ".oci"), the archive of one LXManagedObject that says where every record
// lies, which identifiers were issued and which records belong to which
// type. Byte layouts: docs/container_format.md.
//
// Records are LXManagedObjects; store:type: gives a new record the next
// identifier (identifiers are never reused), writes its block into the first
// free gap that holds it (a rewritten record always moves, its old block
// becomes free) and then replaces the index file. Every change is on disk
// when the operation returns: the data block is flushed before the new index
// is written, the new index is flushed before it is renamed over the old
// one, and the directory is flushed after the rename, so a crash or power
// cut leaves either the old or the new state.
//
// On top of that the mapping level maps ordinary objects to records through
// their attributeKeys: query: builds objects of a class from the records of
// the type named like the class, set: stores an object's attributes, and
// the container keeps the table `mapping` (object -> record) in step through
// release callbacks that fire when a mapped object's last reference goes.
//
// Ownership: containerWithName:, objectWithId:, the id listings, freeBlocks,
// select:type:, query: and queryById:class: return results registered in the
// current pool (the array returned by query: holds the only lasting
// reference to each mapped object). initWithName: yields null, releasing the
// receiver, when the container cannot be opened or created. A mapped object
// holds a reference to its container until its release callback has run.
//
// Threading: safe for concurrent use. The record-level operations hold the
// container's lock (re-entrant) for their whole run, file input and output
// included; select:type: and the queries take it once per record read. The
// mapping table has a lock of its own, because release callbacks change it
// on whichever thread drops a mapped object's last reference; no operation
// holds both locks at once. freeBlocks, freeBlockForLength: and the listings
// asked not to lock leave locking to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"
#include "persistence/LXArchiveCache.h"
#include "persistence/LXFileSystem.h"
#include "persistence/LXManagedObject.h"

namespace oak {

class LXContainer : public NSObject {
  OAK_CLASS(LXContainer, NSObject)
 public:
  // Opens the container `name` (a path without extension) or creates it:
  // when the index file exists it is read (a file that cannot be decoded
  // makes opening fail); otherwise a new index (filesize 0, maxid 0) is
  // written and the data file is created empty, replacing any data file of
  // that name.
  static LXContainer* containerWithName(NSString* name);
  LXContainer* initWithName(NSString* name);
  // The same over another file system (tests inject faults with it).
  // REQUIRES: `fs` outlives the container.
  LXContainer* initWithName_fileSystem(NSString* name, LXFileSystem* fs);

  // ---- records ----

  // Stores the record and returns its identifier, or -1 when the data block
  // or the index could not be written (the record keeps the identifier it
  // was given). A record without "__meta.id" is new: it gets the next
  // identifier and, when a type is given, "__meta.type"; an old record keeps
  // both.
  int32_t store_type(LXManagedObject* record, NSString* type);
  int32_t store(LXManagedObject* record) { return store_type(record, nullptr); }
  // Forgets the record (its block becomes free); false when it has no
  // identifier or the index could not be written.
  bool remove(LXManagedObject* record);
  // The stored record, read afresh from the data file; null for an
  // identifier the index does not know or a block that cannot be read.
  LXManagedObject* objectWithId(int32_t identifier);
  // Identifier texts of every record, in the index's order.
  NSMutableArray* allIds(bool locked);
  NSMutableArray* allIds() { return allIds(true); }
  // Identifier texts of the records of `type`, in the set's order; empty
  // when the type has none.
  NSMutableArray* allIdsForType_locked(NSString* type, bool locked);
  NSMutableArray* allIdsForType(NSString* type) { return allIdsForType_locked(type, true); }
  // The free gaps of the data file as [offset, length] pairs of numbers in
  // ascending offset order, from the extents the index gives every record;
  // the last pair is [end of the last used byte, 2147483647].
  NSMutableArray* freeBlocks();
  // First fit: the offset of the first free gap that holds `length` bytes.
  int32_t freeBlockForLength(int32_t length);
  // The records of `type` for which `predicate` answers evaluateWithObject:
  // with true (any object that answers it by name; see LXPredicate).
  NSMutableArray* select_type(NSObject* predicate, NSString* type);

  // ---- mapped objects ----

  // New objects of `cls` built from every record of the type named like the
  // class, each entered in `mapping`.
  NSMutableArray* query(Class* cls);
  // The same for one record; null when there is none.
  NSObject* queryById_class(int32_t identifier, Class* cls);
  // query: restricted to the records select:type: picks.
  NSMutableArray* query_predicate(Class* cls, NSObject* predicate);
  NSMutableArray* idsForClass(Class* cls);
  uint32_t count(Class* cls);
  // Copies the object's attributes into its record (a new record when the
  // object is not mapped yet) and stores it under the class name as type.
  int32_t set(NSObject* object);
  // Removes the record of a mapped object and forgets the mapping; nothing
  // for an object that is not mapped. ("delete:"; delete is a C++ keyword.)
  bool delete_(NSObject* object);
  // The release callback of mapped objects: forgets the object's entry.
  void releaseCallback(NSObject* object);
  uint32_t mappingSize();

  // ---- inspection ----
  NSString* name() const { return name_; }
  // The index in memory. Borrowed; read it under the lock and never change
  // it.
  LXManagedObject* index() const { return index_; }
  NSLock* lock() const { return lock_; }
  int32_t size() const { return size_; }
  int32_t maxId() const { return maxId_; }

  // The scrambling key of stored records (the build setting).
  static NSString* scrambleKey();

 private:
  bool open();
  bool create();
  // Reads the index file into memory again (after a failed replacement the
  // old file is still in place); false when it cannot be read.
  bool reloadIndex();
  // The archive of the index written over the index file.
  LXFileSystem::Replace writeIndex();
  // Sets (null: removes) the value at `path` in the index.
  void setIndex(NSObject* value, std::string_view path);
  bool writeBlock(int64_t offset, const void* bytes, size_t length);
  // The used extents in the index's order (offset, length).
  std::vector<std::pair<int64_t, int64_t>> listExtents();
  void rebuildExtents();
  int64_t firstFit(int64_t length) const;
  void addExtent(int64_t offset, int64_t length);
  void removeExtent(int64_t offset, int64_t length);
  NSObject* mapRecord(Class* cls, LXManagedObject* record);

  Ref<NSString> name_;
  std::string dataPath_;
  std::string indexPath_;
  LXFileSystem* fs_ = nullptr;
  Ref<LXManagedObject> index_;
  Ref<NSLock> lock_;
  int32_t size_ = 0;
  int32_t maxId_ = 0;
  Ref<NSMutableDictionary> mapping_;
  Ref<NSLock> mappingLock_;
  // The used extents of the data file (offset, length) sorted by offset,
  // kept in step with the index, so that choosing an offset does not sort
  // every extent again. Guarded by lock_.
  std::vector<std::pair<int64_t, int64_t>> extents_;
  // Writes the index, keeping the bytes of its unchanged parts between
  // stores. Guarded by lock_.
  LXArchiveCache indexWriter_;
  std::string indexBytes_;
};

}  // namespace oak
