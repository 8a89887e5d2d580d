// OxTableDataSource: the filtered view of a sheet's record matrix that its
// record table shows. It keeps the matrix rows that pass the sheet's filters
// (current user, own records, value, date and reference filters), translates
// between table rows and matrix rows, and turns stored values into display
// texts: dates in the short form, creator and modifier as names, references
// as the referenced records' display fields joined by "; ".
//
// OxSimpleDataSource serves a plain list of texts (choice lists).
//
// The first filtering in the process reads the current user's identity text
// from the workspace and keeps it, process-wide, for every data source.
//
// Ownership: the data source holds its matrix, the field definitions, the
// filters and the row list; the workspace's sheets dictionary is borrowed
// (the workspace outlives every data source). Results are borrowed or, where
// stated, new objects registered in the current pool.
//
// Threading: main thread; no lock is taken.
#pragma once

#include <cstdint>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "sync/OxKeyedArrays.h"
#include "workspace/OxMatrix.h"

namespace oak {

class OxTableDataSource : public NSObject {
  OAK_CLASS(OxTableDataSource, NSObject)
 public:
  // Keeps, of the field definitions, those of kind "reference" or
  // "multireference" under their names.
  OxTableDataSource* initWithMatrix_fields_sheets_filters_referenceFilters_dateFilters_specialFilters_readOwn(
      OxMatrix* matrix, NSArray* fields, NSDictionary* sheets, OxKeyedArrays* filters, OxKeyedArrays* referenceFilters,
      OxKeyedArrays* dateFilters, NSDictionary* specialFilters, bool readOwn);

  // Recomputes the rows that pass, in the matrix's current order.
  void filter();
  bool passesFilter(NSDictionary* record);

  uint32_t numberOfRowsInTableView(NSObject* tableView);
  // The display value of the column's field in the table row.
  NSObject* tableView_objectValueForTableColumn_row(NSObject* tableView, NSObject* column, int32_t row);
  // Table row -> matrix row, or -1 outside the filtered rows.
  int32_t translateIndex(int32_t row);
  // Matrix row -> table row, or -1 when the row did not pass (a binary
  // search: objectIndices is ascending).
  int32_t translateIndexReversely(int32_t row);
  NSMutableArray* objectIndices() const { return objectIndices_; }
  // The records of the filtered rows, in order; a new array.
  NSMutableArray* allObjectsFiltered();
  // A reference value as the referenced records' display texts joined by
  // "; " (missing records left out); other fields' values unchanged.
  NSObject* resolveValue_forField(NSObject* value, NSString* field);

  OxMatrix* matrix() const { return matrix_; }
  // The identity text every data source filters by (the cache), or null
  // before the first filtering. resetCurrentUserCache forgets it (tests
  // that run several users in one process).
  static NSString* cachedCurrentUser();
  static void resetCurrentUserCache();

 private:
  // The display text of one referenced record: the values of the
  // definition's display fields (or the names themselves), blank-separated
  // and trimmed.
  NSString* displayTextOf(NSDictionary* record, NSArray* definition);
  OxMatrix* matrixOfSheet(NSString* sheetName);
  // The filters' keys, listed once per filtering instead of once per record.
  struct FilterKeys {
    Ref<NSMutableArray> values, dates, references;
  };
  FilterKeys filterKeys();
  bool passesFilterWithKeys(NSDictionary* record, const FilterKeys& keys);

  Ref<OxMatrix> matrix_;
  Ref<NSMutableDictionary> fields_;
  NSDictionary* sheets_ = nullptr;
  Ref<OxKeyedArrays> filters_;
  Ref<OxKeyedArrays> referenceFilters_;
  Ref<OxKeyedArrays> dateFilters_;
  Ref<NSMutableArray> objectIndices_;
  Ref<NSDictionary> specialFilters_;
  bool readOwn_ = false;
};

class OxSimpleDataSource : public NSObject {
  OAK_CLASS(OxSimpleDataSource, NSObject)
 public:
  OxSimpleDataSource* init();
  void addAnItem(NSObject* item);
  void removeAllItems();
  uint32_t numberOfRowsInTableView(NSObject* tableView);
  // The item at the row, whatever the column.
  NSObject* tableView_objectValueForTableColumn_row(NSObject* tableView, NSObject* column, int32_t row);
  int32_t indexOfItem(NSObject* item);
  NSMutableArray* items() const { return items_; }

 private:
  Ref<NSMutableArray> items_;
};

}  // namespace oak
