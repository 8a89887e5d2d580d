/*
 * Decides which records of a matrix a table shows, and what text stands in its cells. filter()
 * tests the sorted records against the sheet's declared filters and the read-own right and keeps
 * the positions that pass in passing_; applySearch() then narrows those by the search text into
 * objectIndices_, the row list the table methods read. Both lists hold positions in the matrix's
 * sorted order, so filter() has to run again once that order or the records change. The current
 * user's text is shared by all data sources of the process and is loaded by the first filter()
 * after a reset. A second, plain data source at the end shows a list of items as it stands.
 */
#include "workspace/OxTableDataSource.h"

#include "workspace/OxLocalization.h"
#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSLog.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxFieldDefinition.h"
#include "workspace/OxSheet.h"
#include "workspace/OxText.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(OxTableDataSource, NSObject,
                 .methods({oak::method("filter", &OxTableDataSource::filter),
                           oak::method("passesFilter:", &OxTableDataSource::passesFilter),
                           oak::method("numberOfRowsInTableView:", &OxTableDataSource::numberOfRowsInTableView),
                           oak::method("tableView:objectValueForTableColumn:row:",
                                       &OxTableDataSource::tableView_objectValueForTableColumn_row),
                           oak::method("translateIndex:", &OxTableDataSource::translateIndex),
                           oak::method("translateIndexReversely:", &OxTableDataSource::translateIndexReversely),
                           oak::method("objectIndices", &OxTableDataSource::objectIndices),
                           oak::method("allObjectsFiltered", &OxTableDataSource::allObjectsFiltered),
                           oak::method("resolveValue:forField:", &OxTableDataSource::resolveValue_forField)}));

// Rows are the items themselves in the order they were added, so a row number is also the item's
// position and needs no translation.
OAK_DEFINE_CLASS(OxSimpleDataSource, NSObject,
                 .methods({oak::method("addAnItem:", &OxSimpleDataSource::addAnItem),
                           oak::method("removeAllItems", &OxSimpleDataSource::removeAllItems),
                           oak::method("numberOfRowsInTableView:", &OxSimpleDataSource::numberOfRowsInTableView),
                           oak::method("tableView:objectValueForTableColumn:row:",
                                       &OxSimpleDataSource::tableView_objectValueForTableColumn_row),
                           oak::method("indexOfItem:", &OxSimpleDataSource::indexOfItem)}));

namespace {

// Guards the two variables below, which all data sources share.
std::mutex cacheMutex;
// Kept apart from cachedUser because null is a valid cached result: without a workspace the cache
// counts as filled with no user, until it is reset.
bool cacheFilled = false;
Ref<NSString> cachedUser;

// Whether one of the listed texts equals `value`.
bool listContains(NSArray* texts, NSObject* value) {
  // A missing value matches nothing, so a record that lacks a filtered field is rejected by the
  // value filter that calls this.
  if (!texts || !value) return false;
  for (NSObject* t : *texts)
    if (t && t->isEqual(value)) return true;
  return false;
}

}  // namespace

// Null until some filter() has filled the cache. Reading it does not load the user, so
// passesFilter() called on its own relies on an earlier filter().
NSString* OxTableDataSource::cachedCurrentUser() {
  std::lock_guard<std::mutex> lock(cacheMutex);
  return cachedUser;
}

// Drops the user for every data source at once; the next filter() of whichever one runs first
// reads it anew from its own workspace.
void OxTableDataSource::resetCurrentUserCache() {
  std::lock_guard<std::mutex> lock(cacheMutex);
  cacheFilled = false;
  cachedUser = nullptr;
}

OxTableDataSource*
OxTableDataSource::initWithMatrix_fields_sheets_filters_referenceFilters_dateFilters_specialFilters_readOwn(
    OxMatrix* matrix, NSArray* fields, NSDictionary* sheets, OxKeyedArrays* filters, OxKeyedArrays* referenceFilters,
    OxKeyedArrays* dateFilters, NSDictionary* specialFilters, bool readOwn) {
  // Builds no rows: until filter() runs, objectIndices_ is unset and the table counts zero rows.
  matrix_ = matrix;
  fields_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(16));
  fieldNames_ = adopt(NSMutableArray::alloc()->init());
  if (fields) {
    for (NSObject* o : *fields) {
      auto* definition = cast<NSArray>(o);
      // Every named field goes into fieldNames_, the default search columns, while fields_ takes
      // just the reference fields. A hit in fields_ therefore doubles as the test for "this column
      // holds record ids", in the search as well as in the cell display.
      if (OxFieldDescriptor::name(definition)) fieldNames_->addObject(OxFieldDescriptor::name(definition));
      if (OxFieldDescriptor::isReference(definition))
        fields_->setObject_forKey(definition, OxFieldDescriptor::name(definition));
    }
  }
  // Any of these collections may be null, which means that no filter of that kind applies or, for
  // the sheets, that no referenced record can be found.
  sheets_ = sheets;
  filters_ = filters;
  referenceFilters_ = referenceFilters;
  dateFilters_ = dateFilters;
  specialFilters_ = specialFilters;
  readOwn_ = readOwn;
  return this;
}

// Null for an unknown sheet name or an entry that is no OxSheet. The callers treat a null matrix
// like one in which no id is found.
OxMatrix* OxTableDataSource::matrixOfSheet(NSString* sheetName) {
  auto* sheet = (sheets_ && sheetName) ? cast<OxSheet>(sheets_->objectForKey(sheetName)) : nullptr;
  return sheet ? sheet->matrix() : nullptr;
}

void OxTableDataSource::filter() {
  {
    // The lock must end with this block: passesFilterWithKeys() calls cachedCurrentUser(), which
    // takes the same non-recursive mutex, and holding it through the loop below would deadlock.
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (!cacheFilled) {
      OxWorkspace* workspace = matrix_ ? matrix_->workspace() : nullptr;
      cachedUser = workspace ? copyOf(workspace->currentUserId()) : nullptr;
      cacheFilled = true;
    }
  }
  AutoreleasePool pool;
  // The search state goes together with passing_, because searchable_ and found_ are positions in
  // it. applySearch() notices stale texts by their count alone, so a new result of the same length
  // would otherwise be searched with the old rows' texts.
  passing_.clear();
  searchable_.clear();
  found_.clear();
  lastSearch_.clear();
  if (matrix_) {
    // The key lists are gathered once for the whole pass instead of once per record.
    const FilterKeys keys = filterKeys();
    NSMutableArray* records = matrix_->allObjectsSorted();
    const uint32_t n = records->count();
    passing_.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      // Frees the temporary texts and dates of one record before the next, so a large matrix does
      // not pile them up.
      AutoreleasePool inner;
      // Positions are added in ascending order, which the binary search in
      // translateIndexReversely() depends on.
      if (passesFilterWithKeys(cast<NSDictionary>(records->objectAtIndex(i)), keys))
        passing_.push_back(static_cast<int32_t>(i));
    }
  }
  // A search text set earlier stays in force after refiltering.
  applySearch();
}

void OxTableDataSource::setSearchText(NSString* text) {
  // Folded once here, as the record texts are folded too and the comparison is then a plain byte
  // search. A null text folds to nothing and brings back all rows that pass. The filters are not
  // run again.
  searchText_ = copyOf(text);
  foldedSearch_ = text ? OxFoldForSearch(text->view()) : std::string();
  applySearch();
}

void OxTableDataSource::setSearchColumns(NSArray* identifiers) {
  // The list is copied, and null returns to all declared fields. The visible rows do not change
  // yet: the next setSearchText() or filter() rebuilds the texts with the new columns.
  searchColumns_ = identifiers ? NSArray::arrayWithArray(identifiers) : nullptr;
  searchable_.clear();
  found_.clear();
  lastSearch_.clear();
}

// Settles the kind of each column once per build of the search texts, so that the work per record
// is a simple branch.
std::vector<OxTableDataSource::SearchedColumn> OxTableDataSource::searchedColumns() {
  std::vector<SearchedColumn> out;
  NSArray* columns = searchColumns_ ? searchColumns_.get() : fieldNames_.get();
  for (NSObject* c : *columns) {
    auto* identifier = cast<NSString>(c);
    if (!identifier || identifier->view() == "_seen_") continue;
    SearchedColumn column{identifier, SearchedColumn::Kind::kText};
    if (fields_->objectForKey(identifier)) {
      column.kind = SearchedColumn::Kind::kReference;
    } else if (identifier->isEqualToString(OxCreatorKey()) || identifier->isEqualToString(OxModifierKey())) {
      column.kind = SearchedColumn::Kind::kPerson;
    }
    out.push_back(column);
  }
  return out;
}

std::string OxTableDataSource::searchableTextOf(NSDictionary* record, const std::vector<SearchedColumn>& columns) {
  std::string out;
  if (!record) return out;
  for (const SearchedColumn& column : columns) {
    // Each value present ends in a line break, which keeps a search from matching across two
    // columns: "Red" and "Blue" become "red\nblue\n", and "redb" finds nothing.
    NSObject* value = record->objectForKey(column.identifier);
    if (!value || cast<NSNull>(value)) continue;
    if (column.kind == SearchedColumn::Kind::kReference) {
      // Many records refer to the same few: each display text is made once
      // per filtering.
      std::string key(column.identifier->view());
      // The column is part of the key because two columns may show the same record with different
      // words. The rest is the whole field value, so a list of ids is cached as one text.
      key += '\n';
      key += OxDescriptionOf(value)->view();
      auto known = referenceTexts_.find(key);
      if (known == referenceTexts_.end()) {
        auto* resolved = cast<NSString>(resolveValue_forField(value, column.identifier));
        known = referenceTexts_.emplace(std::move(key), OxFoldForSearch(resolved ? resolved->view() : "")).first;
      }
      out += known->second;
    } else if (auto* text = cast<NSString>(value)) {
      // Without a slash, find() gives npos and substr() keeps the whole text.
      std::string_view shown = text->view();
      // Creator and modifier show the name before the unit.
      if (column.kind == SearchedColumn::Kind::kPerson) shown = shown.substr(0, shown.find('/'));
      OxAppendFoldedForSearch(&out, shown);
    } else if (auto* date = cast<NSDate>(value)) {
      // The same date text the table cell shows, so what the user reads is what the search finds.
      OxAppendFoldedForSearch(&out, OxDateText(date)->view());
    } else {
      OxAppendFoldedForSearch(&out, value->description()->view());
    }
    out += '\n';
  }
  return out;
}

void OxTableDataSource::applySearch() {
  AutoreleasePool pool;
  Ref<NSMutableArray> rows =
      adopt(NSMutableArray::alloc()->initWithCapacity(static_cast<uint32_t>(passing_.size()) + 1));
  // With no search text every passing row is shown. searchable_ is kept, so the next search need
  // not rebuild it; clearing lastSearch_ makes that search look at all rows.
  if (foldedSearch_.empty()) {
    found_.clear();
    lastSearch_.clear();
    for (int32_t r : passing_) rows->addObject(NSNumber::numberWithInt(r));
    objectIndices_ = rows;
    return;
  }
  // Differing sizes mean the texts were cleared by filter() or setSearchColumns() and not built
  // since. They are made here, on the first real search, so tables that are never searched don't
  // pay for them.
  if (searchable_.size() != passing_.size()) {
    // The texts of the rows that pass, once per filtering.
    referenceTexts_.clear();
    searchable_.clear();
    searchable_.reserve(passing_.size());
    NSMutableArray* records = matrix_ ? matrix_->allObjectsSorted() : nullptr;
    const std::vector<SearchedColumn> columns = searchedColumns();
    for (size_t k = 0; k < passing_.size();) {
      // A pool for a run of rows: dates and references make texts.
      AutoreleasePool inner;
      // The inner loop advances k for both loops: 600 rows are handled in runs of 256, 256 and 88,
      // each with its own pool.
      for (const size_t end = std::min(passing_.size(), k + 256); k < end; ++k) {
        auto* record =
            records ? cast<NSDictionary>(records->objectAtIndex(static_cast<uint32_t>(passing_[k]))) : nullptr;
        // A missing record still adds an empty text, which keeps searchable_ parallel to passing_.
        searchable_.push_back(searchableTextOf(record, columns));
      }
    }
    referenceTexts_.clear();
    found_.clear();
    lastSearch_.clear();
  }
  // A text that holds the last one can only find fewer rows: only those
  // the last search found are looked at.
  std::vector<uint32_t> next;
  // Going from "re" to "red" looks through found_ alone; going back from "red" to "re" is not
  // narrowing, and all texts are searched again.
  const bool narrowing = !lastSearch_.empty() && foldedSearch_.find(lastSearch_) != std::string::npos;
  if (narrowing) {
    for (uint32_t k : found_)
      if (searchable_[k].find(foldedSearch_) != std::string::npos) next.push_back(k);
  } else {
    for (uint32_t k = 0; k < searchable_.size(); ++k)
      if (searchable_[k].find(foldedSearch_) != std::string::npos) next.push_back(k);
  }
  // found_ holds positions in passing_, not matrix rows, and the loop below translates them: with
  // passing_ 2, 5, 9 and found_ 0, 2 the table gets rows 2 and 9. Both paths above keep the
  // ascending order.
  found_ = std::move(next);
  lastSearch_ = foldedSearch_;
  for (uint32_t k : found_) rows->addObject(NSNumber::numberWithInt(passing_[k]));
  objectIndices_ = rows;
}

// A kind of filter that is not set leaves its list null, and passesFilterWithKeys() skips it.
OxTableDataSource::FilterKeys OxTableDataSource::filterKeys() {
  FilterKeys keys;
  if (filters_) keys.values = filters_->allKeys();
  if (dateFilters_) keys.dates = dateFilters_->allKeys();
  if (referenceFilters_) keys.references = referenceFilters_->allKeys();
  return keys;
}

// The words come from the referring field's definition, the values from the referenced record, so
// one record can read differently in two columns.
NSString* OxTableDataSource::displayTextOf(NSDictionary* record, NSArray* definition) {
  return OxShownWordsText(record, OxFieldDescriptor::shownFields(definition));
}

// For testing a single record; it gathers the filter keys on every call, which filter() avoids in
// its loop.
bool OxTableDataSource::passesFilter(NSDictionary* record) { return passesFilterWithKeys(record, filterKeys()); }

// All conditions must hold, and the first that fails rejects the record.
bool OxTableDataSource::passesFilterWithKeys(NSDictionary* record, const FilterKeys& keys) {
  if (!record) return false;
  NSString* me = cachedCurrentUser();
  // The current user's unique identifier (the key's), which decides whose a
  // record is wherever the record keeps its creator's.
  OxWorkspace* workspace = matrix_ ? matrix_->workspace() : nullptr;
  // Null without a workspace, user info or identifier; the read-own test then falls back to
  // comparing the creator's text.
  NSObject* myId = workspace && workspace->userInfo() ? workspace->userInfo()->objectForKey("UniqueID"_ns) : nullptr;

  // Current-user filter: the record's user field must name the current user.
  NSObject* userField = specialFilters_ ? specialFilters_->objectForKey("currentUser"_ns) : nullptr;
  if (auto* field = cast<NSString>(userField)) {
    OxMatrix* users = matrixOfSheet("user"_ns);
    // The field must hold the id of one record in the "user" sheet; an id that finds no user
    // rejects the record.
    NSDictionary* user = users ? users->objectWithRecordId(cast<NSString>(record->objectForKey(field))) : nullptr;
    if (!user) return false;
    // Rebuilds the form the current user's text is compared in: first name A, last name B, unit C
    // and company D give "A B/C/D". The match is exact, so a different unit or company in the user
    // record is enough to fail it.
    NSString* identity = NSString::stringWithFormat(
        "%s %s/%s/%s", OxTextOf(user->objectForKey("firstName"_ns)), OxTextOf(user->objectForKey("lastName"_ns)),
        OxTextOf(user->objectForKey("orgUnit"_ns)), OxTextOf(user->objectForKey("company"_ns)));
    if (!identity->isEqual(me)) return false;
  }

  // Read-own right: only the current user's own records.
  if (readOwn_) {
    // When both identifiers exist they alone decide, and a mismatch is not rescued by an equal
    // name. The creator's text counts only when one of them is missing, and a record with neither
    // is rejected.
    if (NSObject* creatorId = myId ? record->objectForKey(OxCreatorIdKey()) : nullptr) {
      if (!creatorId->isEqual(myId)) return false;
    } else {
      NSObject* creator = record->objectForKey(OxCreatorKey());
      if (!creator || !creator->isEqual(me)) return false;
    }
  }

  // Value filters: the field's value is one of the listed values.
  if (keys.values) {
    // Several fields are joined by "and", the texts listed for one field by "or": with "open" and
    // "waiting" listed, a record holding "closed" or no value fails.
    for (NSObject* field : *keys.values) {
      if (!listContains(filters_->objectsForKey(field), record->objectForKey(field))) return false;
    }
  }

  // Date filters, bounds in days relative to now, both inclusive.
  if (keys.dates) {
    for (NSObject* field : *keys.dates) {
      auto* date = cast<NSDate>(record->objectForKey(field));
      // Unlike the value filters, a record without a date is not rejected here; this field is
      // passed over.
      if (!date) {
        NSLog("not NSDate!");
        continue;
      }
      // When a field has several ranges, the date must lie in all of them.
      for (NSObject* o : *dateFilters_->objectsForKey(field)) {
        auto* bounds = cast<NSArray>(o);
        if (!bounds) continue;
        auto* lowerDays = cast<NSString>(bounds->objectAtIndex(0));
        auto* upperDays = cast<NSString>(bounds->objectAtIndex(1));
        NSDate* now = NSDate::date();
        // Days count from this very moment, not from midnight: bounds -7 and 0 accept the last
        // 604800 seconds and reject a time later today. A bound that is no text counts as 0.
        NSDate* lower = now->addTimeInterval(static_cast<double>(lowerDays ? lowerDays->floatValue() : 0) * 24 * 3600);
        NSDate* upper = now->addTimeInterval(static_cast<double>(upperDays ? upperDays->floatValue() : 0) * 24 * 3600);
        if (date->compare(lower) < 0 || date->compare(upper) > 0) return false;
      }
    }
  }

  // Reference filters: some referenced record's display text is listed.
  if (keys.references) {
    for (NSObject* k : *keys.references) {
      // The key is a pair of field name and referenced sheet name, so one field can carry a filter
      // for each sheet.
      auto* key = cast<NSArray>(k);
      if (!key) continue;
      NSObject* field = key->objectAtIndex(0);
      auto* value = cast<NSString>(record->objectForKey(field));
      if (!value) return false;
      NSArray* definition = cast<NSArray>(fields_->objectForKey(field));
      OxMatrix* referenced = matrixOfSheet(cast<NSString>(key->objectAtIndex(1)));
      NSArray* listed = referenceFilters_->objectsForKey(key);
      bool passes = false;
      // The field may hold several ids separated by spaces; one whose display text is listed is
      // enough.
      for (NSObject* id : *value->componentsSeparatedByString(" "_ns)) {
        NSDictionary* target = referenced ? referenced->objectWithRecordId(cast<NSString>(id)) : nullptr;
        NSString* text = target ? displayTextOf(target, definition) : ""_ns;
        if (listContains(listed, text)) {
          passes = true;
          break;
        }
      }
      if (!passes) return false;
    }
  }
  return true;
}

uint32_t OxTableDataSource::numberOfRowsInTableView(NSObject*) { return objectIndices_ ? objectIndices_->count() : 0; }

// From a table row to a position in the sorted matrix: with objectIndices_ 2, 5, 9, row 1 gives 5.
// A row outside the list gives -1.
int32_t OxTableDataSource::translateIndex(int32_t row) {
  if (!objectIndices_ || row < 0 || static_cast<uint32_t>(row) >= objectIndices_->count()) return -1;
  return cast<NSNumber>(objectIndices_->objectAtIndex(static_cast<uint32_t>(row)))->intValue();
}

int32_t OxTableDataSource::translateIndexReversely(int32_t row) {
  if (!objectIndices_) return -1;
  // The rows that passed are kept in ascending order: halve the range.
  uint32_t low = 0;
  uint32_t high = objectIndices_->count();
  // Looking for 9 in 2, 5, 9: the middle is 5, which is smaller, so low becomes 2 and the next
  // look finds row 2. Looking for 4 empties the range and gives -1, the answer for a record the
  // filters or the search hide.
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    const int32_t at = static_cast<NSNumber*>(objectIndices_->objectAtIndex(middle))->intValue();
    if (at == row) return static_cast<int32_t>(middle);
    if (at < row) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return -1;
}

NSMutableArray* OxTableDataSource::allObjectsFiltered() {
  NSMutableArray* records = NSMutableArray::array();
  if (!objectIndices_ || !matrix_) return records;
  NSMutableArray* rows = matrix_->allObjectsSorted();
  // The records come in the order shown, search included. The stored positions are applied to the
  // present sorted list, so they have to stem from a filter() over the same records.
  for (NSObject* o : *objectIndices_) {
    NSObject* record = rows->objectAtIndex(static_cast<uint32_t>(cast<NSNumber>(o)->intValue()));
    if (record) records->addObject(record);
  }
  return records;
}

NSObject* OxTableDataSource::tableView_objectValueForTableColumn_row(NSObject* tableView, NSObject* column,
                                                                     int32_t row) {
  if (!matrix_) return nullptr;
  // A row outside the list reaches the matrix as -1. The raw value is then turned into display
  // text in steps: dates, the short form of creator and modifier, and last the references.
  NSObject* value = matrix_->tableView_objectValueForTableColumn_row(tableView, column, translateIndex(row));
  if (auto* date = cast<NSDate>(value)) value = OxDateText(date);
  auto* identifier = cast<NSString>(send(column, "identifier").object);
  if (identifier && (identifier->isEqualToString(OxCreatorKey()) || identifier->isEqualToString(OxModifierKey()))) {
    if (auto* text = cast<NSString>(value)) {
      // "A B/C/D" is shown as "A B", the same cut the search text uses. Cutting at a byte position
      // is sound because a slash byte never occurs inside a longer UTF-8 sequence.
      const size_t slash = text->view().find('/');
      if (slash != std::string_view::npos)
        value = autoreleased(NSString::alloc()->initWithBytes_length(text->UTF8String(), slash));
    }
  }
  return resolveValue_forField(value, identifier);
}

NSObject* OxTableDataSource::resolveValue_forField(NSObject* value, NSString* field) {
  auto* definition = field ? cast<NSArray>(fields_->objectForKey(field)) : nullptr;
  // A value of a non-reference column, or one that is no text, comes back unchanged, so callers
  // can pass any cell value through here.
  if (!definition) return value;
  auto* text = cast<NSString>(value);
  if (!text) return value;
  OxMatrix* referenced = matrixOfSheet(OxFieldDescriptor::referencedSheet(definition));
  std::string out;
  for (NSObject* id : *text->split()) {
    NSDictionary* target = referenced ? referenced->objectWithRecordId(cast<NSString>(id)) : nullptr;
    // Ids whose record is not found are left out of the text rather than shown raw.
    if (!target) continue;
    out += displayTextOf(target, definition)->view();
    out += "; ";
  }
  // Drops the separator after the last entry: "Red; Blue; " becomes "Red; Blue". With nothing
  // found there is nothing to cut.
  if (out.size() >= 2) out.resize(out.size() - 2);
  return NSString::stringWithUTF8String(out.c_str());
}

std::string OxFoldForSearch(std::string_view text) {
  std::string out;
  // Folding never changes the number of bytes, so this one reservation is enough.
  out.reserve(text.size());
  OxAppendFoldedForSearch(&out, text);
  return out;
}

// Appends, so that the columns of a record build up in one string without temporaries. Search text
// and record text must both go through this folding to be comparable.
void OxAppendFoldedForSearch(std::string* folded, std::string_view text) {
  std::string& out = *folded;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      continue;
    }
    // Two-byte sequences: U+0080 ... U+07FF.
    if (c >= 0xC2 && c <= 0xDF && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      // Five bits of the first byte and six of the second: C3 84 gives U+00C4, which becomes
      // U+00E4 below and is written back as C3 A4.
      uint32_t code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      // U+00D7 is the multiplication sign, which lies among the capitals but has no small form.
      if (code >= 0xC0 && code <= 0xDE && code != 0xD7) {
        code += 0x20;  // Latin-1 capitals
      } else if (code >= 0x100 && code <= 0x17F) {
        // Latin Extended-A: capitals even and small letters odd, except in
        // U+0139 ... U+0148 and U+0179 ... U+017E, where it is the other
        // way round; U+0130, U+0131, U+0138, U+0149 stay.
        const bool oddCapitals = (code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E);
        // The small form of U+0178 lies outside this block, at U+00FF, so the step of one used for
        // the others would be wrong.
        if (code == 0x178) {
          code = 0xFF;
        } else if (code != 0x130 && code != 0x131 && code != 0x138 && code != 0x149 && code != 0x17F) {
          // U+0100 is even and becomes U+0101; U+0141 lies in a range with odd capitals and
          // becomes U+0142, while U+0142 itself stays.
          if (oddCapitals ? (code % 2 == 1) : (code % 2 == 0)) code += 1;
        }
      }
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      // Steps over the second byte, which has been written already.
      ++i;
      continue;
    }
    // Longer sequences and malformed bytes are copied byte by byte, so letters beyond the ranges
    // above match only in the same case.
    out.push_back(static_cast<char>(c));
  }
}

// ---- OxSimpleDataSource ----------------------------------------------------------

OxSimpleDataSource* OxSimpleDataSource::init() {
  // The other methods use the list without a null test, so init() has to run before any of them.
  items_ = adopt(NSMutableArray::alloc()->init());
  return this;
}

void OxSimpleDataSource::addAnItem(NSObject* item) { items_->addObject(item); }

void OxSimpleDataSource::removeAllItems() { items_->removeAllObjects(); }

uint32_t OxSimpleDataSource::numberOfRowsInTableView(NSObject*) { return items_->count(); }

NSObject* OxSimpleDataSource::tableView_objectValueForTableColumn_row(NSObject*, NSObject*, int32_t row) {
  // Negative rows give null here; a row past the end is left to the array.
  return row >= 0 ? items_->objectAtIndex(static_cast<uint32_t>(row)) : nullptr;
}

int32_t OxSimpleDataSource::indexOfItem(NSObject* item) { return items_->indexOfObject(item); }

}  // namespace oak
