// The recovery part of opening a container: a pending compaction finished
// or dropped, the index read and checked against the data file, the
// journal replayed, and an index that is missing or cannot be decoded
// rebuilt from the blocks of the data file. The contract is in
// LXContainerRecovery.h.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSLog.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "persistence/LXContainer.h"
#include "persistence/LXContainerRecovery.h"
#include "persistence/LXIndexValues.h"
#include "persistence/LXJournal.h"
#include "persistence/LXJournalReader.h"
#include "persistence/NSUnarchiver.h"

namespace oak {

using namespace index_values;

namespace {

// Dropped index entries named one by one in the log; the rest are counted.
constexpr int kNamedDrops = 10;

}  // namespace

const std::string& LXBlockSignature() {
  static const std::string signature = [] {
    std::string plain("\x10\0\0\0LXManagedObject\0", 20);
    Ref<NSMutableData> d = adopt(NSMutableData::alloc()->initWithBytes_length(plain.data(), 20));
    d->encryptWithKey(LXContainer::scrambleKey());
    return std::string(reinterpret_cast<const char*>(d->constBytes()), 20);
  }();
  return signature;
}

std::vector<LXFoundBlock> LXFindBlocks(const std::string& bytes, int64_t base) {
  // Every block is a scrambled archive of a managed object that carries its
  // identifier and type; blocks are found by their first bytes.
  std::vector<LXFoundBlock> found;
  const std::string& signature = LXBlockSignature();
  std::vector<size_t> candidates;
  for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1))
    candidates.push_back(at);
  size_t next = 0;
  int64_t cursor = 0;
  Ref<NSString> key = retainRef(LXContainer::scrambleKey());
  while (next < candidates.size()) {
    const size_t at = candidates[next];
    if (static_cast<int64_t>(at) < cursor) {
      ++next;
      continue;
    }
    // Try the bytes up to each later candidate in turn (a record may hold
    // the signature), then up to the end.
    for (size_t upto = next + 1; upto <= candidates.size(); ++upto) {
      const size_t stop = upto < candidates.size() ? candidates[upto] : bytes.size();
      AutoreleasePool pool;
      Ref<NSMutableData> block =
          adopt(NSMutableData::alloc()->initWithBytes_length(bytes.data() + at, static_cast<uint32_t>(stop - at)));
      block->decryptWithKey(key);
      Ref<NSUnarchiver> reader = adopt(NSUnarchiver::alloc()->initForReadingWithData(block));
      auto* record = cast<LXManagedObject>(reader->decodeObject());
      auto* n = record ? cast<NSNumber>(record->uniqueId()) : nullptr;
      if (!n || n->intValue() <= 0) {
        if (upto - next > 8) break;  // not a block
        continue;
      }
      LXFoundBlock b;
      b.offset = base + static_cast<int64_t>(at);
      b.length = reader->position();
      b.id = n->intValue();
      if (auto* type = cast<NSString>(record->objectForKeyPath(std::string_view("__meta.type")))) b.type = type->view();
      cursor = static_cast<int64_t>(at) + b.length;
      found.push_back(std::move(b));
      break;
    }
    ++next;
  }
  return found;
}

void LXContainer::rollPendingCompaction(bool* journalFolded) {
  // A compaction whose new index is in place (under ".compact") is
  // finished; one that had not got that far is forgotten.
  const std::string dataCompact = dataPath_ + ".compact", indexCompact = indexPath_ + ".compact";
  if (fs_->exists(indexCompact)) {
    if (fs_->exists(dataCompact)) fs_->rename(dataCompact, dataPath_);
    fs_->rename(indexCompact, indexPath_);
    fs_->syncDirectory(LXFileSystem::directoryOf(indexPath_));
    *journalFolded = true;
  } else if (fs_->exists(dataCompact)) {
    fs_->remove(dataCompact);
  }
}

void LXContainer::emptyIndex() {
  flat_.reset();
  index_ = adopt(LXManagedObject::alloc()->init());
  index_->setObject_forKeyPath(number(0), std::string_view("meta.filesize"));
  index_->setObject_forKeyPath(number(0), std::string_view("meta.maxid"));
  size_ = 0;
  space_.clear();
}

bool LXContainer::decodeIndex(const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX) return false;
  AutoreleasePool pool;
  auto* index = cast<LXManagedObject>(
      NSUnarchiver::unarchiveObjectWithBytes_length(bytes.data(), static_cast<uint32_t>(bytes.size())));
  if (!index) return false;
  int64_t filesize, maxid;
  if (!wholeNumber(index->objectForKeyPath(std::string_view("meta.filesize")), &filesize) ||
      !wholeNumber(index->objectForKeyPath(std::string_view("meta.maxid")), &maxid) || filesize < 0 || maxid < 0)
    return false;
  flat_.reset();
  index_ = index;
  size_ = static_cast<int32_t>(filesize);
  // Identifiers handed out since the file was written stay used.
  raiseMaxId(static_cast<int32_t>(maxid));
  return true;
}

bool LXContainer::takeFlatIndex(const std::vector<uint8_t>& bytes, int64_t dataSize) {
  std::unique_ptr<LXFlatIndex> flat = LXFlatIndex::read(bytes, dataSize);
  if (!flat) return false;
  // What the checks of opening would find: nothing to drop or raise.
  index_ = nullptr;
  size_ = static_cast<int32_t>(flat->filesize());
  raiseMaxId(static_cast<int32_t>(flat->maxId()));
  space_.assign(flat->extents());
  flat_ = std::move(flat);
  return true;
}

bool LXContainer::openFiles() {
  recovery_ = Recovery{};
  bool journalFolded = false;
  rollPendingCompaction(&journalFolded);
  const bool haveIndex = fs_->exists(indexPath_), haveData = fs_->exists(dataPath_),
             haveJournal = fs_->exists(journalPath_);
  if (!haveIndex && !haveData && !haveJournal) return create();
  if (!haveData) {
    if (haveIndex) {
      NSLog("container %s: the data file %s is missing", name_->UTF8String(), dataPath_.c_str());
      return false;
    }
    std::unique_ptr<LXFile> data = fs_->open(dataPath_, LXFileSystem::Mode::Create);
    if (!data || !data->sync()) return false;
  }
  if (!lockData(&data_, dataPath_)) return false;
  const int64_t dataSize = data_->size();
  if (dataSize < 0) return false;

  // The journal names the index it follows.
  journal::Header header;
  bool journalOk = false;
  if (haveJournal) {
    journal_ = fs_->open(journalPath_, LXFileSystem::Mode::Update);
    uint8_t bytes[journal::kHeaderSize];
    bool corrected = false;
    journalOk = journal_ && journal_->size() >= static_cast<int64_t>(journal::kHeaderSize) &&
                journal_->readAt(0, bytes, sizeof bytes) &&
                journal::decodeHeaderCorrecting(bytes, sizeof bytes, &header, &corrected);
    if (corrected) {
      NSLog("container %s: the journal's header had a damaged byte; it was put right", name_->UTF8String());
      ++recovery_.corrected;
    }
    if (!journalOk) {
      NSLog("container %s: the journal %s has no valid header; its records are left out", name_->UTF8String(),
            journalPath_.c_str());
      if (journal_ && journal_->size() > static_cast<int64_t>(journal::kHeaderSize)) ++recovery_.lost;
      journal_.reset();
    }
    if (journalFolded) {
      journal_.reset();
      journalOk = false;  // everything it held is in the compacted index
    }
  }

  std::vector<uint8_t> indexBytes;
  const bool readIndex = haveIndex && fs_->readFile(indexPath_, &indexBytes);
  auto matches = [&](const std::vector<uint8_t>& b) {
    return b.size() == header.indexLength && journal::checksum64(b.data(), b.size()) == header.indexChecksum;
  };
  bool trusted = !journalOk;
  // Whether the free space of the data file holds zeros only: true while
  // the journal in place names the index (a checkpoint clears free space
  // before it puts its journal in place).
  bool freeSpaceClear = journalOk;
  const std::string tmp = indexPath_ + ".tmp", journalTmp = journalPath_ + ".tmp";
  if (journalOk) {
    trusted = readIndex && matches(indexBytes);
    if (!trusted && readIndex && fs_->exists(journalTmp)) {
      // A checkpoint ended between renaming its index and renaming its
      // journal: the new journal goes in place (free space may still hold
      // what the checkpoint was about to clear).
      std::unique_ptr<LXFile> newer = fs_->open(journalTmp, LXFileSystem::Mode::Update);
      uint8_t bytes[journal::kHeaderSize];
      journal::Header h;
      if (newer && newer->readAt(0, bytes, sizeof bytes) && journal::decodeHeader(bytes, sizeof bytes, &h) &&
          h.indexLength == indexBytes.size() &&
          h.indexChecksum == journal::checksum64(indexBytes.data(), indexBytes.size()) &&
          fs_->rename(journalTmp, journalPath_)) {
        fs_->syncDirectory(LXFileSystem::directoryOf(journalPath_));
        journal_ = std::move(newer);
        header = h;
        trusted = true;
        freeSpaceClear = false;
      }
    }
    if (!trusted) {
      NSLog("container %s: the index %s does not match its journal", name_->UTF8String(), indexPath_.c_str());
      freeSpaceClear = false;
    }
  }
  if (fs_->exists(tmp)) fs_->remove(tmp);
  if (fs_->exists(journalTmp)) fs_->remove(journalTmp);

  // An index in the container's own shape that the checks would leave as
  // it is is taken as flat tables; any other is decoded and checked.
  const bool flat = trusted && readIndex && takeFlatIndex(indexBytes, dataSize);
  const bool decoded = flat || (trusted && readIndex && decodeIndex(indexBytes));
  if (!decoded && readIndex && trusted)
    NSLog("container %s: the index %s cannot be read", name_->UTF8String(), indexPath_.c_str());
  if (decoded) {
    // Without a journal the index is taken as it stands: its free space
    // may hold anything (old blocks of records stored again or removed).
    if (!flat) checkIndex(dataSize);
  } else if (!haveIndex && dataSize == 0) {
    emptyIndex();
  } else {
    emptyIndex();
    scanDataFile();
    recovery_.scanned = true;
    freeSpaceClear = false;
  }

  std::vector<Extent> named;  // every block the index or the journal named
  std::vector<int32_t> mentionedAfterLoss;
  if (freeSpaceClear) named = space_.extents();
  if (journalOk) {
    if (!replayJournal(true, UINT64_MAX, &named, &mentionedAfterLoss)) return false;
  } else {
    journal_.reset();
  }
  if (freeSpaceClear && dataSize > 0) {
    // Where the journal lost records, a block an entry names may have been
    // reused by a later store: such entries go before blocks are taken.
    if (recovery_.lost > 0 || takeUnnamed_) dropEntriesNotHoldingTheirRecord();
    takeUnnamedBlocks(named, mentionedAfterLoss);
    if (recovery_.unnamed > 0 && recovery_.lost == 0 && !takeUnnamed_) dropEntriesNotHoldingTheirRecord();
  }
  if (!freeSpaceClear) eraseAllFreeSpace();

  const bool damaged = recovery_.lost > 0 || recovery_.corrected > 0 || recovery_.unnamed > 0;
  if (recovery_.scanned || recovery_.dropped > 0 || damaged)
    NSLog("container %s: recovered %d records from the data file, %d from the journal; dropped %d index entries; "
          "%d damaged journal records put right, %d damaged stretches of the journal lost",
          name_->UTF8String(), recovery_.found, recovery_.replayed, recovery_.dropped, recovery_.corrected,
          recovery_.lost);
  if (recovery_.scanned || recovery_.dropped > 0 || damaged || !journalOk || journalFolded) {
    // The files are brought in step: a new index and journal, or (for an
    // index that was fine and a journal that holds nothing) a journal that
    // names it.
    if (recovery_.scanned || recovery_.dropped > 0 || damaged || recovery_.replayed > 0 || !readIndex ||
        !toErase_.empty())
      return checkpointLocked(true);
    return startJournal(std::string(indexBytes.begin(), indexBytes.end()));
  }
  return true;
}

void LXContainer::eraseAllFreeSpace() {
  // Free space that may hold old blocks is cleared at the next checkpoint,
  // so that from then on every block found in it is one stored after that
  // checkpoint.
  const int64_t end = data_->size();
  space_.forEachGap(end, [&](int64_t offset, int64_t length) {
    const int64_t stop = std::min(offset + length, end);
    if (stop > offset) toErase_.emplace_back(offset, stop - offset);
  });
}

void LXContainer::dropEntriesNotHoldingTheirRecord() {
  // Every entry's block is read; one that is not the record it is named for
  // (its space was reused after a removal the journal lost) goes, from the
  // type sets too.
  std::vector<Extent> wrong;
  for (const Extent& e : space_.extents()) {
    AutoreleasePool pool;
    LXManagedObject* r = objectWithId(e.id);
    auto* n = r ? cast<NSNumber>(r->uniqueId()) : nullptr;
    if (!n || n->intValue() != e.id) wrong.push_back(e);
  }
  if (wrong.empty()) return;
  auto* types = cast<NSDictionary>(graph()->objectForKeyPath(std::string_view("types")));
  for (const Extent& e : wrong) {
    AutoreleasePool pool;
    NSLog("container %s: dropped index entry %d: its block holds another record", name_->UTF8String(), e.id);
    Ref<NSString> id = text(idText(e.id));
    if (types) {
      LXArchiveCache::forEachPair(types, [&](NSObject*, NSObject* v) {
        auto* set = cast<NSMutableSet>(v);
        if (set && set->member(id)) {
          set->removeObject(id);
          indexWriter_.touched(set->dictionary(), id);
        }
      });
    }
    setIndex(nullptr, "objects.pos." + idText(e.id));
    setIndex(nullptr, "objects.length." + idText(e.id));
    space_.remove(e.offset, e.length);
    ++recovery_.dropped;
  }
}

void LXContainer::takeUnnamedBlocks(const std::vector<Extent>& named, const std::vector<int32_t>& mentionedAfterLoss) {
  // After the replay, a block in free space that neither the index nor any
  // journal record named was written after the index (free space held
  // zeros when the journal was started) by a change the journal no longer
  // holds: a store that did not finish (or failed), or journal records
  // lost. Only when the journal shows that it lost records (or a repair
  // asks for it) are such blocks taken: each is the record's newest block
  // unless a record the journal still holds after the loss names that
  // record (where two such blocks hold one record, the later one in the
  // file is taken). The others are left out, and cleared with the rest of
  // free space; their identifiers are never issued again.
  const bool take = takeUnnamed_ || recovery_.lost > 0;
  const int64_t end = data_->size();
  std::vector<std::pair<int64_t, int64_t>> gaps;
  space_.forEachGap(end, [&](int64_t offset, int64_t length) {
    const int64_t stop = std::min(offset + length, end);
    if (stop > offset) gaps.emplace_back(offset, stop - offset);
  });
  auto isNamed = [&](const LXFoundBlock& b) {
    for (const Extent& e : named)
      if (e.offset == b.offset && e.length == b.length && e.id == b.id) return true;
    return false;
  };
  std::vector<LXFoundBlock> unnamed;
  for (const auto& [offset, length] : gaps) {
    std::string bytes(static_cast<size_t>(length), '\0');
    if (!data_->readAt(static_cast<uint64_t>(offset), bytes.data(), bytes.size())) continue;
    if (journal::allZero(bytes.data(), bytes.size())) continue;
    for (LXFoundBlock& b : LXFindBlocks(bytes, offset))
      if (!isNamed(b)) unnamed.push_back(std::move(b));
  }
  for (const LXFoundBlock& b : unnamed) {
    AutoreleasePool pool;
    ++recovery_.unnamed;
    const bool superseded =
        std::find(mentionedAfterLoss.begin(), mentionedAfterLoss.end(), b.id) != mentionedAfterLoss.end();
    if (take && !superseded) {
      NSLog("container %s: record %d found in the data file at %lld, its journal record lost; it is taken",
            name_->UTF8String(), b.id, static_cast<long long>(b.offset));
      Ref<NSString> type = b.type.empty() ? Ref<NSString>() : text(b.type);
      // A record the index holds keeps its type; one it does not enters it.
      const bool known = holds(b.id);
      applyStore(b.id, b.id, b.offset, b.length, known ? Ref<NSString>() : type, 0);
      ++recovery_.found;
    } else {
      NSLog("container %s: a block of record %d at %lld that neither the index nor the journal names is left out",
            name_->UTF8String(), b.id, static_cast<long long>(b.offset));
      raiseMaxId(b.id);  // its identifier is never issued again
    }
  }
  if (recovery_.unnamed > 0) eraseAllFreeSpace();
}

void LXContainer::checkIndex(int64_t dataSize) {
  // One walk over the positions (with their lengths taken in step) finds
  // the entries to drop; the extents of the others, in the index's order,
  // become the free-space map.
  int dropped = 0;
  auto drop = [&](const std::string& id, const char* why) {
    if (dropped < kNamedDrops) NSLog("container %s: dropped index entry %s: %s", name_->UTF8String(), id.c_str(), why);
    ++dropped;
    setIndex(nullptr, "objects.pos." + id);
    setIndex(nullptr, "objects.length." + id);
  };
  auto* pos = cast<NSDictionary>(index_->objectForKeyPath(std::string_view("objects.pos")));
  auto* lengths = cast<NSDictionary>(index_->objectForKeyPath(std::string_view("objects.length")));
  const std::vector<PosEntry> pairs = posEntries(pos, lengths);
  struct Entry {
    int64_t offset, length;
    int32_t id;
    size_t pair;  // its place among the pairs of objects.pos
  };
  std::vector<Entry> entries;
  entries.reserve(pairs.size());
  std::vector<std::string> bad;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const PosEntry& p = pairs[i];
    if (!p.key) continue;
    int64_t offset, length;
    const int32_t n = idOfText(p.key->view());
    if (n <= 0 || !indexNumber(p.offset, &offset) || !indexNumber(p.length, &length) || offset < 0 || length <= 0) {
      bad.emplace_back(p.key->view());
      continue;
    }
    if (offset + length > dataSize) {
      bad.push_back(std::string(p.key->view()) + " (outside the data file)");
      continue;
    }
    entries.push_back({offset, length, n, i});
  }
  for (const std::string& b : bad)
    drop(b.substr(0, b.find(' ')),
         b.find(' ') == std::string::npos ? "not a valid entry" : "its block lies outside the data file");
  // Lengths without a position.
  if (lengths) {
    size_t paired = 0;
    for (const PosEntry& p : pairs) paired += p.length != nullptr;
    if (paired != lengths->count()) {
      std::unordered_set<std::string_view> named;
      for (const PosEntry& p : pairs)
        if (p.key) named.insert(p.key->view());
      std::vector<std::string> orphans;
      LXArchiveCache::forEachPair(lengths, [&](NSObject* k, NSObject*) {
        NSString* key = indexText(k);
        if (key && !named.count(key->view())) orphans.emplace_back(key->view());
      });
      for (const std::string& id : orphans) setIndex(nullptr, "objects.length." + id);
    }
  }
  // Overlapping blocks: each is checked against the data file; those whose
  // block is not the record they name go.
  std::vector<Entry> byOffset = entries;
  std::sort(byOffset.begin(), byOffset.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
  std::vector<bool> overlaps(byOffset.size(), false);
  int64_t end = 0;
  size_t endOwner = 0;
  for (size_t i = 0; i < byOffset.size(); ++i) {
    if (byOffset[i].offset < end) {
      overlaps[i] = true;
      overlaps[endOwner] = true;
    }
    if (byOffset[i].offset + byOffset[i].length > end) {
      end = byOffset[i].offset + byOffset[i].length;
      endOwner = i;
    }
  }
  std::vector<bool> gone(pairs.size(), false);
  int64_t coveredTo = 0;
  for (size_t i = 0; i < byOffset.size(); ++i) {
    if (!overlaps[i]) continue;
    const Entry& e = byOffset[i];
    bool good = e.offset >= coveredTo;
    if (good) {
      AutoreleasePool pool;
      LXManagedObject* r = objectWithId(e.id);
      auto* n = r ? cast<NSNumber>(r->uniqueId()) : nullptr;
      good = n && n->intValue() == e.id;
    }
    if (good) {
      coveredTo = e.offset + e.length;
    } else {
      drop(std::to_string(e.id), "its block overlaps another");
      gone[e.pair] = true;
    }
  }
  // The entries kept, in the index's order.
  std::vector<Extent> extents;
  extents.reserve(entries.size());
  for (const Entry& e : entries)
    if (!gone[e.pair]) extents.push_back({e.offset, e.length, e.id});
  // The highest identifier lies above every identifier in use, and the used
  // length covers every block.
  int32_t highest = 0;
  int64_t maxEnd = 0;
  for (const Extent& e : extents) {
    highest = std::max(highest, e.id);
    maxEnd = std::max(maxEnd, e.offset + e.length);
  }
  // Type sets name only records the index holds.
  if (pos) {
    std::vector<int32_t> held;
    held.reserve(extents.size());
    for (const Extent& e : extents) held.push_back(e.id);
    std::sort(held.begin(), held.end());
    auto holds = [&](NSString* id) {
      const int32_t n = idOfText(id->view());
      return n > 0 && std::binary_search(held.begin(), held.end(), n);
    };
    if (auto* types = cast<NSDictionary>(index_->objectForKeyPath(std::string_view("types")))) {
      LXArchiveCache::forEachPair(types, [&](NSObject*, NSObject* v) {
        auto* set = cast<NSMutableSet>(v);
        if (!set || !set->dictionary()) return;
        std::vector<Ref<NSString>> strays;
        LXArchiveCache::forEachPair(set->dictionary(), [&](NSObject* m, NSObject*) {
          NSString* id = indexText(m);
          if (id && !holds(id)) strays.push_back(retainRef(id));
        });
        for (const Ref<NSString>& id : strays) {
          set->removeObject(id);
          indexWriter_.touched(set->dictionary(), id);
        }
      });
    }
  }
  if (highest > maxId_.load()) {
    NSLog("container %s: the highest identifier %d was below the identifier %d in use", name_->UTF8String(),
          maxId_.load(), highest);
    raiseMaxId(highest);
    setIndex(number(highest), std::string_view("meta.maxid"));
    ++dropped;  // the index changed: it is written anew
  }
  if (maxEnd > size_ || size_ > dataSize) {
    size_ = static_cast<int32_t>(std::max(maxEnd, std::min<int64_t>(size_, dataSize)));
    setIndex(number(size_), std::string_view("meta.filesize"));
  }
  if (dropped > kNamedDrops) NSLog("container %s: %d index entries dropped in all", name_->UTF8String(), dropped);
  recovery_.dropped += dropped;
  space_.assign(std::move(extents));
}

void LXContainer::scanDataFile() {
  // Every block of the data file, in file order; where two blocks hold one
  // record, the one later in the file is kept (the blocks carry no order of
  // their own, so it need not be the newer).
  const int64_t size = data_->size();
  if (size <= 0) return;
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!data_->readAt(0, bytes.data(), bytes.size())) return;
  for (const LXFoundBlock& b : LXFindBlocks(bytes, 0)) {
    AutoreleasePool pool;
    int64_t oldOffset = 0;
    if (indexNumber(graph()->objectForKeyPath("objects.pos." + idText(b.id)), &oldOffset)) {
      NSLog("container %s: two blocks hold record %d; the later one, at %lld, is kept", name_->UTF8String(), b.id,
            static_cast<long long>(b.offset));
    } else {
      ++recovery_.found;
    }
    Ref<NSString> type = b.type.empty() ? Ref<NSString>() : text(b.type);
    applyStore(b.id, b.id, b.offset, b.length, type, 0);
  }
}

bool LXContainer::replayJournal(bool cut, uint64_t upTo, std::vector<Extent>* named,
                                std::vector<int32_t>* mentionedAfterLoss) {
  const int64_t size = journal_->size();
  const uint64_t end = std::min<uint64_t>(size < 0 ? 0 : static_cast<uint64_t>(size), upTo);
  std::string bytes(static_cast<size_t>(end), '\0');
  if (end < journal::kHeaderSize || !journal_->readAt(0, bytes.data(), bytes.size())) {
    NSLog("container %s: cannot read the journal %s: %s", name_->UTF8String(), journalPath_.c_str(), reason().c_str());
    return false;
  }
  std::string current;
  bool wrote = true;
  std::vector<std::pair<int32_t, uint64_t>> mentions;  // identifier, offset of its record
  const journal::ReadReport report = journal::readRecords(bytes, [&](const journal::Record& r, uint64_t at) {
    if (!wrote) return;
    AutoreleasePool pool;
    Ref<NSString> type = r.type.empty() ? Ref<NSString>() : text(r.type);
    mentions.emplace_back(r.id, at);
    if (r.kind == journal::Kind::Store) {
      // The block is written back unless the data file holds it already.
      current.resize(r.length);
      if (data_->size() < r.offset + r.length ||
          !data_->readAt(static_cast<uint64_t>(r.offset), current.data(), r.length) || current != r.block) {
        if (!data_->writeAt(static_cast<uint64_t>(r.offset), r.block.data(), r.length)) {
          NSLog("container %s: cannot write a block back from the journal: %s", name_->UTF8String(), reason().c_str());
          wrote = false;
          return;
        }
      }
      applyStore(r.id, r.maxId, r.offset, r.length, type, 0);
      if (named) named->push_back({r.offset, static_cast<int64_t>(r.length), r.id});
    } else {
      applyRemove(r.id, type, 0);
      raiseMaxId(r.maxId);
    }
    ++recovery_.replayed;
    ++changes_;
  });
  if (!wrote) return false;
  if (mentionedAfterLoss) {
    // The records after the first stretch that was lost are newer than
    // anything that stretch held; with nothing lost, none are.
    const uint64_t loss = report.lost.empty() ? UINT64_MAX : report.lost.front().offset;
    for (const auto& [id, at] : mentions)
      if (at > loss) mentionedAfterLoss->push_back(id);
  }
  for (uint64_t at : report.corrected)
    NSLog("container %s: the journal record at %llu had a damaged byte; it was put right", name_->UTF8String(),
          static_cast<unsigned long long>(at));
  for (const journal::Span& lost : report.lost)
    NSLog("container %s: the journal is damaged: %llu bytes at %llu cannot be read, the records after them can; "
          "the changes they held are lost",
          name_->UTF8String(), static_cast<unsigned long long>(lost.length),
          static_cast<unsigned long long>(lost.offset));
  recovery_.corrected += static_cast<int>(report.corrected.size());
  recovery_.lost += static_cast<int>(report.lost.size());
  const uint64_t at = report.end;
  // Past the records the file holds zeros (the unused part), or a torn
  // record, which is cut off.
  if (cut && report.tornBytes > 0) {
    recovery_.tornBytes = static_cast<int>(report.tornBytes);
    NSLog("container %s: cut %d bytes of a torn journal tail", name_->UTF8String(), recovery_.tornBytes);
    if (!journal_->truncate(at) || !journal_->sync()) return false;
    journalAllocated_ = at;
  } else {
    // Anything but zeros past the records is overwritten before use.
    journalAllocated_ = report.tornBytes == 0 ? std::max<uint64_t>(at, end) : at;
  }
  journalEnd_ = at;
  std::lock_guard<std::mutex> g(commitMutex_);
  appendedEnd_ = syncedEnd_ = at;
  return true;
}

}  // namespace oak
