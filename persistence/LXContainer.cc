#include "persistence/LXContainer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSLog.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "oak/build_settings.h"
#include "persistence/LXJournal.h"
#include "persistence/NSArchiver.h"
#include "persistence/LXIndexValues.h"
#include "persistence/NSUnarchiver.h"

namespace oak {

OAK_DEFINE_CLASS(
    LXContainer, NSObject,
    .methods({oak::method("releaseCallback:", &LXContainer::releaseCallback),
              oak::method("store:type:", &LXContainer::store_type), oak::method("store:", &LXContainer::store),
              oak::method("remove:", &LXContainer::remove), oak::method("objectWithId:", &LXContainer::objectWithId),
              oak::method("select:type:", &LXContainer::select_type), oak::method("set:", &LXContainer::set),
              oak::method("delete:", &LXContainer::delete_), oak::method("mappingSize", &LXContainer::mappingSize),
              oak::method("checkpoint", &LXContainer::checkpoint), oak::method("close", &LXContainer::close)}));

using namespace index_values;

namespace {

using Clock = std::chrono::steady_clock;

// The length of the last free block: it stands for all space after the
// last used byte.
constexpr int64_t kOpenEnd = 2147483647;
// A checkpoint follows this many changes or this much journal.
constexpr int kCheckpointChanges = 16384;
constexpr uint64_t kCheckpointJournalBytes = 16u << 20;
// ... or this long without a change.
constexpr auto kQuiet = std::chrono::milliseconds(1000);
// Data files smaller than this are never compacted.
constexpr int64_t kCompactMinimum = 64 * 1024;

// The archive of `object`, scrambled or plain.
Ref<NSMutableData> archiveOf(NSObject* object, bool scrambled) {
  Ref<NSMutableData> data = adopt(NSMutableData::alloc()->init());
  Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(data));
  archiver->encodeObject(object);
  if (scrambled) data->encryptWithKey(LXContainer::scrambleKey());
  return data;
}


// ---- the containers open in this process ----------------------------------------

// Containers by file system and absolute name, so that one process holds
// one container per pair of files. The checkpointer thread walks it.
struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, LXContainer*> open;
  bool checkpointerStarted = false;
  // Held while a container is looked up and opened, so that two threads
  // opening one name get one container.
  std::mutex opening;
};
Registry& registry() {
  static Registry* r = new Registry;  // kept for the whole run
  return *r;
}

std::string registryKeyOf(LXFileSystem* fs, const std::string& name) {
  std::filesystem::path p(name);
  if (p.is_relative()) {
    std::error_code ec;
    p = std::filesystem::current_path(ec) / p;
  }
  char address[32];
  std::snprintf(address, sizeof address, "%p|", static_cast<void*>(fs));
  return address + p.lexically_normal().string();
}


// The body of the checkpointer thread, started through NSThread so that the
// thread has pools of its own.
class LXCheckpointer : public NSObject {
  OAK_CLASS(LXCheckpointer, NSObject)
 public:
  void run(NSObject*);
};

}  // namespace

OAK_DEFINE_CLASS(LXCheckpointer, NSObject, .methods({oak::method("run:", &LXCheckpointer::run)}));

void LXCheckpointer::run(NSObject*) { LXContainer::checkpointer(); }

NSString* LXContainer::scrambleKey() {
  // A literal builds its UTF-16 form once, so threads may share it.
  static NSString* key = NSConstantString::make(OAK_SCRAMBLE_KEY, sizeof(OAK_SCRAMBLE_KEY) - 1);
  return key;
}

// ---- opening ----------------------------------------------------------------

LXContainer* LXContainer::containerWithName(NSString* name) {
  return autoreleased(LXContainer::alloc()->initWithName(name));
}

LXContainer* LXContainer::initWithName(NSString* name) {
  return initWithName_fileSystem(name, LXFileSystem::standard());
}

LXContainer* LXContainer::initForRepairWithName(NSString* name) {
  takeUnnamed_ = true;
  return initWithName_fileSystem(name, LXFileSystem::standard());
}

LXContainer* LXContainer::initWithName_fileSystem(NSString* name, LXFileSystem* fs) {
  if (!name || !fs || name->byteLength() == 0) {
    release();
    return nullptr;
  }
  name_ = copyOf(name);
  fs_ = fs;
  const std::string base(name->view());
  indexPath_ = base + ".oci";
  dataPath_ = base + ".ocd";
  journalPath_ = base + ".ocj";
  lock_ = adopt(NSLock::alloc()->init());
  mappingLock_ = adopt(NSLock::alloc()->init());
  // Every change to the index goes through setIndex() or declares itself.
  indexWriter_.setTrustsTouches(true);
  // One container per pair of files in this process. Only the real file
  // system is shared that way: test file systems come and go.
  if (fs == LXFileSystem::standard()) registryKey_ = registryKeyOf(fs, base);

  Registry& r = registry();
  std::unique_lock<std::mutex> opening(r.opening, std::defer_lock);
  if (!registryKey_.empty()) {
    opening.lock();
    std::unique_lock<std::mutex> g(r.mutex);
    for (;;) {
      auto it = r.open.find(registryKey_);
      if (it == r.open.end()) break;
      if (it->second->retainIfAlive()) {
        LXContainer* existing = it->second;
        g.unlock();
        if (existing->ownsItsFiles()) {
          registryKey_.clear();
          release();
          return existing;
        }
        // Its files were removed or replaced under it: it lets them go and
        // this opening reads what is there now.
        existing->abandon();
        existing->release();
        g.lock();
        continue;
      }
      // Its last reference is going: wait until it has let its files go.
      r.changed.wait(g);
    }
  }
  AutoreleasePool pool;
  bool ok;
  {
    LockGuard guard(lock_);
    ok = openFiles();
    if (ok) {
      open_ = true;
      lastChange_ = Clock::now();
    } else {
      data_.reset();
      journal_.reset();
    }
  }
  if (!ok) {
    registryKey_.clear();
    release();
    return nullptr;
  }
  if (!registryKey_.empty()) {
    bool start = false;
    {
      std::lock_guard<std::mutex> g(r.mutex);
      r.open[registryKey_] = this;
      start = !r.checkpointerStarted;
      r.checkpointerStarted = true;
    }
    if (start) {
      // The thread never ends, so its target is kept for the whole run.
      static LXCheckpointer* body = LXCheckpointer::alloc();
      NSThread::detachNewThreadSelector_toTarget_withObject("run:", body, nullptr);
    }
  }
  return this;
}

LXContainer::~LXContainer() { close(); }

bool LXContainer::lockData(std::unique_ptr<LXFile>* file, const std::string& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::unique_ptr<LXFile> f = fs_->open(path, LXFileSystem::Mode::Update);
    if (!f) {
      NSLog("container %s: cannot open %s: %s", name_->UTF8String(), path.c_str(), reason().c_str());
      return false;
    }
    switch (f->lockExclusive(path)) {
      case LXFile::Lock::Locked: *file = std::move(f); return true;
      case LXFile::Lock::Busy: NSLog("container %s is in use by another process", name_->UTF8String()); return false;
      case LXFile::Lock::Failed:
        NSLog("container %s: cannot lock %s: %s", name_->UTF8String(), path.c_str(), reason().c_str());
        return false;
      case LXFile::Lock::Stale: continue;  // replaced meanwhile: open the new file
    }
  }
  return false;
}

bool LXContainer::create() {
  // The empty data file first, its name flushed; then the index and the
  // journal that names it.
  {
    std::unique_ptr<LXFile> data = fs_->open(dataPath_, LXFileSystem::Mode::Create);
    if (!data || !data->sync()) {
      NSLog("container %s: cannot create %s: %s", name_->UTF8String(), dataPath_.c_str(), reason().c_str());
      return false;
    }
  }
  if (!fs_->syncDirectory(LXFileSystem::directoryOf(dataPath_))) return false;
  if (!lockData(&data_, dataPath_)) return false;
  emptyIndex();
  return checkpointLocked(true);
}

bool LXContainer::startJournal(const std::string& indexBytes) {
  // A new journal under a temporary name, renamed over the old one.
  const std::string bytes = journalHeaderFor(indexBytes);
  const std::string tmp = journalPath_ + ".tmp";
  std::unique_ptr<LXFile> f = fs_->open(tmp, LXFileSystem::Mode::Create);
  if (!f || !f->writeAt(0, bytes.data(), bytes.size()) || !f->sync() || !fs_->rename(tmp, journalPath_)) {
    const std::string why = reason();
    f.reset();
    fs_->remove(tmp);
    errno = 0;
    NSLog("container %s: cannot start the journal %s: %s", name_->UTF8String(), journalPath_.c_str(), why.c_str());
    return false;
  }
  journal_ = std::move(f);
  journalEnd_ = journalAllocated_ = bytes.size();
  changes_ = 0;
  std::lock_guard<std::mutex> g(commitMutex_);
  appendedEnd_ = syncedEnd_ = journalEnd_;
  return true;
}

// ---- the index in memory ------------------------------------------------------

LXManagedObject* LXContainer::graph() {
  if (flat_) {
    // The same bytes the flat tables were read from; the numbers the
    // container keeps beside the index stay as they are.
    std::unique_ptr<LXFlatIndex> flat = std::move(flat_);
    const int32_t size = size_;
    if (!decodeIndex(flat->bytes())) {
      NSLog("container %s: cannot read its index again; it is closed", name_->UTF8String());
      open_ = false;
      index_ = adopt(LXManagedObject::alloc()->init());
    }
    size_ = size;
  }
  return index_;
}

namespace {

// The dictionary under `key` in `d` when it is a mutable dictionary (as the
// container makes every part of its index), else null. Keys are looked up
// as keys, not as paths.
NSMutableDictionary* mutablePart(NSDictionary* d, NSString* key) {
  NSObject* o = d ? d->NSDictionary::objectForKey(key) : nullptr;
  return o && o->isa() == NSMutableDictionary::classObject() ? static_cast<NSMutableDictionary*>(o) : nullptr;
}

}  // namespace

bool LXContainer::holds(int32_t identifier) {
  if (flat_) return flat_->find(identifier) != nullptr;
  if (NSMutableDictionary* pos = mutablePart(mutablePart(index_, "objects"_ns), "pos"_ns)) {
    Ref<NSString> key = text(idText(identifier));
    return pos->objectForKey(key) != nullptr;
  }
  return index_->objectForKeyPath("objects.pos." + idText(identifier)) != nullptr;
}

void LXContainer::setIndex(NSObject* value, std::string_view path) {
  graph()->setObject_forKeyPath(value, path);
  // Tell the index writer which bucket may have changed.
  const size_t dot = path.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? path : path.substr(dot + 1);
  NSDictionary* parent = index_;
  if (dot != std::string_view::npos) parent = cast<NSDictionary>(index_->objectForKeyPath(path.substr(0, dot)));
  if (!parent) return;
  Ref<NSString> key = text(last);
  indexWriter_.touched(parent, key);
}

void LXContainer::applyStore(int32_t id, int32_t maxId, int64_t offset, int64_t length, NSString* type, uint64_t seq) {
  graph();
  // Every store passes here under the lock: the index's parts are reached
  // directly where they are the container's own dictionaries, rather than
  // by walking dotted paths again for each value.
  NSMutableDictionary* objects = mutablePart(index_, "objects"_ns);
  NSMutableDictionary* pos = mutablePart(objects, "pos"_ns);
  NSMutableDictionary* lengths = mutablePart(objects, "length"_ns);
  NSMutableDictionary* meta = mutablePart(index_, "meta"_ns);
  const bool direct = pos && lengths && meta;
  auto read = [&](NSMutableDictionary* d, NSString* key, const std::string& path) {
    return direct ? d->objectForKey(key) : index_->objectForKeyPath(path);
  };
  auto write = [&](NSMutableDictionary* d, NSObject* value, NSString* key, const std::string& path) {
    if (!direct) return setIndex(value, path);
    d->setObject_forKey(value, key);
    indexWriter_.touched(d, key);
  };
  const std::string idt = idText(id);
  const std::string posPath = "objects.pos." + idt, lengthPath = "objects.length." + idt;
  Ref<NSString> key = text(idt);
  int64_t oldOffset = 0, oldLength = 0;
  const bool hadExtent = indexNumber(read(pos, key, posPath), &oldOffset) &&
                         indexNumber(read(lengths, key, lengthPath), &oldLength);
  if (type) enterType(type, key);
  write(pos, number(offset), key, posPath);
  write(lengths, number(length), key, lengthPath);
  if (offset + length > size_) {
    size_ = static_cast<int32_t>(offset + length);
    Ref<NSString> name = text("filesize");
    write(meta, number(size_), name, "meta.filesize");
  }
  raiseMaxId(std::max(maxId, id));
  const int32_t highest = maxId_.load();
  Ref<NSString> name = text("maxid");
  int64_t stored;
  if (!indexNumber(read(meta, name, "meta.maxid"), &stored) || stored != highest)
    write(meta, number(highest), name, "meta.maxid");
  if (hadExtent) {
    space_.remove(oldOffset, oldLength);
    space_.hold(oldOffset, oldLength, seq);
    toErase_.emplace_back(oldOffset, oldLength);
  }
  space_.add(offset, length, id);
  toErase_.emplace_back(offset, length);
}

void LXContainer::enterType(NSString* type, NSString* id) {
  const std::string path = typePath(type->view());
  NSObject* existing = index_->objectForKeyPath(path);
  Ref<NSMutableSet> typeSet = retainRef(cast<NSMutableSet>(existing));
  if (!typeSet) {
    auto* plain = cast<NSSet>(existing);
    typeSet = plain ? adopt(static_cast<NSMutableSet*>(plain->mutableCopy()))
                    : adopt(NSMutableSet::alloc()->initWithCapacity(10));
    setIndex(typeSet, path);
  }
  if (!typeSet->member(id)) {
    typeSet->addObject(id);
    indexWriter_.touched(typeSet->dictionary(), id);
  }
}

void LXContainer::applyRemove(int32_t id, NSString* type, uint64_t seq) {
  graph();
  const std::string idt = idText(id);
  Ref<NSString> idString = text(idt);
  if (type) {
    if (auto* typeSet = cast<NSMutableSet>(index_->objectForKeyPath(typePath(type->view())))) {
      if (typeSet->member(idString)) {
        typeSet->removeObject(idString);
        indexWriter_.touched(typeSet->dictionary(), idString);
      }
    }
  }
  const std::string posPath = "objects.pos." + idt, lengthPath = "objects.length." + idt;
  int64_t oldOffset = 0, oldLength = 0;
  const bool hadExtent = indexNumber(index_->objectForKeyPath(posPath), &oldOffset) &&
                         indexNumber(index_->objectForKeyPath(lengthPath), &oldLength);
  setIndex(nullptr, posPath);
  setIndex(nullptr, lengthPath);
  if (hadExtent) {
    space_.remove(oldOffset, oldLength);
    space_.hold(oldOffset, oldLength, seq);
    toErase_.emplace_back(oldOffset, oldLength);
  }
}

// ---- free space -------------------------------------------------------------

std::vector<LXContainer::Extent> LXContainer::listExtents() {
  std::vector<Extent> extents;
  graph();
  auto* pos = cast<NSDictionary>(index_->objectForKeyPath(std::string_view("objects.pos")));
  auto* length = cast<NSDictionary>(index_->objectForKeyPath(std::string_view("objects.length")));
  if (!pos || !length) return extents;
  const std::vector<PosEntry> entries = posEntries(pos, length);
  extents.reserve(entries.size());
  for (const PosEntry& e : entries) {
    int64_t offset, n;
    if (e.key && e.length && indexNumber(e.offset, &offset) && indexNumber(e.length, &n))
      extents.push_back({offset, n, idOfText(e.key->view())});
  }
  return extents;
}

void LXContainer::rebuildExtents() { space_.assign(listExtents()); }

NSMutableArray* LXContainer::freeBlocks() {
  NSMutableArray* blocks = NSMutableArray::arrayWithCapacity(static_cast<uint32_t>(space_.extents().size() + 1));
  space_.forEachGap(kOpenEnd, [blocks](int64_t offset, int64_t length) {
    Ref<NSNumber> o = number(offset), l = number(length);
    Ref<NSMutableArray> pair = adopt(NSMutableArray::alloc()->initWithCapacity(2));
    pair->addObject(o);
    pair->addObject(l);
    blocks->addObject(pair);
  });
  return blocks;
}

int64_t LXContainer::firstFit(int64_t length) {
  // Space freed by a change whose journal record is not durable yet still
  // holds what the files on disk name: it is not reused before.
  return space_.firstFit(length, syncedSeq_.load());
}

int32_t LXContainer::freeBlockForLength(int32_t length) {
  const int64_t offset = firstFit(length);
  return offset > INT32_MAX ? -1 : static_cast<int32_t>(offset);
}

// ---- undoing a change that fails ------------------------------------------------

void LXContainer::UndoLog::add(std::function<void()> undo) { undos_.push_back(std::move(undo)); }

void LXContainer::UndoLog::keep() { undos_.clear(); }

LXContainer::UndoLog::~UndoLog() {
  for (auto it = undos_.rbegin(); it != undos_.rend(); ++it) (*it)();
}

// ---- the journal and group commit ---------------------------------------------

void LXContainer::failed(const char* what) {
  // One line per run of failures, with its reason.
  if (!logged_) NSLog("container %s: %s: %s", name_->UTF8String(), what, reason().c_str());
  logged_ = true;
}

void LXContainer::succeeded() { logged_ = false; }

bool LXContainer::growJournal(uint64_t end) {
  // Zeros ahead of the last record, a step at a time: the appends that
  // follow overwrite them, so their flushes leave the file's size alone.
  // The zeros become durable with the next flush. On a disk that is nearly
  // full the step ends where the disk does; the append goes ahead when the
  // reserve still lies beyond it (so that a store never takes the last of
  // the journal's room), and fails cleanly when not.
  const uint64_t target =
      (end + journal::kReserve + journal::kGrowth - 1) / journal::kGrowth * journal::kGrowth;
  static const std::string zeros(journal::kGrowthChunk, '\0');
  for (uint64_t at = journalAllocated_; at < target;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), target - at));
    if (!journal_->writeAt(at, zeros.data(), n)) break;
    at += n;
    journalAllocated_ = at;
  }
  return journalAllocated_ >= end + journal::kReserve;
}

void LXContainer::releaseJournalRoom() {
  // The zeros ahead of the journal's last record, given back to the disk
  // (they are written again by the next append that needs them).
  if (journal_ && journalAllocated_ > journalEnd_ && journal_->truncate(journalEnd_)) journalAllocated_ = journalEnd_;
}

void LXContainer::cutJournal(uint64_t end) {
  if (journal_ && journal_->truncate(end)) journalAllocated_ = end;
}

bool LXContainer::appendJournal(const std::string& bytes, uint64_t* seq, UndoLog& undo) {
  const uint64_t end = journalEnd_ + bytes.size();
  // Whatever part of the record reaches the file before a failure is cut
  // off again.
  undo.add([this, start = journalEnd_] { cutJournal(start); });
  if (!journal_ || (end + journal::kReserve > journalAllocated_ && !growJournal(end)) ||
      !journal_->writeAt(journalEnd_, bytes.data(), bytes.size())) {
    failed("cannot write the journal");
    return false;
  }
  journalEnd_ += bytes.size();
  std::lock_guard<std::mutex> g(commitMutex_);
  *seq = ++appendedSeq_;
  appendedEnd_ = journalEnd_;
  return true;
}

bool LXContainer::commitFlushedAfter(uint64_t seq, uint64_t flush, bool gather) {
  std::unique_lock<std::mutex> g(commitMutex_);
  const std::thread::id self = std::this_thread::get_id();
  waiters_.push_back(self);
  struct Leave {
    std::vector<std::thread::id>& waiters;
    std::thread::id self;
    ~Leave() { waiters.erase(std::find(waiters.begin(), waiters.end(), self)); }
  } leave{waiters_, self};
  // A thread that joins while the next flush is being gathered may be the
  // one it waits for.
  if (gathering_ && waiters_.size() >= gatherFor_) joined_.notify_one();
  for (;;) {
    if (seq <= syncedSeq_ && flushesDone_ >= flush) return true;
    if (seq <= failedUpTo_) return false;
    if (needsRepair_) {
      g.unlock();
      {
        LockGuard guard(lock_);
        repairLocked();
      }
      g.lock();
      continue;
    }
    if (flushing_) {
      committed_.wait(g);
      continue;
    }
    // Lead one flush for everything appended so far.
    flushing_ = true;
    if (gather) gatherLocked(g);
    const uint64_t number = ++flushesStarted_;
    const uint64_t targetSeq = appendedSeq_, targetEnd = appendedEnd_;
    lastFlushWaiters_ = waiters_;
    LXFile* file = journal_.get();
    g.unlock();
    const int64_t sizeBefore = file ? file->size() : -1;
    const auto started = Clock::now();
    const bool ok = file && file->syncData();
    const int error = errno;
    const auto took = Clock::now() - started;
    g.lock();
    flushing_ = false;
    lastFlush_ = took;
    if (ok) {
      syncedSeq_.store(std::max(syncedSeq_.load(), targetSeq));
      syncedEnd_ = std::max(syncedEnd_, targetEnd);
      flushesDone_ = number;
      flushedFile_ = file;
      flushedSize_ = sizeBefore;
    } else {
      needsRepair_ = true;
      errno = error;
    }
    committed_.notify_all();
  }
}

bool LXContainer::commitTogetherWith(uint64_t seq, LXContainer* other, uint64_t otherSeq) {
  uint64_t device = 0;
  {
    std::lock_guard<std::mutex> g(commitMutex_);
    device = journal_ ? journal_->device() : 0;
  }
  uint64_t otherTarget = 0, otherEnd = 0;
  bool handedOver = false;
  {
    std::unique_lock<std::mutex> g(other->commitMutex_);
    if (otherSeq <= other->syncedSeq_) return commit(seq, true);
    LXFile* file = other->journal_.get();
    // A journal that changed its size since its last flush needs its own:
    // the device's cache holds bytes, not the file's size.
    if (device != 0 && file && !other->needsRepair_ && file == other->flushedFile_ && file->device() == device &&
        file->size() == other->flushedSize_) {
      otherTarget = other->appendedSeq_;
      otherEnd = other->appendedEnd_;
      g.unlock();
      handedOver = file->writeOut();
    }
  }
  if (!handedOver) return commit(seq, true) && other->commit(otherSeq, true);
  // A flush of this journal that began before the other's bytes reached the
  // device does not cover them: wait for one that began after.
  uint64_t flush;
  {
    std::lock_guard<std::mutex> g(commitMutex_);
    flush = flushesStarted_ + 1;
  }
  if (!commitFlushedAfter(seq, flush, true)) return false;
  {
    std::lock_guard<std::mutex> g(other->commitMutex_);
    if (!other->needsRepair_) {
      other->syncedSeq_.store(std::max(other->syncedSeq_.load(), otherTarget));
      other->syncedEnd_ = std::max(other->syncedEnd_, otherEnd);
    }
    other->committed_.notify_all();
  }
  return other->commit(otherSeq, true);
}

void LXContainer::gatherLocked(std::unique_lock<std::mutex>& g) {
  // Threads that store side by side alternate between two flushes when
  // each flush starts as soon as the last one ended: those it released
  // are still on their way back when the next begins. So the next flush
  // waits, for at most about as long as a flush takes, until every thread
  // that was in one of the last two flushes waits for it again (or another
  // thread in its place); a thread storing alone never waits.
  std::vector<std::thread::id> recent = lastFlushWaiters_;
  for (std::thread::id t : previousFlushWaiters_)
    if (std::find(recent.begin(), recent.end(), t) == recent.end()) recent.push_back(t);
  previousFlushWaiters_ = lastFlushWaiters_;
  if (waiters_.size() >= recent.size()) return;
  const auto limit = std::clamp<Clock::duration>(lastFlush_, std::chrono::microseconds(50), std::chrono::milliseconds(2));
  const auto deadline = Clock::now() + limit;
  gathering_ = true;
  gatherFor_ = recent.size();
  while (waiters_.size() < recent.size() && !needsRepair_)
    if (joined_.wait_until(g, deadline) == std::cv_status::timeout) break;
  gathering_ = false;
}

void LXContainer::repairLocked() {
  if (!needsRepair_.load()) return;
  uint64_t keep;
  {
    std::lock_guard<std::mutex> g(commitMutex_);
    if (!needsRepair_) return;
    failedUpTo_ = appendedSeq_;
    keep = syncedEnd_;
  }
  failed("cannot flush the journal");
  // What was appended after the last good flush is cut, and the index in
  // memory becomes what the files hold.
  cutJournal(keep);
  journalEnd_ = keep;
  const bool ok = reloadFromFiles();
  std::lock_guard<std::mutex> g(commitMutex_);
  needsRepair_ = false;
  appendedEnd_ = syncedEnd_ = journalEnd_;
  if (!ok) {
    NSLog("container %s: cannot read its files again; it is closed", name_->UTF8String());
    open_ = false;
  }
  committed_.notify_all();
}

bool LXContainer::reloadFromFiles() {
  std::vector<uint8_t> bytes;
  // decodeIndex only raises the identifiers issued.
  if (!fs_->readFile(indexPath_, &bytes) || !decodeIndex(bytes)) return false;
  space_.releaseHeld();
  rebuildExtents();
  Recovery saved = recovery_;
  const bool ok = replayJournal(false, journalEnd_);
  recovery_ = saved;
  return ok;
}

bool LXContainer::countChange() {
  ++changes_;
  lastChange_ = Clock::now();
  lastChangeTicks_.store(lastChange_.time_since_epoch().count());
  dirty_.store(true);
  return changes_ >= kCheckpointChanges || journalEnd_ >= kCheckpointJournalBytes;
}

// ---- checkpoints ----------------------------------------------------------------

bool LXContainer::checkpoint() {
  LockGuard guard(lock_);
  AutoreleasePool pool;
  return open_ && checkpointLocked(false);
}

bool LXContainer::checkpointLocked(bool force) {
  // Everything appended is made durable first, so that the index never
  // holds a change whose store was reported failed.
  uint64_t last;
  bool pending;
  {
    std::lock_guard<std::mutex> g(commitMutex_);
    last = appendedSeq_;
    // Records whose flush failed were taken back already.
    pending = last > syncedSeq_ && last > failedUpTo_;
  }
  if (pending && !commit(last, false)) return false;
  if (!force && changes_ == 0 && journal_) {
    dirty_.store(false);
    return true;
  }
  if (!data_) return false;
  const int64_t live = space_.liveBytes();
  if (size_ > kCompactMinimum && live * 2 < size_ && compactLocked()) return true;
  if (!data_->sync()) {
    failed("cannot flush the data file");
    return false;
  }
  std::string bytes;
  indexWriter_.encode(graph(), &bytes);
  // The new index and the new journal that names it, each under its
  // temporary name and on disk with its name; then the index under its own
  // name, then the journal. Until the journal is renamed, an opening finds
  // the old journal beside the new index and puts the new journal in place.
  const std::string tmp = indexPath_ + ".tmp", journalTmp = journalPath_ + ".tmp";
  const std::string directory = LXFileSystem::directoryOf(indexPath_);
  std::unique_ptr<LXFile> fresh;
  {
    std::unique_ptr<LXFile> f = fs_->open(tmp, LXFileSystem::Mode::Create);
    bool indexOk = f && f->writeAt(0, bytes.data(), bytes.size()) && f->sync();
    if (!indexOk && f && journal_ && journalAllocated_ > journalEnd_) {
      // A full disk: the journal's room ahead of its records makes way.
      releaseJournalRoom();
      indexOk = f->writeAt(0, bytes.data(), bytes.size()) && f->sync();
    }
    f.reset();
    const std::string header = journalHeaderFor(bytes);
    if (indexOk) fresh = fs_->open(journalTmp, LXFileSystem::Mode::Create);
    if (!indexOk || !fresh || !fresh->writeAt(0, header.data(), header.size()) || !fresh->sync() ||
        !fs_->syncDirectory(directory)) {
      failed("cannot write the index");
      fresh.reset();
      fs_->remove(tmp);
      fs_->remove(journalTmp);
      return false;
    }
  }
  if (!fs_->rename(tmp, indexPath_)) {
    failed("cannot rename the index");
    fresh.reset();
    fs_->remove(tmp);
    fs_->remove(journalTmp);
    return false;
  }
  // From here on the new journal is the one: an opening puts it in place
  // when it is still under its temporary name. It is renamed only once the
  // index's rename is on disk, and once free space holds zeros: while the
  // journal in place names the index, every block in free space is one
  // stored after it.
  const bool indexDurable = fs_->syncDirectory(directory);
  const bool erased = indexDurable && eraseFreedLocked();
  const bool renamed = indexDurable && fs_->rename(journalTmp, journalPath_);
  journal_ = std::move(fresh);
  journalEnd_ = journalAllocated_ = journal::kHeaderSize;
  changes_ = 0;
  {
    std::lock_guard<std::mutex> g(commitMutex_);
    appendedEnd_ = syncedEnd_ = journalEnd_;
  }
  if (!renamed) {
    failed("cannot rename the journal");
    return false;
  }
  if (!fs_->syncDirectory(directory)) {
    failed("cannot flush the directory");
    return false;
  }
  dirty_.store(false);
  if (!erased) {
    failed("cannot clear free space in the data file");
    return false;
  }
  succeeded();
  return true;
}

bool LXContainer::eraseFreedLocked() {
  // The parts of the blocks written or freed since the last checkpoint that
  // no live block covers now hold zeros. On failure they are tried again at
  // the next checkpoint.
  if (toErase_.empty()) return true;
  std::sort(toErase_.begin(), toErase_.end());
  bool wrote = false, ok = true;
  std::string zeros;
  for (const auto& [offset, length] : toErase_) {
    int64_t cursor = offset;
    const int64_t end = offset + length;
    const std::vector<Extent>& extents = space_.extents();
    auto it = std::upper_bound(extents.begin(), extents.end(), offset,
                               [](int64_t o, const Extent& e) { return o < e.offset; });
    if (it != extents.begin()) --it;
    for (; it != extents.end() && it->offset < end && cursor < end; ++it) {
      if (it->offset + it->length <= cursor) continue;
      if (it->offset > cursor) {
        zeros.assign(static_cast<size_t>(it->offset - cursor), '\0');
        const bool w = data_->writeAt(static_cast<uint64_t>(cursor), zeros.data(), zeros.size());
        wrote |= w;
        ok &= w;
      }
      cursor = std::max(cursor, it->offset + it->length);
    }
    if (cursor < end) {
      zeros.assign(static_cast<size_t>(end - cursor), '\0');
      const bool w = data_->writeAt(static_cast<uint64_t>(cursor), zeros.data(), zeros.size());
      wrote |= w;
      ok &= w;
    }
  }
  if (wrote && !data_->sync()) ok = false;
  if (ok) toErase_.clear();
  return ok;
}

bool LXContainer::compactLocked() {
  // The live blocks, in offset order, copied one after the other into a new
  // data file; the new index points at them. The new index under
  // ".compact" is the moment the compaction happens: an opening that finds
  // it finishes the renames.
  const std::string dataCompact = dataPath_ + ".compact", indexCompact = indexPath_ + ".compact";
  std::unique_ptr<LXFile> fresh;
  {
    std::unique_ptr<LXFile> f = fs_->open(dataCompact, LXFileSystem::Mode::Create);
    if (!f || f->lockExclusive(dataCompact) != LXFile::Lock::Locked) {
      f.reset();
      fs_->remove(dataCompact);
      return false;
    }
    fresh = std::move(f);
  }
  std::vector<std::pair<int32_t, int64_t>> moved;  // identifier, new offset
  int64_t at = 0;
  std::string buffer;
  for (const Extent& e : space_.extents()) {
    buffer.resize(static_cast<size_t>(e.length));
    if (!data_->readAt(static_cast<uint64_t>(e.offset), buffer.data(), buffer.size()) ||
        !fresh->writeAt(static_cast<uint64_t>(at), buffer.data(), buffer.size())) {
      fresh.reset();
      fs_->remove(dataCompact);
      return false;
    }
    moved.emplace_back(e.id, at);
    at += e.length;
  }
  if (!fresh->sync()) {
    fresh.reset();
    fs_->remove(dataCompact);
    return false;
  }
  // The new index: new offsets and used length.
  std::vector<std::pair<int32_t, int64_t>> before;
  for (const Extent& e : space_.extents()) before.emplace_back(e.id, e.offset);
  const int32_t oldSize = size_;
  for (const auto& [id, offset] : moved) setIndex(number(offset), "objects.pos." + idText(id));
  size_ = static_cast<int32_t>(at);
  setIndex(number(size_), std::string_view("meta.filesize"));
  std::string bytes;
  indexWriter_.encode(graph(), &bytes);
  if (fs_->replaceFile(indexCompact, bytes.data(), bytes.size()) == LXFileSystem::Replace::Failed) {
    for (const auto& [id, offset] : before) setIndex(number(offset), "objects.pos." + idText(id));
    size_ = oldSize;
    setIndex(number(size_), std::string_view("meta.filesize"));
    fresh.reset();
    fs_->remove(dataCompact);
    return false;
  }
  // Done: from here on the new files are the container's.
  startJournal(bytes);
  fs_->rename(dataCompact, dataPath_);
  fs_->rename(indexCompact, indexPath_);
  fs_->syncDirectory(LXFileSystem::directoryOf(indexPath_));
  data_ = std::move(fresh);
  rebuildExtents();
  space_.releaseHeld();
  toErase_.clear();
  changes_ = 0;
  dirty_.store(false);
  NSLog("container %s: compacted the data file from %d to %lld bytes", name_->UTF8String(), oldSize,
        static_cast<long long>(at));
  return true;
}

bool LXContainer::close() {
  bool ok = true;
  {
    LockGuard guard(lock_);
    if (open_) {
      AutoreleasePool pool;
      ok = checkpointLocked(false);
      open_ = false;
    }
    dropFilesLocked();
  }
  unregister();
  return ok;
}

void LXContainer::dropFilesLocked() {
  // No flush may still use the journal.
  {
    std::unique_lock<std::mutex> g(commitMutex_);
    committed_.wait(g, [this] { return !flushing_; });
  }
  data_.reset();
  journal_.reset();
}

void LXContainer::unregister() {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  if (registryKey_.empty()) return;
  auto it = r.open.find(registryKey_);
  if (it != r.open.end() && it->second == this) r.open.erase(it);
  registryKey_.clear();
  r.changed.notify_all();
}

bool LXContainer::ownsItsFiles() {
  LockGuard guard(lock_);
  return open_ && data_ && data_->isNamedBy(dataPath_);
}

void LXContainer::abandon() {
  {
    LockGuard guard(lock_);
    if (open_) NSLog("container %s: its files were replaced; it is closed", name_->UTF8String());
    open_ = false;
    dropFilesLocked();
  }
  unregister();
}

bool LXContainer::isOpen() {
  LockGuard guard(lock_);
  return open_;
}

LXContainer::Recovery LXContainer::recovery() {
  LockGuard guard(lock_);
  return recovery_;
}

void LXContainer::closeAll() {
  std::vector<LXContainer*> all;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    for (auto& [key, c] : r.open)
      if (c->retainIfAlive()) all.push_back(c);
  }
  for (LXContainer* c : all) {
    c->close();
    c->release();
  }
}

void LXContainer::checkpointer() {
  // Checkpoints the containers that had changes and none for a second.
  Registry& r = registry();
  std::unique_lock<std::mutex> g(r.mutex);
  for (;;) {
    r.changed.wait_for(g, kQuiet / 4);
    std::vector<LXContainer*> due;
    const int64_t now = Clock::now().time_since_epoch().count();
    for (auto& [key, c] : r.open)
      if (c->dirty_.load() && now - c->lastChangeTicks_.load() >= Clock::duration(kQuiet).count() && c->retainIfAlive())
        due.push_back(c);
    g.unlock();
    for (LXContainer* c : due) {
      {
        LockGuard guard(c->lock_);
        if (c->open_ && c->changes_ > 0 && Clock::now() - c->lastChange_ >= kQuiet) {
          AutoreleasePool pool;
          c->checkpointLocked(false);
        }
      }
      c->release();
    }
    g.lock();
  }
}

// ---- records ----------------------------------------------------------------

// A store: the identifier, the block, the journal record that carries it,
// then the index in memory; durable once the journal's flush is. A failure
// before the journal record holds undoes what the earlier steps left.
int32_t LXContainer::store_type(LXManagedObject* record, NSString* type) {
  if (!record) return -1;
  int32_t identifier;
  uint64_t seq = 0;
  bool due = false;
  if (!open_ || !issueIdentifier(record, type, &identifier)) return -1;
  // The archive, the costly part of a store, is made outside the lock, so
  // that threads storing at once archive side by side. (The record is the
  // caller's: it must not change while it is stored.)
  AutoreleasePool pool;
  Ref<NSMutableData> bytes = archiveOf(record, true);  // scrambled
  {
    LockGuard guard(lock_);
    if (!open_) return -1;
    repairLocked();
    UndoLog undo;
    int64_t offset;
    if (!writeBlock(bytes, &offset, undo)) return -1;
    Ref<NSString> entering = typeEntering(identifier, record);
    if (!journalStore(identifier, offset, entering, bytes, &seq, undo)) return -1;
    undo.keep();
    applyStore(identifier, maxId_.load(), offset, bytes->length(), entering, seq);
    due = countChange();
  }
  return commitChange(seq, due) ? identifier : -1;
}

// A remove: the journal record, then the index in memory; durable once the
// journal's flush is.
bool LXContainer::remove(LXManagedObject* record) {
  if (!record) return false;
  uint64_t seq = 0;
  bool due = false;
  {
    LockGuard guard(lock_);
    AutoreleasePool pool;
    if (!open_) return false;
    repairLocked();
    auto* n = cast<NSNumber>(record->uniqueId());
    if (!n || n->intValue() <= 0) return false;
    const int32_t identifier = n->intValue();
    if (!holds(identifier)) return true;  // nothing to forget
    auto* type = cast<NSString>(record->objectForKeyPath(std::string_view("__meta.type")));
    UndoLog undo;
    if (!journalRemove(identifier, type, &seq, undo)) return false;
    undo.keep();
    applyRemove(identifier, type, seq);
    due = countChange();
  }
  return commitChange(seq, due);
}

void LXContainer::raiseMaxId(int32_t id) {
  int32_t current = maxId_.load();
  while (id > current && !maxId_.compare_exchange_weak(current, id)) {
  }
}

bool LXContainer::issueIdentifier(LXManagedObject* record, NSString* type, int32_t* identifier) {
  NSObject* given = record->uniqueId();
  if (!given) {
    int32_t current = maxId_.load();
    do {
      if (current == INT32_MAX) return false;
    } while (!maxId_.compare_exchange_weak(current, current + 1));
    *identifier = current + 1;
    record->setObject_forKeyPath(number(*identifier), std::string_view("__meta.id"));
    if (type) record->setObject_forKeyPath(type, std::string_view("__meta.type"));
    return true;
  }
  auto* n = cast<NSNumber>(given);
  if (!n || n->intValue() <= 0) return false;
  *identifier = n->intValue();
  // A record that arrives with an identifier this container never issued
  // (one stored elsewhere) must not have it issued again later.
  raiseMaxId(*identifier);
  return true;
}

bool LXContainer::writeBlock(NSData* bytes, int64_t* offset, UndoLog& undo) {
  // First fit; the record's previous block still counts as used.
  const int64_t length = bytes->length();
  const int64_t at = firstFit(length);
  if (length == 0 || at + length > INT32_MAX) return false;
  // Bytes that reached a block no record owns are cleared at once (so that
  // a block of a failed store is never taken for one whose journal record
  // was lost), and again at the next checkpoint should that fail.
  undo.add([this, at, length] {
    const std::string zeros(static_cast<size_t>(length), '\0');
    data_->writeAt(static_cast<uint64_t>(at), zeros.data(), zeros.size());
    toErase_.emplace_back(at, length);
  });
  // In place: made durable by the journal record that carries the block,
  // and by the next checkpoint.
  bool wrote = data_->writeAt(static_cast<uint64_t>(at), bytes->constBytes(), static_cast<size_t>(length));
  if (!wrote && journalAllocated_ > journalEnd_ + journal::kReserve) {
    // A full disk: the journal's room past its reserve makes way.
    if (journal_->truncate(journalEnd_ + journal::kReserve)) journalAllocated_ = journalEnd_ + journal::kReserve;
    wrote = data_->writeAt(static_cast<uint64_t>(at), bytes->constBytes(), static_cast<size_t>(length));
  }
  if (!wrote) {
    failed("cannot write a block");
    return false;
  }
  *offset = at;
  return true;
}

Ref<NSString> LXContainer::typeEntering(int32_t identifier, LXManagedObject* record) {
  auto* recordType = cast<NSString>(record->objectForKeyPath(std::string_view("__meta.type")));
  Ref<NSString> entering;
  if (recordType && !holds(identifier)) entering = recordType;
  return entering;
}

bool LXContainer::journalStore(int32_t identifier, int64_t offset, NSString* entering, NSData* bytes, uint64_t* seq,
                               UndoLog& undo) {
  std::string entry;
  journal::encodeStore(identifier, maxId_.load(), offset, entering ? entering->view() : std::string_view(),
                       bytes->constBytes(), static_cast<uint32_t>(bytes->length()), &entry);
  return appendJournal(entry, seq, undo);
}

bool LXContainer::journalRemove(int32_t identifier, NSString* type, uint64_t* seq, UndoLog& undo) {
  std::string entry;
  journal::encodeRemove(identifier, maxId_.load(), type ? type->view() : std::string_view(), &entry);
  return appendJournal(entry, seq, undo);
}

namespace {

// The groups open on this thread, innermost last: the container and the
// last journal record the group's changes appended.
struct OpenGroup {
  LXContainer* container;
  uint64_t seq;
};
thread_local std::vector<OpenGroup> tOpenGroups;

OpenGroup* openGroupOf(LXContainer* container) {
  for (OpenGroup& g : tOpenGroups)
    if (g.container == container) return &g;
  return nullptr;
}

}  // namespace

bool LXContainer::commitChange(uint64_t seq, bool checkpointDue) {
  // The change was counted when it was appended; the container's lock is
  // taken again only for a checkpoint that fell due.
  if (OpenGroup* group = openGroupOf(this)) {
    group->seq = std::max(group->seq, seq);  // in a group: its finish() flushes
  } else if (!commit(seq, true)) {
    return false;
  }
  succeeded();
  if (checkpointDue) {
    LockGuard guard(lock_);
    if (open_) checkpointLocked(false);
  }
  return true;
}

LXContainer::GroupCommit::GroupCommit(LXContainer* container) : container_(retainRef(container)) {
  if (!container_) return;
  joined_ = openGroupOf(container_) != nullptr;
  if (!joined_) tOpenGroups.push_back({container_.get(), 0});
}

uint64_t LXContainer::GroupCommit::leave() {
  if (joined_) return 0;
  uint64_t last = 0;
  for (auto g = tOpenGroups.end(); g != tOpenGroups.begin();) {
    --g;
    if (g->container != container_.get()) continue;
    last = g->seq;
    tOpenGroups.erase(g);
    break;
  }
  return last;
}

bool LXContainer::GroupCommit::finish() {
  if (!container_) return true;
  const uint64_t last = leave();
  Ref<LXContainer> container = std::move(container_);
  return last == 0 || container->commit(last, true);
}

void LXContainer::GroupCommit::endUnflushed() {
  if (!container_) return;
  leave();
  container_ = nullptr;
}

bool LXContainer::GroupCommit::finishTogether(GroupCommit& a, GroupCommit& b) {
  const Ref<LXContainer> first = a.container_, second = b.container_;
  const uint64_t firstSeq = first ? a.leave() : 0, secondSeq = second ? b.leave() : 0;
  a.container_ = nullptr;
  b.container_ = nullptr;
  if (firstSeq == 0) return secondSeq == 0 || second->commit(secondSeq, true);
  if (secondSeq == 0 || first == second) return first->commit(std::max(firstSeq, secondSeq), true);
  return first->commitTogetherWith(firstSeq, second, secondSeq);
}

LXManagedObject* LXContainer::objectWithId(int32_t identifier) {
  LockGuard guard(lock_);
  if (!data_ || (!index_ && !flat_)) return nullptr;
  int64_t offset, length;
  if (flat_) {
    const LXFlatIndex::Extent* e = flat_->find(identifier);
    if (!e) return nullptr;
    offset = e->offset;
    length = e->length;
  } else {
    // "objects.pos.<id>" and "objects.length.<id>", walked by hand: this is
    // the path of every read.
    auto* objects = cast<NSDictionary>(index_->NSDictionary::objectForKey("objects"_ns));
    auto* pos = objects ? cast<NSDictionary>(objects->objectForKey("pos"_ns)) : nullptr;
    auto* lengths = objects ? cast<NSDictionary>(objects->objectForKey("length"_ns)) : nullptr;
    if (!pos || !lengths) return nullptr;
    Ref<NSString> id = text(idText(identifier));
    if (!indexNumber(pos->objectForKey(id), &offset) || !indexNumber(lengths->objectForKey(id), &length))
      return nullptr;
  }
  if (offset < 0 || length <= 0) return nullptr;
  // The index is outside input too: never allocate for a block the data
  // file cannot hold.
  const int64_t fileSize = data_->size();
  if (fileSize < 0 || offset + length > fileSize) return nullptr;
  Ref<NSMutableData> bytes;
  {
    std::vector<uint8_t> buffer(static_cast<size_t>(length));
    if (!data_->readAt(static_cast<uint64_t>(offset), buffer.data(), buffer.size())) return nullptr;
    bytes = adopt(NSMutableData::alloc()->initWithBytes_length(buffer.data(), static_cast<uint32_t>(length)));
  }
  bytes->decryptWithKey(scrambleKey());
  return cast<LXManagedObject>(NSUnarchiver::unarchiveObjectWithData(bytes));
}

namespace {

// Identifier texts as the index holds them.
template <class Ids, class Id>
NSMutableArray* idTexts(const Ids& ids, Id id) {
  NSMutableArray* texts = NSMutableArray::arrayWithCapacity(static_cast<uint32_t>(ids.size()));
  for (const auto& i : ids) {
    Ref<NSString> t = text(idText(id(i)));
    texts->addObject(t);
  }
  return texts;
}

}  // namespace

NSMutableArray* LXContainer::allIds(bool locked) {
  LockGuard guard(locked ? lock_.get() : nullptr);
  if (flat_) return idTexts(flat_->extents(), [](const Extent& e) { return e.id; });
  auto* pos = cast<NSDictionary>(index_->objectForKeyPath(std::string_view("objects.pos")));
  return pos ? pos->allKeys() : NSMutableArray::array();
}

NSMutableArray* LXContainer::allIdsForType_locked(NSString* type, bool locked) {
  if (!type) return NSMutableArray::array();
  LockGuard guard(locked ? lock_.get() : nullptr);
  if (flat_) {
    const std::vector<int32_t>* ids = flat_->idsOfType(type->view());
    return ids ? idTexts(*ids, [](int32_t id) { return id; }) : NSMutableArray::array();
  }
  auto* set = cast<NSSet>(index_->objectForKeyPath(typePath(type->view())));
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
  {
    LockGuard guard(mappingLock_);
    mapping_[object] = retainRef(record);
  }
  object->setReleaseCallbackWithTarget_action(this, "releaseCallback:");
  return object;
}

Ref<LXManagedObject> LXContainer::mappedRecordLocked(NSObject* object) {
  auto it = mapping_.find(object);
  return it == mapping_.end() ? Ref<LXManagedObject>() : it->second;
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
  return autoreleased(object);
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
  Ref<LXManagedObject> record;
  bool fresh = false;
  {
    LockGuard guard(mappingLock_);
    record = mappedRecordLocked(object);
    if (!record) {
      record = adopt(LXManagedObject::alloc()->init());
      mapping_[object] = record;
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
  Ref<LXManagedObject> record;
  {
    LockGuard guard(mappingLock_);
    record = mappedRecordLocked(object);
    if (!record) return false;
    mapping_.erase(object);
  }
  if (remove(record)) return true;
  // Not removed (the journal could not be written): the object stays
  // mapped, so that deleting it can be tried again.
  LockGuard guard(mappingLock_);
  mapping_[object] = record;
  return false;
}

bool LXContainer::maps(NSObject* object) {
  if (!object) return false;
  LockGuard guard(mappingLock_);
  return mapping_.count(object) != 0;
}

void LXContainer::releaseCallback(NSObject* object) {
  Ref<LXManagedObject> record;  // dropped after the lock is given back
  LockGuard guard(mappingLock_);
  auto it = mapping_.find(object);
  if (it == mapping_.end()) return;
  record = std::move(it->second);
  mapping_.erase(it);
}

uint32_t LXContainer::mappingSize() {
  LockGuard guard(mappingLock_);
  return static_cast<uint32_t>(mapping_.size());
}

}  // namespace oak
