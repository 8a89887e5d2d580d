/*
 * Keeps lists of change entries as dictionaries in memory and passes each addition, save and
 * removal on to a container when there is one. Refusals are simply appended, while conflicts tell
 * who lost a field's value to whom and are also indexed by sheet, record and field. Won, lost and
 * revised changes find their entries through that index, update them in place and save them. The
 * index holds plain pointers and the list owns the entries, so an entry must leave the index
 * before it leaves the list.
 */
#include "workspace/OxChangeLists.h"

#include "foundation/NSLog.h"
#include "workspace/OxText.h"

#include <algorithm>
#include <cmath>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"

namespace oak {

OAK_DEFINE_CLASS(OxChangeList, NSObject);
OAK_DEFINE_CLASS(OxRefusedList, OxChangeList);
OAK_DEFINE_CLASS(OxConflictList, OxChangeList);

namespace {

NSString* str(const std::string& s) { return NSString::stringWithUTF8String(s.c_str()); }

// Anything that is not a number counts as 0, so an entry without a time gives way to any loss with
// a positive one.
double numberOf(NSObject* o) {
  auto* n = cast<NSNumber>(o);
  return n ? n->doubleValue() : 0;
}

// A dictionary cannot hold null, so a missing key stands for it. Removing matters when an entry is
// reused: a value left from the earlier change would otherwise pass for the new one.
void setOrRemove(NSMutableDictionary* d, NSObject* value, NSString* key) {
  if (value)
    d->setObject_forKey(value, key);
  else
    d->removeObjectForKey(key);
}

}  // namespace

// ---- OxChangeList -------------------------------------------------------------

OxChangeList* OxChangeList::initWithName(NSString* name) {
  AutoreleasePool pool;
  container_ = adopt(LXContainer::alloc()->initWithName(name));
  entries_ = adopt(NSMutableArray::alloc()->init());
  // Without a container the list still works, in memory only; the other methods test for it too.
  if (container_) {
    if (NSMutableArray* stored = container_->query(NSMutableDictionary::classObject()))
      entries_->addObjectsFromArray(stored);
  }
  return this;
}

void OxChangeList::addEntry(NSMutableDictionary* entry) {
  if (!entry) return;
  entries_->addObject(entry);
  if (container_) container_->set(entry);
}

void OxChangeList::saveEntry(NSMutableDictionary* entry) {
  if (entry && container_) container_->set(entry);
}

void OxChangeList::removeEntry(NSMutableDictionary* entry) {
  if (!entry) return;
  // The list may hold the last reference, and the pointer is still compared after the first
  // removal.
  Ref<NSMutableDictionary> keep = retainRef(entry);
  if (container_) container_->delete_(entry);
  // Walks backwards so that a removal does not shift the positions still to visit. Entries are
  // matched by identity: another one with equal contents stays.
  for (uint32_t i = entries_->count(); i > 0; --i)
    if (entries_->objectAtIndex(i - 1) == entry) entries_->removeObjectAtIndex(i - 1);
}

void OxChangeList::beginGroup() {
  // Groups do not nest: a second begin while one is open does nothing, and the first endGroup
  // closes it.
  if (container_ && !group_) group_ = std::make_unique<LXContainer::GroupCommit>(container_);
}

void OxChangeList::endGroup() {
  // A failed commit is only logged; the entries in memory stay as they are.
  if (group_ && !group_->finish()) NSLog("a list of changes could not be stored");
  group_.reset();
}

void OxChangeList::removeAllEntries() {
  while (entries_->count() > 0) removeEntry(cast<NSMutableDictionary>(entries_->lastObject()));
}

// ---- OxRefusedList ------------------------------------------------------------

void OxRefusedList::addRefusal(NSString* sheet, NSString* record, NSString* sender, NSString* reason,
                               NSArray* fields) {
  AutoreleasePool pool;
  NSMutableDictionary* entry = NSMutableDictionary::dictionary();
  setOrRemove(entry, sheet, "sheet"_ns);
  setOrRemove(entry, record, "record"_ns);
  setOrRemove(entry, sender, "sender"_ns);
  setOrRemove(entry, reason, "reason"_ns);
  // The array is copied, so later changes to the caller's array do not reach the entry. An empty
  // list leaves the key out.
  if (fields && fields->count()) entry->setObject_forKey(NSArray::arrayWithArray(fields), "fields"_ns);
  entry->setObject_forKey(NSDate::date(), "time"_ns);
  addEntry(entry);
}

// ---- OxConflictList -----------------------------------------------------------

OxConflictList* OxConflictList::initWithName(NSString* name) {
  OxChangeList::initWithName(name);
  // Only the entries are stored, so the index is rebuilt from them at every start.
  for (NSObject* o : *entries_) {
    auto* entry = cast<NSMutableDictionary>(o);
    if (!entry) continue;
    byField_[keyOf(cast<NSString>(entry->objectForKey("sheet"_ns)), cast<NSString>(entry->objectForKey("record"_ns)),
                   cast<NSString>(entry->objectForKey("field"_ns)))]
        .push_back(entry);
  }
  return this;
}

// The separator keeps the parts apart: "ab" with "c" and "a" with "bc" give different keys.
std::string OxConflictList::keyOf(NSString* sheet, NSString* record, NSString* field) {
  std::string key = OxStringOf(sheet);
  key += '\x1f';
  key += OxStringOf(record);
  key += '\x1f';
  key += OxStringOf(field);
  return key;
}

NSMutableDictionary* OxConflictList::entryOf(const std::string& key, const std::string& lostBy) {
  auto it = byField_.find(key);
  if (it == byField_.end()) return nullptr;
  for (NSMutableDictionary* e : it->second)
    if (OxStringOf(e->objectForKey("lostBy"_ns)) == lostBy) return e;
  return nullptr;
}

// The key is computed from the entry itself, so its sheet, record and field must not change once
// it is indexed.
void OxConflictList::forget(NSMutableDictionary* entry) {
  const std::string key =
      keyOf(cast<NSString>(entry->objectForKey("sheet"_ns)), cast<NSString>(entry->objectForKey("record"_ns)),
            cast<NSString>(entry->objectForKey("field"_ns)));
  auto it = byField_.find(key);
  if (it != byField_.end()) {
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
    if (list.empty()) byField_.erase(it);
  }
  removeEntry(entry);
}

// Keeps one entry per field and losing user, holding that user's latest loss. A null stamp, or
// users overwriting their own value, makes no conflict.
void OxConflictList::upsertLoser(NSString* sheet, NSString* record, NSString* field, const OxChangeSide& loser,
                                 const OxChangeSide& holder) {
  if (loser.stamp.isNull() || loser.stamp.user == holder.stamp.user) return;
  const std::string key = keyOf(sheet, record, field);
  NSMutableDictionary* entry = entryOf(key, loser.stamp.user);
  // With a loss at 100 listed, one at 90 or 100 changes nothing, not even the kept side; one at
  // 101 replaces both sides.
  if (entry && numberOf(entry->objectForKey("lostTime"_ns)) >= loser.stamp.time) return;  // a later one is listed
  const bool fresh = !entry;
  if (fresh) {
    entry = NSMutableDictionary::dictionary();
    entry->setObject_forKey(sheet, "sheet"_ns);
    entry->setObject_forKey(record, "record"_ns);
    entry->setObject_forKey(field, "field"_ns);
    entry->setObject_forKey(str(loser.stamp.user), "lostBy"_ns);
  }
  setOrRemove(entry, loser.value, "lostValue"_ns);
  entry->setObject_forKey(NSNumber::numberWithDouble(loser.stamp.time), "lostTime"_ns);
  setOrRemove(entry, holder.value, "keptValue"_ns);
  entry->setObject_forKey(str(holder.stamp.user), "keptBy"_ns);
  entry->setObject_forKey(NSNumber::numberWithDouble(holder.stamp.time), "keptTime"_ns);
  if (fresh) {
    byField_[key].push_back(entry);
    addEntry(entry);
  } else {
    saveEntry(entry);
  }
}

// If A's loss to B is listed and A now wins, A's entry goes, since A's value is in place again,
// and B is listed as losing to A. Entries of other users stay, with A as the new holder.
void OxConflictList::changeWon(NSString* sheet, NSString* record, NSString* field, const OxChangeSide& incoming,
                               const OxChangeSide& previous) {
  AutoreleasePool pool;
  const std::string key = keyOf(sheet, record, field);
  auto it = byField_.find(key);
  if (it != byField_.end()) {
    const std::vector<NSMutableDictionary*> listed = it->second;  // forget() changes the list
    for (NSMutableDictionary* entry : listed) {
      if (OxStringOf(entry->objectForKey("lostBy"_ns)) == incoming.stamp.user) {
        forget(entry);
        continue;
      }
      setOrRemove(entry, incoming.value, "keptValue"_ns);
      entry->setObject_forKey(str(incoming.stamp.user), "keptBy"_ns);
      entry->setObject_forKey(NSNumber::numberWithDouble(incoming.stamp.time), "keptTime"_ns);
      saveEntry(entry);
    }
  }
  upsertLoser(sheet, record, field, previous, incoming);
}

void OxConflictList::changeLost(NSString* sheet, NSString* record, NSString* field, const OxChangeSide& incoming,
                                const OxChangeSide& holder) {
  AutoreleasePool pool;
  upsertLoser(sheet, record, field, incoming, holder);
}

void OxConflictList::recordRemoved(NSString* sheet, NSString* record) {
  if (byField_.empty()) return;
  // The null field makes the prefix end in a separator, so removing record "r1" does not touch
  // "r10". The entries are collected first because forget() erases from the map being walked.
  std::string prefix = keyOf(sheet, record, nullptr);
  std::vector<NSMutableDictionary*> doomed;
  for (const auto& [key, list] : byField_)
    if (key.compare(0, prefix.size(), prefix) == 0) doomed.insert(doomed.end(), list.begin(), list.end());
  for (NSMutableDictionary* entry : doomed) forget(entry);
}

// Brings the entries of `fields` into line with `losses`: an entry without a matching loss is
// forgotten, a differing one rewritten. Unlike upsertLoser this can also go back in time: with A
// listed at 10 and B at 12, a single loss of A at 8 sets A to 8 and drops B.
void OxConflictList::reviseRecord(NSString* sheet, NSString* record, const std::vector<std::string>& fields,
                                  const std::vector<Loss>& losses) {
  AutoreleasePool pool;
  std::vector<bool> listed(losses.size(), false);
  auto same = [](NSObject* a, NSObject* b) { return a == b || (a && b && a->isEqual(b)); };
  for (const std::string& field : fields) {
    auto it = byField_.find(keyOf(sheet, record, str(field)));
    if (it == byField_.end()) continue;
    const std::vector<NSMutableDictionary*> entries = it->second;  // forget() changes the list
    for (NSMutableDictionary* entry : entries) {
      const std::string lostBy = OxStringOf(entry->objectForKey("lostBy"_ns));
      // An index equal to the size means no match yet, which also ends the search at the first
      // hit.
      size_t found = losses.size();
      for (size_t i = 0; i < losses.size() && found == losses.size(); ++i)
        if (!listed[i] && losses[i].loser.stamp.user == lostBy && losses[i].field->view() == field) found = i;
      if (found == losses.size()) {
        forget(entry);
        continue;
      }
      listed[found] = true;
      const Loss& l = losses[found];
      // An entry that already says the same is not written to the container again.
      if (same(entry->objectForKey("lostValue"_ns), l.loser.value) &&
          numberOf(entry->objectForKey("lostTime"_ns)) == l.loser.stamp.time &&
          same(entry->objectForKey("keptValue"_ns), l.holder.value) &&
          OxStringOf(entry->objectForKey("keptBy"_ns)) == l.holder.stamp.user &&
          numberOf(entry->objectForKey("keptTime"_ns)) == l.holder.stamp.time)
        continue;
      setOrRemove(entry, l.loser.value, "lostValue"_ns);
      entry->setObject_forKey(NSNumber::numberWithDouble(l.loser.stamp.time), "lostTime"_ns);
      setOrRemove(entry, l.holder.value, "keptValue"_ns);
      entry->setObject_forKey(str(l.holder.stamp.user), "keptBy"_ns);
      entry->setObject_forKey(NSNumber::numberWithDouble(l.holder.stamp.time), "keptTime"_ns);
      saveEntry(entry);
    }
  }
  // Takes the losses no entry was matched with, including a second one of the same user: of A at 8
  // and A at 9, the entry first gets 8 and is then raised to 9 here.
  for (size_t i = 0; i < losses.size(); ++i)
    if (!listed[i]) upsertLoser(sheet, record, losses[i].field, losses[i].loser, losses[i].holder);
}

// Answers the live entries, also those whose two values are equal, which openConflicts leaves out.
NSMutableArray* OxConflictList::entriesOfField(NSString* sheet, NSString* record, NSString* field) {
  NSMutableArray* found = NSMutableArray::array();
  auto it = byField_.find(keyOf(sheet, record, field));
  if (it != byField_.end())
    for (NSMutableDictionary* e : it->second) found->addObject(e);
  return found;
}

NSMutableArray* OxConflictList::openConflicts() {
  std::vector<NSMutableDictionary*> open;
  for (NSObject* o : *entries_) {
    auto* e = cast<NSMutableDictionary>(o);
    if (!e) continue;
    NSObject* lost = e->objectForKey("lostValue"_ns);
    NSObject* kept = e->objectForKey("keptValue"_ns);
    // Equal values leave nothing to decide, but the entry stays listed: a later winner may change
    // the kept value and open it again.
    if (lost == kept || (lost && kept && lost->isEqual(kept))) continue;
    open.push_back(e);
  }
  auto sortKey = [](NSMutableDictionary* e) {
    return keyOf(cast<NSString>(e->objectForKey("sheet"_ns)), cast<NSString>(e->objectForKey("record"_ns)),
                 cast<NSString>(e->objectForKey("field"_ns))) +
           '\x1f' + OxStringOf(e->objectForKey("lostBy"_ns));
  };
  // Sorting makes the order independent of arrival. It compares text, so record "r10" comes before
  // "r2".
  std::sort(open.begin(), open.end(),
            [&](NSMutableDictionary* a, NSMutableDictionary* b) { return sortKey(a) < sortKey(b); });
  NSMutableArray* out = NSMutableArray::array();
  for (NSMutableDictionary* e : open) out->addObject(e);
  return out;
}

NSDate* OxConflictList::dateOfStampTime(double time) {
  // Made once and kept for the whole process.
  static NSDate* origin = NSDate::alloc()->initWithString("1601-01-01 00:00:00 +0100"_ns);
  return origin->addTimeInterval(time);
}

// Rounds down to whole seconds, 12.7 giving 12, so changes within the same second compare as
// equally late.
double OxConflictList::stampTimeOfDate(NSDate* date) { return date ? std::floor(date->timeIntervalSince1970()) : 0; }

}  // namespace oak
