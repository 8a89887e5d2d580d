// Importing records from a CSV file into a sheet.
//
// OxCSVTable and OxParseCSV read comma-separated text as RFC 4180 has it:
// values separated by one delimiter character, records ended by CR LF (a
// lone LF or CR ends one too), a value between double quotes may hold the
// delimiter, line breaks and doubled quotes. The text must be UTF-8 (a
// byte-order mark at its start is skipped). OxDetectCSVDelimiter picks the
// delimiter the file uses among comma, semicolon, tab and bar.
//
// OxCSVImport maps the file's columns to the sheet's fields (by the header
// row: a field's label or name, in any case; the mapping can be changed),
// matches every row on a chosen key field with the records already there,
// and makes a plan: which rows add a record, which change one, which leave
// one as it is and which are refused, and why (the user's rights, the
// sheet's "notempty" checks, values that do not fit their field's kind:
// dates, choices, references that name no record or several). run makes
// the plan afresh and writes it through the sheet's matrix, one
// transaction per batch of rows, committed with sending: the changes reach
// the other users like any other save.
//
// Values as the file gives them: texts as they are; dates as the export
// writes them ("2008-05-05 09:03:07 +0200", the zone is not read), as
// "2008-05-05" or in the short form "5.5.2008" (with a time "14:03" or
// "14:03:09" after a blank); a choice as one of its titles (case does not
// matter); a reference as the referenced record's display text (its shown
// words) or its identifier, a multireference as such texts joined by "; ".
// An empty value clears the field. A row with fewer values than the header
// leaves the missing fields as they are.
//
// Ownership: the import holds the sheet's parts it was given (the sheet
// itself is borrowed: it lives as long as the workspace). Results are
// borrowed or plain values. Threading: main thread, like the matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"

namespace oak {

class OxSheet;

// The rows of a CSV file: the values of each record, and the line each
// record starts on (counted from 1).
struct OxCSVTable {
  std::vector<std::vector<std::string>> rows;
  std::vector<uint32_t> lines;
  char delimiter = ',';
};

// The largest file an import reads.
constexpr size_t kOxImportMaxBytes = size_t{64} << 20;

// Reads `bytes` with `delimiter` into `table`. False, with the user's text
// of the problem in `problem`, for text that is not UTF-8 or a quoted value
// that does not end or is followed by other text.
bool OxParseCSV(std::string_view bytes, char delimiter, OxCSVTable* table, std::string* problem);
// The delimiter of the first records: of ',', ';', '\t' and '|' the one
// that splits every one of them into the same number of values, the most
// values winning; else the one that splits the first record most; ','
// when none splits it.
char OxDetectCSVDelimiter(std::string_view bytes);

// A date as an import reads it (see above), or null.
NSDate* OxDateFromImportText(std::string_view text);

class OxCSVImport {
 public:
  // The sheet's parts the import needs: its field labels (field name ->
  // label), the fields that must not be empty, and the defaults of new
  // records (field name -> text). Any of them may be null.
  OxCSVImport(OxSheet* sheet, NSDictionary* labels, NSSet* required, NSDictionary* defaults);

  // Reads the file (at most kOxImportMaxBytes) and maps its columns by the
  // header row. False, with the user's text of the problem, when it cannot
  // be read or holds no header row.
  bool readFile(const std::string& path, std::string* problem);
  bool readBytes(std::string_view bytes, std::string* problem);

  // ---- the columns ----
  size_t columnCount() const { return headers_.size(); }
  const std::string& header(size_t column) const { return headers_[column]; }
  // The field a column goes into, or null for a column that is not imported.
  NSString* fieldOfColumn(size_t column) const;
  // Maps the column to the field (null: not imported). A field takes one
  // column: another column mapped to it before is not imported any more.
  void setFieldOfColumn(size_t column, NSString* field);
  // The field names the sheet declares, in its order, and their labels.
  NSArray* fieldNames() const { return fieldNames_; }
  NSString* labelOfField(NSString* field) const;
  // The rows after the header.
  size_t rowCount() const { return table_.rows.size() > 0 ? table_.rows.size() - 1 : 0; }
  char delimiter() const { return table_.delimiter; }

  // The field whose values match rows to records (null: every row adds a
  // record). It must be a mapped field to match anything.
  NSString* keyField() const { return keyField_; }
  void setKeyField(NSString* field) { keyField_ = copyOf(field); }

  // ---- the plan ----
  enum class Action { kAdd, kChange, kUnchanged, kRefuse };
  struct Entry {
    uint32_t line = 0;
    Action action = Action::kRefuse;
    // The record changed or left alone.
    Ref<NSString> recordId;
    // What is written: (field, value) pairs, a null value clearing the field.
    std::vector<std::pair<Ref<NSString>, Ref<NSObject>>> values;
    // Why the row is refused (the user's text).
    std::string reason;
  };
  struct Counts {
    size_t added = 0, changed = 0, unchanged = 0, refused = 0;
  };
  struct Plan {
    std::vector<Entry> entries;
    Counts counts;
  };
  // What importing now would do, row by row; nothing is written.
  Plan plan();

  // Makes the plan and writes it: a transaction per `batch` rows, committed
  // with sending. `progress` is told how many rows are done before every
  // batch (outside any transaction) and stops the import by answering
  // false; the batches written before stay. The counts say what was done;
  // `cancelled` whether it stopped early, `stored` whether every record
  // reached the sheet's files.
  struct Outcome {
    Counts counts;
    bool cancelled = false;
    bool stored = true;
  };
  Outcome run(const std::function<bool(size_t done, size_t total)>& progress, size_t batch = 250);

 private:
  struct Context;
  void mapByHeader();
  Entry planRow(size_t row, Context& context);
  // The value the cell gives the field (null: cleared), or false with the
  // reason in the entry.
  bool convert(NSArray* descriptor, NSString* label, std::string_view cell, Entry* entry, Ref<NSObject>* out,
               Context* context);

  OxSheet* sheet_ = nullptr;
  Ref<NSDictionary> labels_;
  Ref<NSSet> required_;
  Ref<NSDictionary> defaults_;
  Ref<NSMutableArray> fieldNames_;
  Ref<NSMutableDictionary> descriptors_;
  OxCSVTable table_;
  std::vector<std::string> headers_;
  std::vector<Ref<NSString>> mapping_;
  Ref<NSString> keyField_;
};

}  // namespace oak
