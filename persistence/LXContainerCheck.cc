/*
 * Verifies a container's files on disk and repairs a container by dropping the records it cannot
 * read back. The check works bottom up: lock the data file, match the journal header against the
 * index bytes, decode the index, then test each entry's extent and decode its block. Findings
 * gather as texts in one report, and a step that later ones depend on ends the check early when it
 * fails. The repair goes through an open LXContainer, closes it, and only then runs the check,
 * because both need the exclusive lock on the data file.
 */
#include "persistence/LXContainerCheck.h"

#include <algorithm>
#include <memory>

#include "foundation/LXFileSystem.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "persistence/LXArchiveCache.h"
#include "persistence/LXContainer.h"
#include "persistence/LXJournal.h"
#include "persistence/LXManagedObject.h"
#include "persistence/NSUnarchiver.h"

namespace oak {

namespace {

// An index entry that passed the range checks: its extent in the data file, its identifier as a
// number, and the key text used in messages.
struct Entry {
  int64_t offset, length;
  int32_t id;
  std::string text;
};

// Accepts only whole numbers in the 32-bit range: 12.0 gives 12, while 12.5 and 3e9 are refused.
// The range test is written negated so that NaN fails it too, and it comes first because
// converting an out-of-range double to an integer is undefined.
bool whole(NSObject* o, int64_t* out) {
  auto* n = cast<NSNumber>(o);
  if (!n) return false;
  const double d = n->doubleValue();
  if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != static_cast<double>(static_cast<int64_t>(d))) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

// Parses an identifier key strictly and returns 0 for anything else, so 0 can mean "no
// identifier". "42" gives 42; "042", "-1" and "4x" give 0. Ten digits at most fit int64_t without
// overflow, so "2147483648" is computed exactly and then refused.
int32_t idOf(const std::string& s) {
  if (s.empty() || s.size() > 10 || s[0] == '0') return 0;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
}

// Counts the journal's whole records after its header; false on a torn
// tail. Past the records the journal holds zeros only.
bool countJournal(LXFile* f, int* records) {
  const int64_t size = f->size();
  uint64_t at = journal::kHeaderSize;
  std::vector<uint8_t> payload;
  while (size >= 0 && at + journal::kRecordHead <= static_cast<uint64_t>(size)) {
    uint8_t head[journal::kRecordHead];
    if (!f->readAt(at, head, sizeof head)) return false;
    // A zero head marks the end of the records; the tail is whole only if everything after it is
    // zero as well.
    if (journal::allZero(head, sizeof head)) {
      payload.resize(static_cast<size_t>(static_cast<uint64_t>(size) - at));
      return f->readAt(at, payload.data(), payload.size()) && journal::allZero(payload.data(), payload.size());
    }
    const uint32_t n = journal::payloadLength(head);
    // The loop condition guarantees that the head fits, so this unsigned subtraction cannot wrap.
    // Bounding n here also keeps a damaged length from causing a huge allocation.
    if (n == 0 || n > static_cast<uint64_t>(size) - at - journal::kRecordHead) return false;
    payload.resize(n);
    journal::Record r;
    if (!f->readAt(at + journal::kRecordHead, payload.data(), n) || !journal::decodeRecord(head, payload.data(), n, &r))
      return false;
    ++*records;
    at += journal::kRecordHead + n;
  }
  // Reached when too few bytes remain for another head; any leftover bytes count as torn.
  return size >= 0 && at == static_cast<uint64_t>(size);
}

}  // namespace

// Opens the data file first and keeps it open until returning, so no other process can take the
// container during the check. Journal records are counted but not applied to the index.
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
  if (data->lockExclusive(dataPath) != LXFile::Lock::Locked) {
    report.problems.push_back("the container is in use by another process");
    return report;
  }
  report.opened = true;
  const int64_t dataSize = data->size();
  std::vector<uint8_t> indexBytes;
  if (!fs->readFile(indexPath, &indexBytes)) {
    report.problems.push_back("the index " + indexPath + " cannot be read");
    return report;
  }
  if (fs->exists(journalPath)) {
    std::unique_ptr<LXFile> j = fs->open(journalPath, LXFileSystem::Mode::Read);
    uint8_t head[journal::kHeaderSize];
    journal::Header h;
    if (!j || !j->readAt(0, head, sizeof head) || !journal::decodeHeader(head, sizeof head, &h)) {
      report.problems.push_back("the journal has no valid header");
    } else {
      // The header identifies its index by length and checksum, so a journal belonging to
      // different index bytes shows up here.
      if (h.indexLength != indexBytes.size() ||
          h.indexChecksum != journal::checksum64(indexBytes.data(), indexBytes.size()))
        report.problems.push_back("the index is not the one its journal names");
      if (!countJournal(j.get(), &report.journalRecords)) report.problems.push_back("the journal has a torn tail");
    }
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
      // A key that is no string became "?", for which idOf gives 0; the chain then stops before
      // key is used for the length lookup.
      if (!id || !whole(v, &offset) || !lengths || !whole(lengths->objectForKey(key), &length) || offset < 0 ||
          length <= 0) {
        report.problems.push_back("entry " + text + " is no valid entry");
        return;
      }
      // Both values fit 32 bits, so their 64-bit sum cannot overflow.
      if (offset + length > dataSize) {
        report.problems.push_back("entry " + text + " lies outside the data file");
        return;
      }
      entries.push_back({offset, length, id, text});
    });
  }
  report.records = static_cast<int>(entries.size());
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
  int64_t end = 0;
  std::string endOwner;
  // end is the furthest end so far, not the previous block's. With extents 0-100, 10-20 and 50-60,
  // the second leaves end at 100, so the third is still reported against the first.
  for (const Entry& e : entries) {
    if (e.offset < end) report.problems.push_back("the blocks of " + endOwner + " and " + e.text + " overlap");
    if (e.offset + e.length > end) {
      end = e.offset + e.length;
      endOwner = e.text;
    }
    if (e.id > maxid) report.problems.push_back("entry " + e.text + " lies above the highest identifier");
    // Frees each record's decoded objects before the next block is read.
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
    // Comparing identifiers also catches a block that decodes well but holds another record.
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
        // Looks in the index's own table rather than in entries, so a record already reported for
        // a bad extent is not reported again here.
        if (!id || !pos || !pos->objectForKey(id))
          report.problems.push_back("type " + std::string(type->view()) + " names a record the index does not hold");
      }
    });
  }
  return report;
}

LXContainerReport LXRepairContainer(const std::string& name) {
  {
    AutoreleasePool pool;
    Ref<NSString> text = adopt(NSString::alloc()->initWithBytes_length(name.data(), name.size()));
    // Opening already replays the journal and rebuilds an unusable index, which leaves only
    // unreadable blocks to deal with below.
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(text));
    if (!c) {
      LXContainerReport report;
      report.problems.push_back("the container cannot be opened");
      return report;
    }
    // Blocks that do not decode to their record go from the index.
    for (NSObject* o : *c->allIds()) {
      AutoreleasePool inner;
      auto* id = cast<NSString>(o);
      const int32_t n = id ? idOf(std::string(id->view())) : 0;
      if (n <= 0) continue;
      LXManagedObject* r = c->objectWithId(n);
      auto* got = r ? cast<NSNumber>(r->uniqueId()) : nullptr;
      if (got && got->intValue() == n) continue;
      // remove takes a record, but this one cannot be read, so a stub carries the identifier. Its
      // type comes from the index's type sets, since the block cannot supply it.
      LXManagedObject* stub = LXManagedObject::managedObject();
      stub->setObject_forKeyPath(NSNumber::numberWithInt(n), std::string_view("__meta.id"));
      if (auto* types = cast<NSDictionary>(c->index()->objectForKeyPath(std::string_view("types")))) {
        LXArchiveCache::forEachPair(types, [&](NSObject* t, NSObject* v) {
          auto* set = cast<NSSet>(v);
          if (set && set->member(id) && cast<NSString>(t))
            stub->setObject_forKeyPath(t, std::string_view("__meta.type"));
        });
      }
      c->remove(stub);
    }
    if (!c->close()) {
      LXContainerReport report;
      report.problems.push_back("the repaired container could not be written");
      return report;
    }
  }
  // Reads the closed files afresh, so the report describes what the repair left on disk.
  return LXCheckContainer(name);
}

}  // namespace oak
