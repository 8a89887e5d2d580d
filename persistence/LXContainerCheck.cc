/*
 * Audits a container's three files under one lock, and repairs them on request by opening the
 * container in repair mode. The check builds a list of entries from the index, tests each block
 * against it, then replays the journal over those extents in memory to learn which parts of the
 * data file are free and looks there for blocks nobody named. The repair runs the check, copies
 * the files, lets the container's own recovery do most of the work, drops what still does not
 * decode, closes, and runs the check again. The copy has to succeed before the container is
 * opened, and the container has to be let go before the second check takes the lock.
 */
#include "persistence/LXContainerCheck.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include "foundation/LXFileSystem.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "persistence/LXArchiveCache.h"
#include "persistence/LXContainer.h"
#include "persistence/LXContainerRecovery.h"
#include "persistence/LXIndexValues.h"
#include "persistence/LXJournal.h"
#include "persistence/LXJournalReader.h"
#include "persistence/LXManagedObject.h"
#include "persistence/NSUnarchiver.h"

namespace oak {

namespace {

// One index entry that passed the basic tests; the text of its key is kept for the messages.
struct Entry {
  int64_t offset, length;
  int32_t id;
  std::string text;
};

// Accepts a number only if it is whole and fits in 32 bits: 12.5 becomes 12 when cast, differs,
// and is refused. The range is tested before the cast because casting an out-of-range double is
// undefined, and the negated form also refuses NaN. On failure *out is left untouched.
bool whole(NSObject* o, int64_t* out) {
  auto* n = cast<NSNumber>(o);
  if (!n) return false;
  const double d = n->doubleValue();
  if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != static_cast<double>(static_cast<int64_t>(d))) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

int32_t idOf(const std::string& s) { return index_values::idOfText(s); }

std::string number(uint64_t n) { return std::to_string(n); }

// The extents of a state of the index, by identifier.
using Extents = std::map<int32_t, std::pair<int64_t, int64_t>>;

}  // namespace

// Problems that make the later steps meaningless (no lock, no readable index, a journal for
// another index) end the check at once; the others are collected and the check goes on.
LXContainerReport LXCheckContainer(const std::string& name) {
  LXContainerReport report;
  LXFileSystem* fs = LXFileSystem::standard();
  AutoreleasePool pool;
  const std::string dataPath = name + ".ocd", indexPath = name + ".oci", journalPath = name + ".ocj";
  std::unique_ptr<LXFile> data = fs->open(dataPath, LXFileSystem::Mode::Update);
  if (!data) {
    report.problems.push_back("the data file " + dataPath + " cannot be opened");
    return report;
  }
  // The lock comes before the size and the index are read, so that both belong to one state of the
  // files.
  if (data->lockExclusive(dataPath) != LXFile::Lock::Locked) {
    report.problems.push_back("the container is in use by another process");
    return report;
  }
  // Set before the index is read: a container with an unreadable index still counts as opened, and
  // LXRepairContainer turns back when this is false.
  report.opened = true;
  const int64_t dataSize = data->size();
  std::vector<uint8_t> indexBytes;
  if (!fs->readFile(indexPath, &indexBytes)) {
    report.problems.push_back("the index " + indexPath + " cannot be read");
    return report;
  }
  auto* index = cast<LXManagedObject>(
      NSUnarchiver::unarchiveObjectWithBytes_length(indexBytes.data(), static_cast<uint32_t>(indexBytes.size())));
  int64_t filesize = 0, maxid = 0;
  if (!index || !whole(index->objectForKeyPath(std::string_view("meta.filesize")), &filesize) ||
      !whole(index->objectForKeyPath(std::string_view("meta.maxid")), &maxid)) {
    report.problems.push_back("the index cannot be decoded");
    return report;
  }
  auto* pos = cast<NSDictionary>(index->objectForKeyPath(std::string_view("objects.pos")));
  auto* lengths = cast<NSDictionary>(index->objectForKeyPath(std::string_view("objects.length")));
  std::vector<Entry> entries;
  if (pos) {
    LXArchiveCache::forEachPair(pos, [&](NSObject* k, NSObject* v) {
      auto* key = cast<NSString>(k);
      const std::string text = key ? std::string(key->view()) : "?";
      int64_t offset, length;
      const int32_t id = idOf(text);
      // The tests run left to right, so offset and length are read only after whole() has filled
      // them. Without a length dictionary every entry fails here.
      if (!id || !whole(v, &offset) || !lengths || !whole(lengths->objectForKey(key), &length) || offset < 0 ||
          length <= 0) {
        report.problems.push_back("entry " + text + " is no valid entry");
        return;
      }
      // The sum cannot overflow, since whole() limits both values to 32 bits.
      if (offset + length > dataSize) {
        report.problems.push_back("entry " + text + " lies outside the data file");
        return;
      }
      entries.push_back({offset, length, id, text});
    });
  }
  report.records = static_cast<int>(entries.size());
  // In offset order one pass finds overlaps by remembering just the furthest end so far.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
  int64_t end = 0;
  std::string endOwner;
  for (const Entry& e : entries) {
    if (e.offset < end) report.problems.push_back("the blocks of " + endOwner + " and " + e.text + " overlap");
    // The end moves only forward. With A at 0 to 100, B at 20 to 30 and C at 50 to 60, the end
    // stays at 100 and C is still reported against A, though it does not touch B.
    if (e.offset + e.length > end) {
      end = e.offset + e.length;
      endOwner = e.text;
    }
    if (e.id > maxid) report.problems.push_back("entry " + e.text + " lies above the highest identifier");
    // Frees what each record decodes to before the next one, so memory does not grow with the
    // container.
    AutoreleasePool inner;
    std::vector<uint8_t> block(static_cast<size_t>(e.length));
    if (!data->readAt(static_cast<uint64_t>(e.offset), block.data(), block.size())) {
      report.problems.push_back("the block of " + e.text + " cannot be read");
      continue;
    }
    Ref<NSMutableData> bytes =
        adopt(NSMutableData::alloc()->initWithBytes_length(block.data(), static_cast<uint32_t>(block.size())));
    bytes->decryptWithKey(LXContainer::scrambleKey());
    auto* record = cast<LXManagedObject>(NSUnarchiver::unarchiveObjectWithData(bytes));
    auto* n = record ? cast<NSNumber>(record->uniqueId()) : nullptr;
    // Decoding is not enough: a block reused by another record decodes too, but carries a
    // different identifier.
    if (!n || n->intValue() != e.id)
      report.problems.push_back("the block of " + e.text + " does not decode to its record");
  }
  if (end > filesize) report.problems.push_back("the used length lies below the end of a block");
  if (auto* types = cast<NSDictionary>(index->objectForKeyPath(std::string_view("types")))) {
    LXArchiveCache::forEachPair(types, [&](NSObject* k, NSObject* v) {
      auto* set = cast<NSSet>(v);
      auto* type = cast<NSString>(k);
      if (!set || !type) return;
      for (NSObject* m : *set->allObjects()) {
        auto* id = cast<NSString>(m);
        // This asks the raw dictionary, not the entries list, so a member whose entry was refused
        // above is not reported a second time here.
        if (!id || !pos || !pos->objectForKey(id))
          report.problems.push_back("type " + std::string(type->view()) + " names a record the index does not hold");
      }
    });
  }

  // The journal, replayed over the index's extents, and the free space
  // that is left.
  if (!fs->exists(journalPath)) return report;
  std::vector<uint8_t> raw;
  if (!fs->readFile(journalPath, &raw)) {
    report.problems.push_back("the journal cannot be read");
    return report;
  }
  // The header decoder takes writable bytes; it works on this copy, so a corrected byte does not
  // reach the file.
  std::string journalBytes(raw.begin(), raw.end());
  journal::Header h;
  bool corrected = false;
  if (journalBytes.size() < journal::kHeaderSize ||
      !journal::decodeHeaderCorrecting(reinterpret_cast<uint8_t*>(journalBytes.data()), journalBytes.size(), &h,
                                       &corrected)) {
    report.problems.push_back("the journal has no valid header");
    return report;
  }
  if (corrected) report.problems.push_back("the journal's header has a damaged byte (it can be put right)");
  // The sizes are compared first, which spares the checksum when they differ. Records replayed
  // over an index they do not follow would give wrong extents, hence the return.
  if (h.indexLength != indexBytes.size() ||
      h.indexChecksum != journal::checksum64(indexBytes.data(), indexBytes.size())) {
    report.problems.push_back("the index is not the one its journal names");
    return report;
  }
  // live holds the current extent of each record, while named holds every block the index or the
  // journal ever mentioned. If record 7 moves from 0 to 300, live has only 300, so its old place
  // is scanned as free space, and named keeps the old block there from being reported.
  Extents live;
  std::vector<std::tuple<int64_t, int64_t, int32_t>> named;
  for (const Entry& e : entries) {
    live[e.id] = {e.offset, e.length};
    named.emplace_back(e.offset, e.length, e.id);
  }
  const journal::ReadReport read = journal::readRecords(journalBytes, [&](const journal::Record& r, uint64_t) {
    if (r.kind == journal::Kind::Store) {
      live[r.id] = {r.offset, r.length};
      named.emplace_back(r.offset, r.length, r.id);
    } else {
      // Only live forgets the record; its old block stays in named, as it may still lie in free
      // space.
      live.erase(r.id);
    }
  });
  report.journalRecords = read.records;
  for (uint64_t at : read.corrected)
    report.problems.push_back("the journal record at " + number(at) + " has a damaged byte (it can be put right)");
  for (const journal::Span& lost : read.lost)
    report.problems.push_back("the journal is damaged: " + number(lost.length) + " bytes at " + number(lost.offset) +
                              " cannot be read, and records follow them");
  if (read.tornBytes > 0) report.problems.push_back("the journal has a torn tail");
  std::vector<std::pair<int64_t, int64_t>> used;
  for (const auto& [id, extent] : live) used.push_back(extent);
  // Pairs sort by offset first, which the walk over the gaps below relies on.
  std::sort(used.begin(), used.end());
  int64_t cursor = 0;
  // Reports the blocks in the free stretch [from, to) that named does not list. An empty or
  // negative stretch is skipped, which lets the caller pass gaps without testing them.
  auto scanGap = [&](int64_t from, int64_t to) {
    if (to <= from) return;
    std::string bytes(static_cast<size_t>(to - from), '\0');
    if (!data->readAt(static_cast<uint64_t>(from), bytes.data(), bytes.size()) ||
        journal::allZero(bytes.data(), bytes.size()))
      return;
    // Passing the start of the gap makes the offsets found relative to the file, as in named: a
    // block 64 bytes into a gap at 4096 is reported at 4160.
    for (const LXFoundBlock& b : LXFindBlocks(bytes, from)) {
      if (std::find(named.begin(), named.end(), std::make_tuple(b.offset, b.length, b.id)) != named.end()) continue;
      report.problems.push_back("free space at " + number(static_cast<uint64_t>(b.offset)) + " holds a block of record " +
                                std::to_string(b.id) +
                                " that neither the index nor the journal names (a store that did not finish, or "
                                "records the journal lost)");
    }
  };
  for (const auto& [offset, length] : used) {
    // An extent from the journal may start past the end of the data file, so the gap is cut at
    // dataSize. With 500 bytes and blocks at 0 to 100 and 200 to 250, the gaps scanned are 100 to
    // 200 and, after the loop, 250 to 500.
    scanGap(cursor, std::min(offset, dataSize));
    // The maximum keeps the cursor from moving back when a block lies inside an earlier one.
    cursor = std::max(cursor, offset + length);
  }
  scanGap(cursor, dataSize);
  return report;
}

namespace {

// Copies the container's files into a new folder beside them; its path, or
// empty when that fails.
std::string keepCopy(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string folder;
  // Takes the first unused name: ".before-repair", then "-2" up to "-999", so earlier copies are
  // not overwritten.
  for (int n = 1; n < 1000; ++n) {
    folder = name + ".before-repair" + (n == 1 ? "" : "-" + std::to_string(n));
    if (!fs::exists(folder, ec)) break;
  }
  // Creating a folder that already exists returns false, so running out of names ends here as a
  // failure too.
  if (!fs::create_directory(folder, ec)) return "";
  const std::string base = fs::path(name).filename().string();
  for (const char* ext : {".ocd", ".oci", ".ocj", ".oci.tmp", ".ocj.tmp", ".ocd.compact", ".oci.compact"}) {
    const std::string from = name + ext;
    if (!fs::exists(from, ec)) continue;
    // One failed copy fails the whole, since the caller goes on to change the files on the
    // strength of this copy.
    if (!fs::copy_file(from, fs::path(folder) / (base + ext), ec)) return "";
  }
  return folder;
}

}  // namespace

LXContainerReport LXRepairContainer(const std::string& name) {
  LXContainerReport before = LXCheckContainer(name);
  if (!before.opened || before.clean()) return before;  // nothing a repair could do, or nothing to do
  std::vector<std::string> changes;
  const std::string backup = keepCopy(name);
  if (backup.empty()) {
    before.problems.push_back("no copy of the files could be kept; nothing was repaired");
    return before;
  }
  changes.push_back("kept a copy of the files in " + backup);
  {
    // This block ends before the final check so that the container is released by then; the check
    // needs the lock for itself.
    AutoreleasePool pool;
    Ref<NSString> text = adopt(NSString::alloc()->initWithBytes_length(name.data(), name.size()));
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initForRepairWithName(text));
    if (!c) {
      LXContainerReport report;
      report.opened = true;
      report.problems.push_back("the container cannot be opened");
      report.changes = changes;
      report.backup = backup;
      return report;
    }
    const LXContainer::Recovery r = c->recovery();
    if (r.replayed > 0) changes.push_back("replayed " + std::to_string(r.replayed) + " journal records");
    if (r.corrected > 0) changes.push_back("put right " + std::to_string(r.corrected) + " damaged journal records");
    if (r.lost > 0)
      changes.push_back("passed over " + std::to_string(r.lost) + " damaged stretches of the journal");
    if (r.tornBytes > 0) changes.push_back("cut " + std::to_string(r.tornBytes) + " bytes of a torn journal tail");
    if (r.scanned) changes.push_back("rebuilt the index from the data file");
    if (r.found > 0) changes.push_back("took " + std::to_string(r.found) + " records from the data file");
    // found also counts records taken by a full scan of the data file, where unnamed stays 0, so
    // the comparison keeps the difference from going negative. With 5 unnamed and 2 found, 3 were
    // cleared.
    if (r.unnamed > r.found)
      changes.push_back("cleared " + std::to_string(r.unnamed - r.found) +
                        " blocks in free space that no journal record named and that were not taken");
    if (r.dropped > 0) changes.push_back("dropped " + std::to_string(r.dropped) + " index entries that were wrong");
    // Blocks that do not decode to their record go from the index; every
    // record that decodes stays.
    for (NSObject* o : *c->allIds()) {
      AutoreleasePool inner;
      auto* id = cast<NSString>(o);
      const int32_t n = id ? idOf(std::string(id->view())) : 0;
      if (n <= 0) continue;
      LXManagedObject* got = c->objectWithId(n);
      auto* gotId = got ? cast<NSNumber>(got->uniqueId()) : nullptr;
      // The same test as in the check: the record must decode and carry the identifier it is filed
      // under.
      if (gotId && gotId->intValue() == n) continue;
      // remove() takes an object, and this record's own cannot be decoded, so one is built with
      // just the identifier and the type. The type comes from the index, by finding the type set
      // that has the identifier as a member.
      LXManagedObject* stub = LXManagedObject::managedObject();
      stub->setObject_forKeyPath(NSNumber::numberWithInt(n), std::string_view("__meta.id"));
      if (auto* types = cast<NSDictionary>(c->index()->objectForKeyPath(std::string_view("types")))) {
        LXArchiveCache::forEachPair(types, [&](NSObject* t, NSObject* v) {
          auto* set = cast<NSSet>(v);
          if (set && set->member(id) && cast<NSString>(t))
            stub->setObject_forKeyPath(t, std::string_view("__meta.type"));
        });
      }
      if (c->remove(stub)) changes.push_back("dropped record " + std::to_string(n) + ": its block does not decode");
    }
    // When closing fails there is no second check; the report still carries the changes and the
    // path of the copy.
    if (!c->close()) {
      LXContainerReport report;
      report.opened = true;
      report.problems.push_back("the repaired container could not be written");
      report.changes = changes;
      report.backup = backup;
      return report;
    }
  }
  // The check starts from an empty report, so the changes and the backup path are added
  // afterwards, and clean() then tells the state after the repair.
  LXContainerReport after = LXCheckContainer(name);
  after.changes = changes;
  after.backup = backup;
  return after;
}

}  // namespace oak
