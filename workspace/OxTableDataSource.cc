#include "workspace/OxTableDataSource.h"

#include <mutex>
#include <string>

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

OAK_DEFINE_CLASS(OxSimpleDataSource, NSObject,
                 .methods({oak::method("addAnItem:", &OxSimpleDataSource::addAnItem),
                           oak::method("removeAllItems", &OxSimpleDataSource::removeAllItems),
                           oak::method("numberOfRowsInTableView:", &OxSimpleDataSource::numberOfRowsInTableView),
                           oak::method("tableView:objectValueForTableColumn:row:",
                                       &OxSimpleDataSource::tableView_objectValueForTableColumn_row),
                           oak::method("indexOfItem:", &OxSimpleDataSource::indexOfItem)}));

namespace {

std::mutex cacheMutex;
bool cacheFilled = false;
Ref<NSString> cachedUser;

// Whether one of the listed texts equals `value`.
bool listContains(NSArray* texts, NSObject* value) {
  if (!texts || !value) return false;
  for (NSObject* t : *texts)
    if (t && t->isEqual(value)) return true;
  return false;
}

}  // namespace

NSString* OxTableDataSource::cachedCurrentUser() {
  std::lock_guard<std::mutex> lock(cacheMutex);
  return cachedUser;
}

void OxTableDataSource::resetCurrentUserCache() {
  std::lock_guard<std::mutex> lock(cacheMutex);
  cacheFilled = false;
  cachedUser = nullptr;
}

OxTableDataSource*
OxTableDataSource::initWithMatrix_fields_sheets_filters_referenceFilters_dateFilters_specialFilters_readOwn(
    OxMatrix* matrix, NSArray* fields, NSDictionary* sheets, OxKeyedArrays* filters, OxKeyedArrays* referenceFilters,
    OxKeyedArrays* dateFilters, NSDictionary* specialFilters, bool readOwn) {
  matrix_ = matrix;
  fields_ = adopt(NSMutableDictionary::alloc()->initWithCapacity(16));
  if (fields) {
    for (NSObject* o : *fields) {
      auto* definition = cast<NSArray>(o);
      if (OxFieldDescriptor::isReference(definition))
        fields_->setObject_forKey(definition, OxFieldDescriptor::name(definition));
    }
  }
  sheets_ = sheets;
  filters_ = filters;
  referenceFilters_ = referenceFilters;
  dateFilters_ = dateFilters;
  specialFilters_ = specialFilters;
  readOwn_ = readOwn;
  return this;
}

OxMatrix* OxTableDataSource::matrixOfSheet(NSString* sheetName) {
  auto* sheet = (sheets_ && sheetName) ? cast<OxSheet>(sheets_->objectForKey(sheetName)) : nullptr;
  return sheet ? sheet->matrix() : nullptr;
}

void OxTableDataSource::filter() {
  {
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (!cacheFilled) {
      OxWorkspace* workspace = matrix_ ? matrix_->workspace() : nullptr;
      cachedUser = workspace ? copyOf(workspace->currentUserId()) : nullptr;
      cacheFilled = true;
    }
  }
  AutoreleasePool pool;
  Ref<NSMutableArray> rows =
      adopt(NSMutableArray::alloc()->initWithCapacity(matrix_ ? matrix_->numberOfRows() + 1 : 1));
  if (matrix_) {
    const FilterKeys keys = filterKeys();
    NSMutableArray* records = matrix_->allObjectsSorted();
    const uint32_t n = records->count();
    for (uint32_t i = 0; i < n; ++i) {
      AutoreleasePool inner;
      if (passesFilterWithKeys(cast<NSDictionary>(records->objectAtIndex(i)), keys))
        rows->addObject(NSNumber::numberWithInt(static_cast<int32_t>(i)));
    }
  }
  objectIndices_ = rows;
}

OxTableDataSource::FilterKeys OxTableDataSource::filterKeys() {
  FilterKeys keys;
  if (filters_) keys.values = filters_->allKeys();
  if (dateFilters_) keys.dates = dateFilters_->allKeys();
  if (referenceFilters_) keys.references = referenceFilters_->allKeys();
  return keys;
}

NSString* OxTableDataSource::displayTextOf(NSDictionary* record, NSArray* definition) {
  return OxShownWordsText(record, OxFieldDescriptor::shownFields(definition));
}

bool OxTableDataSource::passesFilter(NSDictionary* record) { return passesFilterWithKeys(record, filterKeys()); }

bool OxTableDataSource::passesFilterWithKeys(NSDictionary* record, const FilterKeys& keys) {
  if (!record) return false;
  NSString* me = cachedCurrentUser();
  // The current user's unique identifier (the key's), which decides whose a
  // record is wherever the record keeps its creator's.
  OxWorkspace* workspace = matrix_ ? matrix_->workspace() : nullptr;
  NSObject* myId = workspace && workspace->userInfo() ? workspace->userInfo()->objectForKey("UniqueID"_ns) : nullptr;

  // Current-user filter: the record's user field must name the current user.
  NSObject* userField = specialFilters_ ? specialFilters_->objectForKey("currentUser"_ns) : nullptr;
  if (auto* field = cast<NSString>(userField)) {
    OxMatrix* users = matrixOfSheet("user"_ns);
    NSDictionary* user = users ? users->objectWithRecordId(cast<NSString>(record->objectForKey(field))) : nullptr;
    if (!user) return false;
    NSString* identity = NSString::stringWithFormat(
        "%s %s/%s/%s", OxTextOf(user->objectForKey("firstName"_ns)), OxTextOf(user->objectForKey("lastName"_ns)),
        OxTextOf(user->objectForKey("orgUnit"_ns)), OxTextOf(user->objectForKey("company"_ns)));
    if (!identity->isEqual(me)) return false;
  }

  // Read-own right: only the current user's own records.
  if (readOwn_) {
    if (NSObject* creatorId = myId ? record->objectForKey(OxCreatorIdKey()) : nullptr) {
      if (!creatorId->isEqual(myId)) return false;
    } else {
      NSObject* creator = record->objectForKey(OxCreatorKey());
      if (!creator || !creator->isEqual(me)) return false;
    }
  }

  // Value filters: the field's value is one of the listed values.
  if (keys.values) {
    for (NSObject* field : *keys.values) {
      if (!listContains(filters_->objectsForKey(field), record->objectForKey(field))) return false;
    }
  }

  // Date filters, bounds in days relative to now, both inclusive.
  if (keys.dates) {
    for (NSObject* field : *keys.dates) {
      auto* date = cast<NSDate>(record->objectForKey(field));
      if (!date) {
        NSLog("not NSDate!");
        continue;
      }
      for (NSObject* o : *dateFilters_->objectsForKey(field)) {
        auto* bounds = cast<NSArray>(o);
        if (!bounds) continue;
        auto* lowerDays = cast<NSString>(bounds->objectAtIndex(0));
        auto* upperDays = cast<NSString>(bounds->objectAtIndex(1));
        NSDate* now = NSDate::date();
        NSDate* lower = now->addTimeInterval(static_cast<double>(lowerDays ? lowerDays->floatValue() : 0) * 24 * 3600);
        NSDate* upper = now->addTimeInterval(static_cast<double>(upperDays ? upperDays->floatValue() : 0) * 24 * 3600);
        if (date->compare(lower) < 0 || date->compare(upper) > 0) return false;
      }
    }
  }

  // Reference filters: some referenced record's display text is listed.
  if (keys.references) {
    for (NSObject* k : *keys.references) {
      auto* key = cast<NSArray>(k);
      if (!key) continue;
      NSObject* field = key->objectAtIndex(0);
      auto* value = cast<NSString>(record->objectForKey(field));
      if (!value) return false;
      NSArray* definition = cast<NSArray>(fields_->objectForKey(field));
      OxMatrix* referenced = matrixOfSheet(cast<NSString>(key->objectAtIndex(1)));
      NSArray* listed = referenceFilters_->objectsForKey(key);
      bool passes = false;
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

int32_t OxTableDataSource::translateIndex(int32_t row) {
  if (!objectIndices_ || row < 0 || static_cast<uint32_t>(row) >= objectIndices_->count()) return -1;
  return cast<NSNumber>(objectIndices_->objectAtIndex(static_cast<uint32_t>(row)))->intValue();
}

int32_t OxTableDataSource::translateIndexReversely(int32_t row) {
  if (!objectIndices_) return -1;
  // The rows that passed are kept in ascending order: halve the range.
  uint32_t low = 0;
  uint32_t high = objectIndices_->count();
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
  for (NSObject* o : *objectIndices_) {
    NSObject* record = rows->objectAtIndex(static_cast<uint32_t>(cast<NSNumber>(o)->intValue()));
    if (record) records->addObject(record);
  }
  return records;
}

NSObject* OxTableDataSource::tableView_objectValueForTableColumn_row(NSObject* tableView, NSObject* column,
                                                                     int32_t row) {
  if (!matrix_) return nullptr;
  NSObject* value = matrix_->tableView_objectValueForTableColumn_row(tableView, column, translateIndex(row));
  if (auto* date = cast<NSDate>(value)) value = date->oakDescription();
  auto* identifier = cast<NSString>(send(column, "identifier").object);
  if (identifier && (identifier->isEqualToString(OxCreatorKey()) || identifier->isEqualToString(OxModifierKey()))) {
    if (auto* text = cast<NSString>(value)) {
      const size_t slash = text->view().find('/');
      if (slash != std::string_view::npos)
        value = autoreleased(NSString::alloc()->initWithBytes_length(text->UTF8String(), slash));
    }
  }
  return resolveValue_forField(value, identifier);
}

NSObject* OxTableDataSource::resolveValue_forField(NSObject* value, NSString* field) {
  auto* definition = field ? cast<NSArray>(fields_->objectForKey(field)) : nullptr;
  if (!definition) return value;
  auto* text = cast<NSString>(value);
  if (!text) return value;
  OxMatrix* referenced = matrixOfSheet(OxFieldDescriptor::referencedSheet(definition));
  std::string out;
  for (NSObject* id : *text->split()) {
    NSDictionary* target = referenced ? referenced->objectWithRecordId(cast<NSString>(id)) : nullptr;
    if (!target) continue;
    out += displayTextOf(target, definition)->view();
    out += "; ";
  }
  if (out.size() >= 2) out.resize(out.size() - 2);
  return NSString::stringWithUTF8String(out.c_str());
}

// ---- OxSimpleDataSource ----------------------------------------------------------

OxSimpleDataSource* OxSimpleDataSource::init() {
  items_ = adopt(NSMutableArray::alloc()->init());
  return this;
}

void OxSimpleDataSource::addAnItem(NSObject* item) { items_->addObject(item); }

void OxSimpleDataSource::removeAllItems() { items_->removeAllObjects(); }

uint32_t OxSimpleDataSource::numberOfRowsInTableView(NSObject*) { return items_->count(); }

NSObject* OxSimpleDataSource::tableView_objectValueForTableColumn_row(NSObject*, NSObject*, int32_t row) {
  return row >= 0 ? items_->objectAtIndex(static_cast<uint32_t>(row)) : nullptr;
}

int32_t OxSimpleDataSource::indexOfItem(NSObject* item) { return items_->indexOfObject(item); }

}  // namespace oak
