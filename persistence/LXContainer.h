// LXContainer: the persistent object store. A container is a pair of files
// named after it: the data file (name + ".ocd"), a run of blocks each
// holding one record's scrambled archive, and the index file (name +
// ".oci"), the archive of one LXManagedObject that says where every record
// lies, which identifiers were issued and which records belong to which
// type. Beside them lies the journal (name + ".ocj"). Byte layouts:
// docs/container_format.md.
//
// Records are LXManagedObjects; store:type: gives a new record the next
// identifier (identifiers are never reused) and writes its block into the
// first free gap that holds it (a rewritten record always moves, its old
// block becomes free). Every store and remove appends one checksummed record
// to the journal (the index change and, for a store, the block) and returns
// once that record is on stable storage; changes from several threads that
// arrive while a flush runs share the next flush (whose leader waits briefly
// for the threads of the last flushes to join it). The index file is written
// at checkpoints: after many changes or much journal, after a second
// without changes, on checkpoint() and on close(); then the journal starts
// afresh. Opening reads the index and replays the journal (one damaged
// byte put right, records after a damaged stretch still replayed, a torn
// tail cut); without a journal the index is taken as it stands; an index
// that is damaged or missing is rebuilt from the data file and the journal
// (LXContainerRecovery.h). After close() the index and data files hold
// everything. On a full disk a store fails cleanly and reports it; stores
// succeed again once there is room.
//
// One process holds a container: opening takes an exclusive lock on the
// data file (a second process is refused), and opening the same container
// again in this process yields the container already open.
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
// receiver, when the container cannot be opened or created; it may yield
// another object (the container of that name already open). A mapped object
// holds a reference to its container until its release callback has run.
//
// Threading: safe for concurrent use. The record-level operations hold the
// container's lock (re-entrant) while they change the files and the index,
// and wait for their journal flush without it; select:type: and the queries
// take it once per record read. The mapping table has a lock of its own,
// because release callbacks change it on whichever thread drops a mapped
// object's last reference; no operation holds both locks at once.
// freeBlocks, freeBlockForLength: and the listings asked not to lock leave
// locking to the caller.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"
#include "foundation/LXFileSystem.h"
#include "persistence/LXArchiveCache.h"
#include "persistence/LXFlatIndex.h"
#include "persistence/LXFreeSpace.h"
#include "persistence/LXManagedObject.h"

namespace oak {

class LXContainer : public NSObject {
  OAK_CLASS(LXContainer, NSObject)
 public:
  // Opens the container `name` (a path without extension) or creates it
  // when none of its files exists. Opening checks the numbers of the index
  // against the data file, replays the journal and, when the index is
  // damaged or missing, rebuilds it from the data file and the journal
  // (logging what it recovered). Fails when the data file is missing while
  // the index exists, when another process holds the container, or when a
  // file cannot be read or created.
  static LXContainer* containerWithName(NSString* name);
  LXContainer* initWithName(NSString* name);
  // The same over another file system (tests inject faults with it).
  // REQUIRES: `fs` outlives the container.
  LXContainer* initWithName_fileSystem(NSString* name, LXFileSystem* fs);
  // Opens to repair: records found in free space that only lost journal
  // records can have stored (see docs/container_format.md, "Opening and
  // recovery") are taken even when the journal looks whole.
  LXContainer* initForRepairWithName(NSString* name);

  // ---- records ----

  // Stores the record and returns its identifier once the change is
  // durable, or -1 when the data block or the journal could not be written (the record keeps the identifier it
  // was given). A record without "__meta.id" is new: it gets the next
  // identifier and, when a type is given, "__meta.type"; an old record keeps
  // both.
  int32_t store_type(LXManagedObject* record, NSString* type);
  int32_t store(LXManagedObject* record) { return store_type(record, nullptr); }
  // Forgets the record (its block becomes free) and returns once that is
  // durable; false when it has no identifier, the container does not hold
  // it, or the journal could not be written.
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
  // (false) for an object that is not mapped; false, the object still
  // mapped, when the removal could not be written. ("delete:"; delete is a
  // C++ keyword.)
  bool delete_(NSObject* object);
  // Whether the object is mapped (stored by set: or made by a query).
  bool maps(NSObject* object);
  // The release callback of mapped objects: forgets the object's entry.
  void releaseCallback(NSObject* object);
  uint32_t mappingSize();

  // A run of stores and removes that shares one flush. While a group is
  // open, a store or remove of this container made on the thread that
  // opened it returns once its journal record is written, without waiting
  // for stable storage; finish() (or the end of the group) waits for one
  // flush of them all and answers whether every change of the group is
  // durable. A failed flush takes back what the group appended, as it does
  // for a single store. For work that writes many records at once (an
  // import). Stores of other threads wait for their flush as always.
  // Groups belong to the thread that opens them: groups of one container on
  // different threads do not share their changes, and a group opened on a
  // thread that already holds one of the container joins it (the outer
  // group's finish() flushes, the inner one's answers true).
  class GroupCommit {
   public:
    explicit GroupCommit(LXContainer* container);
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;
    ~GroupCommit() { finish(); }
    bool finish();
    // Finishes two groups with one flush of the disk where it can (see
    // commitTogetherWith); true when both are durable. For changes that
    // belong together (a record and the deltas that send it).
    static bool finishTogether(GroupCommit& a, GroupCommit& b);
    // Ends the group without waiting for a flush: its changes are on the
    // disk with the container's next flush (another store's, or the next
    // checkpoint). For changes that a crash may take back harmlessly.
    void endUnflushed();

   private:
    // Leaves the group; the journal record its flush must reach (0: none,
    // or a joined group).
    uint64_t leave();
    Ref<LXContainer> container_;
    bool joined_ = false;
  };

  // ---- files ----

  // Writes the index file from the index in memory and starts the journal
  // afresh; when more than half of the data file is free, compacts it first
  // (live blocks copied to a new file, new index, atomically). True when the
  // files hold everything. Called by itself after many changes and after a
  // second without changes.
  bool checkpoint();
  // A checkpoint, then the files are let go (and with them the lock); every
  // later operation fails. Dropping the last reference closes too.
  bool close();
  bool isOpen();
  // Closes every container of this process that is open (the application
  // calls it when it ends).
  static void closeAll();
  // What the last opening recovered: records replayed from the journal,
  // records found by scanning the data file, index entries dropped.
  struct Recovery {
    int replayed = 0;
    int tornBytes = 0;
    bool scanned = false;
    int found = 0;
    int dropped = 0;
    // Damage (not a torn tail): journal records put right, stretches of the
    // journal that could not be read although records followed, blocks in
    // free space that neither the index nor the journal named.
    int corrected = 0;
    int lost = 0;
    int unnamed = 0;
  };
  Recovery recovery();

  // ---- inspection ----
  NSString* name() const { return name_; }
  // The index in memory (made from the index's bytes when the container
  // was opened without it). Borrowed; read it under the lock and never
  // change it.
  LXManagedObject* index() { return graph(); }
  NSLock* lock() const { return lock_; }
  int32_t size() const { return size_; }
  int32_t maxId() const { return maxId_.load(); }

  // The scrambling key of stored records (the build setting).
  static NSString* scrambleKey();

 protected:
  ~LXContainer() override;

 private:
  using Extent = LXFreeSpace::Extent;

  bool openFiles();
  bool ownsItsFiles();
  // Lets go of files that were replaced under it; every later operation
  // fails.
  void abandon();
  void dropFilesLocked();
  void unregister();
  bool create();
  bool lockData(std::unique_ptr<LXFile>* file, const std::string& path);
  void rollPendingCompaction(bool* journalFolded);
  // Decodes index bytes into index_, size_ and maxId_; false when they are
  // no index.
  bool decodeIndex(const std::vector<uint8_t>& bytes);
  // Takes index bytes as flat tables (LXFlatIndex) when they allow it, so
  // that index_ is made only when first needed; false when they do not.
  bool takeFlatIndex(const std::vector<uint8_t>& bytes, int64_t dataSize);
  // The index as objects, made from the flat tables first when the
  // container holds them. Every change to the index goes through it.
  LXManagedObject* graph();
  // Whether the index has a position for the record.
  bool holds(int32_t identifier);
  void emptyIndex();
  // Drops index entries that the data file cannot hold or that overlap,
  // raises maxId above every identifier in use.
  void checkIndex(int64_t dataSize);
  // Rebuilds the index from the blocks of the data file.
  void scanDataFile();
  // Replays the journal's records from its header on (up to `upTo`); cuts
  // a torn tail when `cut`. Adds the blocks it stores to `named`, and the
  // identifiers of records that follow a lost stretch of the journal to
  // `mentionedAfterLoss`, when given. False when a block could not be
  // written back.
  bool replayJournal(bool cut, uint64_t upTo, std::vector<Extent>* named = nullptr,
                     std::vector<int32_t>* mentionedAfterLoss = nullptr);
  // Takes the blocks in free space that nothing named and that only lost
  // journal records can have stored (see the definition).
  void takeUnnamedBlocks(const std::vector<Extent>& named, const std::vector<int32_t>& mentionedAfterLoss);
  // Drops the entries whose blocks do not decode to their record.
  void dropEntriesNotHoldingTheirRecord();
  // Has the whole free space cleared at the next checkpoint.
  void eraseAllFreeSpace();
  bool startJournal(const std::string& indexBytes);
  // Brings the in-memory state back to what the files hold after a failed
  // flush. REQUIRES: lock_ held.
  void repairLocked();
  bool reloadFromFiles();
  bool checkpointLocked(bool force);
  bool compactLocked();
  bool eraseFreedLocked();
  // The undo of what a store or remove has done to the files so far, run
  // newest first when the change ends without keep(): each step that
  // leaves something behind should a later step fail records how to take
  // it back. Lives on the stack of one change, under lock_.
  class UndoLog {
   public:
    UndoLog() = default;
    UndoLog(const UndoLog&) = delete;
    UndoLog& operator=(const UndoLog&) = delete;
    ~UndoLog();
    void add(std::function<void()> undo);
    // The change holds: nothing is undone.
    void keep();

   private:
    std::vector<std::function<void()>> undos_;
  };

  // Waits until the journal record `seq` is durable; false when its flush
  // failed. A thread that leads a flush first gathers the other threads'
  // records when `gather` (never while it holds lock_, which they need to
  // append).
  bool commit(uint64_t seq, bool gather) { return commitFlushedAfter(seq, 0, gather); }
  // The same, and a flush numbered `flush` or later (one that began after
  // the caller looked at flushesStarted_) must have completed.
  bool commitFlushedAfter(uint64_t seq, uint64_t flush, bool gather);
  // Makes this journal durable up to `seq` and `other`'s up to `otherSeq`
  // with one flush of the disk where it can: when both journals lie on one
  // device and `other`'s has kept its size since its last flush, its bytes
  // are handed to the device first and this journal's flush takes them
  // along; otherwise each is flushed in turn.
  bool commitTogetherWith(uint64_t seq, LXContainer* other, uint64_t otherSeq);
  // Waits briefly for the threads that stored in the last flushes to join
  // the next one. REQUIRES: commitMutex_ held (through `g`), flushing_ set.
  void gatherLocked(std::unique_lock<std::mutex>& g);
  // Waits for the change's journal record, then makes the checkpoint that
  // countChange() found due; false when the flush failed.
  bool commitChange(uint64_t seq, bool checkpointDue);
  // Fills the journal with zeros up to past `end` and its reserve; false
  // when the disk has no room for that.
  bool growJournal(uint64_t end);
  // Gives the zeros ahead of the journal's last record back to the disk.
  void releaseJournalRoom();
  // Cuts the journal file at `end`.
  void cutJournal(uint64_t end);
  // Appends encoded records to the journal; its sequence number in *seq.
  // Its undo cuts off what reached the file.
  bool appendJournal(const std::string& bytes, uint64_t* seq, UndoLog& undo);
  // Raises the highest identifier issued to `id` when it is below.
  void raiseMaxId(int32_t id);
  // The record's own identifier, or the next one (written into the record
  // with `type`); false when there is none to give. Any thread, without
  // the lock.
  bool issueIdentifier(LXManagedObject* record, NSString* type, int32_t* identifier);
  // The steps of a store and a remove. REQUIRES: lock_ held.
  // Writes the archive into the first gap that holds it; its offset in
  // *offset. Its undo has the block erased at the next checkpoint.
  bool writeBlock(NSData* bytes, int64_t* offset, UndoLog& undo);
  // The record's type when the index does not know the record yet (it then
  // enters its type's set), else null.
  Ref<NSString> typeEntering(int32_t identifier, LXManagedObject* record);
  bool journalStore(int32_t identifier, int64_t offset, NSString* entering, NSData* bytes, uint64_t* seq,
                    UndoLog& undo);
  bool journalRemove(int32_t identifier, NSString* type, uint64_t* seq, UndoLog& undo);
  // Counts a change just appended; true when a checkpoint is due.
  // REQUIRES: lock_ held.
  bool countChange();
  void applyStore(int32_t id, int32_t maxId, int64_t offset, int64_t length, NSString* type, uint64_t seq);
  void applyRemove(int32_t id, NSString* type, uint64_t seq);
  // Enters the identifier text `id` in the set of `type`, made when the
  // index has none.
  void enterType(NSString* type, NSString* id);
  void failed(const char* what);
  void succeeded();
  // Sets (null: removes) the value at `path` in the index.
  void setIndex(NSObject* value, std::string_view path);
  // The used extents in the index's order.
  std::vector<Extent> listExtents();
  void rebuildExtents();
  int64_t firstFit(int64_t length);
  NSObject* mapRecord(Class* cls, LXManagedObject* record);
  // The record mapped to `object`, or null. REQUIRES: mappingLock_ held.
  Ref<LXManagedObject> mappedRecordLocked(NSObject* object);

 public:
  // The checkpointer thread's loop (it never ends).
  static void checkpointer();

 private:
  Ref<NSString> name_;
  std::string dataPath_;
  std::string indexPath_;
  std::string journalPath_;
  std::string registryKey_;
  LXFileSystem* fs_ = nullptr;
  std::unique_ptr<LXFile> data_;
  std::unique_ptr<LXFile> journal_;
  uint64_t journalEnd_ = 0;
  // How far the journal file holds bytes (zeros past journalEnd_).
  uint64_t journalAllocated_ = 0;
  // Changed under lock_; a store looks at it without the lock before it
  // takes an identifier.
  std::atomic<bool> open_{false};
  bool takeUnnamed_ = false;
  std::atomic<bool> logged_{false};  // a failure was logged and nothing succeeded since
  Recovery recovery_;
  int changes_ = 0;  // since the last checkpoint
  std::chrono::steady_clock::time_point lastChange_;
  // The same for the checkpointer, which looks without the lock.
  std::atomic<bool> dirty_{false};
  std::atomic<int64_t> lastChangeTicks_{0};
  // Extents written or freed since the last checkpoint: their free parts
  // are overwritten with zeros at the next checkpoint, so that a scan of
  // the data file finds live blocks only.
  std::vector<std::pair<int64_t, int64_t>> toErase_;
  // Group commit. Guarded by commitMutex_ (taken after lock_, never
  // before).
  std::mutex commitMutex_;
  std::condition_variable committed_;
  // Told when a thread joins the flush a leader is gathering.
  std::condition_variable joined_;
  uint64_t appendedSeq_ = 0, failedUpTo_ = 0;
  // Written under commitMutex_; read without it where an older value only
  // holds freed space a little longer.
  std::atomic<uint64_t> syncedSeq_{0};
  uint64_t appendedEnd_ = 0, syncedEnd_ = 0;
  bool flushing_ = false;
  // Set under commitMutex_; looked at without it before each change.
  std::atomic<bool> needsRepair_{false};
  // The threads waiting in commit(), those that waited for the last two
  // flushes, how long the last flush took, and whether a leader is
  // gathering the next flush.
  std::vector<std::thread::id> waiters_, lastFlushWaiters_, previousFlushWaiters_;
  std::chrono::steady_clock::duration lastFlush_{};
  bool gathering_ = false;
  size_t gatherFor_ = 0;  // how many waiting threads end the gathering
  // The index: as flat tables from opening until the first change or the
  // first look at it as objects, then as objects (index_). Guarded by
  // lock_.
  std::unique_ptr<LXFlatIndex> flat_;
  // Flushes begun and the latest one completed, by number; the journal
  // file of the last completed flush and its size when it began.
  uint64_t flushesStarted_ = 0, flushesDone_ = 0;
  LXFile* flushedFile_ = nullptr;
  int64_t flushedSize_ = -1;
  Ref<LXManagedObject> index_;
  Ref<NSLock> lock_;
  int32_t size_ = 0;
  // The highest identifier issued. Only ever raised (raiseMaxId); new
  // identifiers are taken from it without the lock.
  std::atomic<int32_t> maxId_{0};
  // The table `mapping`: mapped object -> its record (the object's address
  // is the key; the object is not retained). Guarded by mappingLock_.
  std::unordered_map<NSObject*, Ref<LXManagedObject>> mapping_;
  Ref<NSLock> mappingLock_;
  // The used extents of the data file, kept in step with the index.
  // Guarded by lock_.
  LXFreeSpace space_;
  // Writes the index, keeping the bytes of its unchanged parts between
  // stores. Guarded by lock_.
  LXArchiveCache indexWriter_;
  std::string indexBytes_;
};

}  // namespace oak
