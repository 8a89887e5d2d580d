// OxTableDataSource: the filtered view of a sheet's record matrix that its
// record table shows. It keeps the matrix rows that pass the sheet's filters
// (current user, own records, value, date and reference filters), translates
// between table rows and matrix rows, and turns stored values into display
// texts: dates in the short form, creator and modifier as names, references
// as the referenced records' display fields joined by "; ".
//
// A search text narrows the rows further: a row stays when one of the
// table's columns shows the text (case does not matter, for German and
// Czech letters too). The texts searched are the ones the table shows
// (dates in the short form, names of creators, referenced records' display
// texts); they are made once per filtering and kept while the user types.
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
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

  // Recomputes the rows that pass, in the matrix's current order, and of
  // them those the search text finds.
  void filter();
  bool passesFilter(NSDictionary* record);

  // ---- search ----
  // The text the shown rows must hold; null or empty shows every row that
  // passes the filters. Narrows the rows at once (without filtering anew).
  void setSearchText(NSString* text);
  NSString* searchText() const { return searchText_; }
  // The columns searched: the table's column identifiers (the seen marker
  // "_seen_" is left out). Until set, the sheet's fields.
  void setSearchColumns(NSArray* identifiers);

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
  // A searched column: its identifier and how its values are shown.
  struct SearchedColumn {
    NSString* identifier;
    enum class Kind { kText, kReference, kPerson } kind;
  };
  std::vector<SearchedColumn> searchedColumns();
  // The shown texts of a record's searched columns, folded for searching.
  std::string searchableTextOf(NSDictionary* record, const std::vector<SearchedColumn>& columns);
  // objectIndices from the rows that pass the filters and the search.
  void applySearch();

  Ref<OxMatrix> matrix_;
  Ref<NSMutableDictionary> fields_;
  NSDictionary* sheets_ = nullptr;
  Ref<OxKeyedArrays> filters_;
  Ref<OxKeyedArrays> referenceFilters_;
  Ref<OxKeyedArrays> dateFilters_;
  Ref<NSMutableArray> objectIndices_;
  Ref<NSDictionary> specialFilters_;
  bool readOwn_ = false;
  // The search: its text as typed and folded, the columns, the matrix rows
  // that pass the filters, their searchable texts (made on the first search
  // after a filtering) and which of them the last search found.
  Ref<NSString> searchText_;
  std::string foldedSearch_;
  std::string lastSearch_;
  Ref<NSArray> searchColumns_;
  Ref<NSMutableArray> fieldNames_;
  std::vector<int32_t> passing_;
  std::vector<std::string> searchable_;
  std::vector<uint32_t> found_;
  // While the searchable texts are made: reference values' folded texts.
  std::unordered_map<std::string, std::string> referenceTexts_;
};

// The text folded for searching: ASCII, Latin-1 and Latin Extended-A
// letters in lower case (A-Z, Ä, Ö, Ü, Č, Ř, Š, Ž, Ů ...); other bytes as
// they are.
std::string OxFoldForSearch(std::string_view text);
// The same, appended to `folded`.
void OxAppendFoldedForSearch(std::string* folded, std::string_view text);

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
