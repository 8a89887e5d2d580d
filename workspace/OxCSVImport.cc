/*
 * Turns delimited text into new and changed records of one sheet. readFile or readBytes has to
 * succeed first: it detects the delimiter, parses the text, takes the first record as the headers
 * and maps the columns to fields; setFieldOfColumn can then correct that mapping. plan judges the
 * later rows through planRow and convert without writing to the matrix, with one Context holding
 * the rights and the lookup tables. run makes a fresh plan and writes its additions and changes in
 * batches, one transaction each, checking the record rights again before each batch.
 */
#include "workspace/OxCSVImport.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "foundation/LXFileSystem.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "persistence/LXContainer.h"
#include "sync/LXDeltaRepository.h"
#include "sync/LXTransceiver.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxSheet.h"
#include "workspace/OxText.h"
#include "workspace/OxWorkspace.h"

namespace oak {

namespace {

// The user's text of a problem: the localized format of `key` filled in.
std::string say(const char* key, ...) {
  NSString* format = OxLocalizedString(key);
  va_list args;
  // The text is formatted twice, first only to measure it. Measuring uses up an argument list, so
  // it works on a copy and the original stays fresh for the second pass.
  va_start(args, key);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format->UTF8String(), copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The + 1 lets vsnprintf write its terminating zero into the place std::string keeps for it
  // after its last character. A failed or empty format gives an empty string.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format->UTF8String(), args);
  va_end(args);
  return out;
}

// The length of the UTF-8 sequence at `at`, or 0 when the bytes there are
// none (a stray continuation byte, a sequence cut short, an overlong form,
// a surrogate, or beyond U+10FFFF).
size_t utf8SequenceAt(std::string_view s, size_t at) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(at);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t code;
  // C0 and C1 are left out because they could only start overlong two-byte forms. That is why the
  // check after the loop needs no case for n == 2.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, code = c & 0x07;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. E2 82 AC, the euro sign: 0x2, then 0x82, then 0x20AC.
    code = (code << 6) | (b(at + i) & 0x3F);
  }
  // The length alone does not make a sequence valid: E0 80 80 decodes to 0, which needs one byte,
  // and ED A0 80 to 0xD800, a surrogate.
  if ((n == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
      (n == 4 && (code < 0x10000 || code > 0x10FFFF)))
    return 0;
  return n;
}

std::string lowercaseASCII(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for a negative char, and UTF-8 bytes from 0x80 up
  // are negative where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Takes off blanks and tabs only. The result points into the caller's bytes and must not outlive
// them.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

NSString* text(std::string_view s) { return autoreleased(NSString::alloc()->initWithBytes_length(s.data(), s.size())); }

// The text a value is compared by: its description, empty for none.
std::string comparable(NSObject* value) {
  // A missing value, NSNull and an empty string thus compare as equal, so clearing a field that is
  // already empty does not count as a change.
  if (!value || cast<NSNull>(value)) return std::string();
  return std::string(value->description()->view());
}


// Reads up to `limit` digits as a number; false when there are none.
bool readNumber(std::string_view s, size_t* at, size_t limit, int* out) {
  // Moves *at past the digits read and leaves it at the first character not taken, even if more
  // digits follow. The callers' limits of 2 and 4 keep the value far from overflow.
  size_t n = 0;
  int value = 0;
  while (*at < s.size() && n < limit && std::isdigit(static_cast<unsigned char>(s[*at]))) {
    value = value * 10 + (s[*at] - '0');
    ++*at, ++n;
  }
  *out = value;
  return n > 0;
}

bool expect(std::string_view s, size_t* at, char c) {
  // On a mismatch *at stays where it was, so a caller can try another form from the same place.
  if (*at >= s.size() || s[*at] != c) return false;
  ++*at;
  return true;
}

}  // namespace

// ---- the reader -----------------------------------------------------------------------

bool OxParseCSV(std::string_view bytes, char delimiter, OxCSVTable* table, std::string* problem) {
  // The table is emptied first and filled as records end, so after a failure it holds the records
  // before the faulty one. Callers must go by the return value.
  table->rows.clear();
  table->lines.clear();
  table->delimiter = delimiter;
  // A byte order mark left in place would become part of the first header, which would then match
  // no field, and would hide a quote that opens the first value.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  uint32_t line = 1;
  size_t at = 0;
  while (at < bytes.size()) {
    // A quoted value may span lines, so the record's first line is kept for messages about it.
    const uint32_t start = line;
    std::vector<std::string> record;
    std::string field;
    bool ended = false;
    while (!ended) {
      field.clear();
      if (at < bytes.size() && bytes[at] == '"') {
        // A quoted value: up to the quote that is not doubled.
        const uint32_t opened = line;
        ++at;
        for (;;) {
          if (at >= bytes.size()) {
            // Reports the line of the opening quote, not the end of the text, where the missing
            // quote is noticed.
            if (problem) *problem = say("import_openquote", opened);
            return false;
          }
          const char c = bytes[at];
          if (c == '"') {
            // A doubled quote stands for one quote: "a ""b""" in the file gives a "b".
            if (at + 1 < bytes.size() && bytes[at + 1] == '"') {
              field.push_back('"');
              at += 2;
              continue;
            }
            ++at;
            break;
          }
          const size_t n = utf8SequenceAt(bytes, at);
          if (n == 0) {
            if (problem) *problem = say("import_notutf8", line);
            return false;
          }
          // CR LF inside a value counts as one line: the CR is passed over here and its LF
          // counted. A CR without LF counts by itself.
          if (c == '\n' || (c == '\r' && (at + 1 >= bytes.size() || bytes[at + 1] != '\n'))) ++line;
          field.append(bytes.substr(at, n));
          at += n;
        }
        // Only a delimiter, a line break or the end may follow the closing quote; "a"b is refused
        // rather than guessed at.
        if (at < bytes.size() && bytes[at] != delimiter && bytes[at] != '\r' && bytes[at] != '\n') {
          if (problem) *problem = say("import_afterquote", line);
          return false;
        }
      } else {
        // A quote has its special meaning only as the first character of a value. In 5" pipe, or
        // after a leading blank, it is ordinary text.
        while (at < bytes.size() && bytes[at] != delimiter && bytes[at] != '\r' && bytes[at] != '\n') {
          const size_t n = utf8SequenceAt(bytes, at);
          if (n == 0) {
            if (problem) *problem = say("import_notutf8", line);
            return false;
          }
          field.append(bytes.substr(at, n));
          at += n;
        }
      }
      record.push_back(field);
      if (at < bytes.size() && bytes[at] == delimiter) {
        // The inner loop runs once more after a delimiter even at the end of the text, so "a,"
        // gives two values, the second empty.
        ++at;
        continue;
      }
      // The end of the record: CR LF, LF, CR or the end of the text.
      if (at < bytes.size() && bytes[at] == '\r') ++at;
      if (at < bytes.size() && bytes[at] == '\n' && (at == 0 || bytes[at - 1] != '\n')) ++at;
      ++line;
      ended = true;
    }
    // A blank line holds no record.
    if (record.size() == 1 && record[0].empty()) continue;
    // rows and lines grow together; planRow uses the same index for both.
    table->rows.push_back(std::move(record));
    table->lines.push_back(start);
  }
  return true;
}

char OxDetectCSVDelimiter(std::string_view bytes) {
  // The first records only: a few kilobytes tell.
  std::string_view head = bytes.substr(0, 64u << 10);
  const char candidates[] = {',', ';', '\t', '|'};
  char best = 0;
  // Starting at 1 means that a delimiter must split the first record into at least two values to
  // be chosen. On equal counts the earlier candidate stays, as the comparison is strict.
  size_t bestCount = 1;
  char widest = ',';
  size_t widestCount = 1;
  for (char d : candidates) {
    OxCSVTable table;
    // A cut-off last record may fail to parse; the records before it count.
    size_t cut = head.size();
    if (head.size() < bytes.size()) {
      // Cutting after the last LF drops the unfinished line, along with a multi-byte character the
      // size limit may have split, which would fail the UTF-8 check.
      const size_t lastBreak = head.find_last_of('\n');
      if (lastBreak != std::string_view::npos) cut = lastBreak + 1;
    }
    if (!OxParseCSV(head.substr(0, cut), d, &table, nullptr) || table.rows.empty()) continue;
    const size_t first = table.rows[0].size();
    if (first > widestCount) widest = d, widestCount = first;
    bool even = true;
    const size_t checked = std::min<size_t>(table.rows.size(), 20);
    // Compares up to 20 records with the first. With the header "Name;City" and the row "Berg,
    // Bea;Brno", the comma gives 1 and 2 values and is uneven; the semicolon gives 2 and 2 and
    // wins.
    for (size_t i = 1; i < checked; ++i) even = even && table.rows[i].size() == first;
    if (even && first > bestCount) best = d, bestCount = first;
  }
  // Without an even split the delimiter that cuts the first record into the most values is used,
  // and the comma when none cuts it at all, so the result is never 0.
  return best ? best : widest;
}

NSDate* OxDateFromImportText(std::string_view s) {
  s = trimmed(s);
  NSSystemTime t;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  size_t at = 0;
  int first = 0;
  if (!readNumber(s, &at, 4, &first)) return nullptr;
  // The count of leading digits chooses the form: four and a hyphen mean year first, one or two
  // and a dot mean day first. Anything else is no date.
  if (at == 4 && expect(s, &at, '-')) {
    // 2008-05-05
    year = first;
    if (!readNumber(s, &at, 2, &month) || !expect(s, &at, '-') || !readNumber(s, &at, 2, &day)) return nullptr;
  } else if (at <= 2 && expect(s, &at, '.')) {
    // 5.5.2008
    day = first;
    if (!readNumber(s, &at, 2, &month) || !expect(s, &at, '.') || !readNumber(s, &at, 4, &year)) return nullptr;
    // Refuses short years such as 5.5.08, whose century would have to be guessed.
    if (year < 1000) return nullptr;
  } else {
    return nullptr;
  }
  if (at < s.size()) {
    // A time of day after a blank: 14:03 or 14:03:09.
    if (!expect(s, &at, ' ')) return nullptr;
    if (!readNumber(s, &at, 2, &hour) || !expect(s, &at, ':') || !readNumber(s, &at, 2, &minute)) return nullptr;
    // Seconds may be left out, but a second colon must be followed by digits.
    if (expect(s, &at, ':') && !readNumber(s, &at, 2, &second)) return nullptr;
    // The export's zone word ("+0200") is not read: dates keep no zone.
    std::string_view rest = trimmed(s.substr(at));
    if (!rest.empty()) {
      // The zone must still be a sign and four digits, so that other trailing text is refused.
      // "2008-05-05 14:03 +0200" keeps 14:03 unshifted.
      if (rest.size() != 5 || (rest[0] != '+' && rest[0] != '-')) return nullptr;
      for (size_t i = 1; i < 5; ++i)
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return nullptr;
    }
  }
  // Rough limits, checked before the narrowing casts and the conversion to ticks. Day 31 passes
  // here for every month; the length of the month is tested below.
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return nullptr;
  t.year = static_cast<uint16_t>(year), t.month = static_cast<uint16_t>(month), t.day = static_cast<uint16_t>(day);
  t.hour = static_cast<uint16_t>(hour), t.minute = static_cast<uint16_t>(minute);
  t.second = static_cast<uint16_t>(second);
  // A day the month does not have (31.4.) carries over: refuse it.
  const NSSystemTime normal = NSDate::systemTimeFromTicks(NSDate::ticksFromSystemTime(t));
  // 31.4. comes back as 1.5., so day and month differ. The year needs no comparison: December has
  // 31 days, so an overrun cannot cross into the next year.
  if (normal.day != t.day || normal.month != t.month) return nullptr;
  return autoreleased(NSDate::alloc()->initWithSystemTime(normal));
}

// ---- the import -------------------------------------------------------------------------

OxCSVImport::OxCSVImport(OxSheet* sheet, NSDictionary* labels, NSSet* required, NSDictionary* defaults)
    : sheet_(sheet), labels_(retainRef(labels)), required_(retainRef(required)), defaults_(retainRef(defaults)) {
  fieldNames_ = adopt(NSMutableArray::alloc()->init());
  descriptors_ = adopt(NSMutableDictionary::alloc()->init());
  // Without a sheet both collections stay empty, and no column can be mapped.
  if (NSArray* fields = sheet_ ? sheet_->fields() : nullptr) {
    for (NSObject* o : *fields) {
      auto* descriptor = cast<NSArray>(o);
      NSString* name = OxFieldDescriptor::name(descriptor);
      // The first descriptor of a name wins. fieldNames_ keeps the sheet's order for going through
      // the fields and descriptors_ serves lookups; both must hold the same names.
      if (!name || descriptors_->objectForKey(name)) continue;
      fieldNames_->addObject(name);
      descriptors_->setObject_forKey(descriptor, name);
    }
  }
}

NSString* OxCSVImport::labelOfField(NSString* field) const {
  auto* label = field && labels_ ? cast<NSString>(labels_->objectForKey(field)) : nullptr;
  // Without a label, or with an empty one, the field's own name is shown, so messages always have
  // something to call it.
  return label && label->length() > 0 ? label : field;
}

bool OxCSVImport::readFile(const std::string& path, std::string* problem) {
  LXFileSystem* fs = LXFileSystem::standard();
  std::unique_ptr<LXFile> file = fs->open(path, LXFileSystem::Mode::Read);
  // A file that cannot be opened and one whose size cannot be told both end up as -1 and give the
  // same message.
  const int64_t size = file ? file->size() : -1;
  if (size < 0) {
    if (problem) *problem = say("import_cannotread", path.c_str());
    return false;
  }
  // Checked before the buffer is made, so that a huge file is not first given memory.
  if (static_cast<uint64_t>(size) > kOxImportMaxBytes) {
    if (problem) *problem = say("import_toobig", static_cast<unsigned>(kOxImportMaxBytes >> 20));
    return false;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  if (size > 0 && !file->readAt(0, bytes.data(), bytes.size())) {
    if (problem) *problem = say("import_cannotread", path.c_str());
    return false;
  }
  return readBytes(bytes, problem);
}

bool OxCSVImport::readBytes(std::string_view bytes, std::string* problem) {
  OxCSVTable table;
  // Repeated here for callers that pass bytes without going through readFile.
  if (bytes.size() > kOxImportMaxBytes) {
    if (problem) *problem = say("import_toobig", static_cast<unsigned>(kOxImportMaxBytes >> 20));
    return false;
  }
  // Parsing goes into a local table; until it has succeeded, the table, headers and mapping of an
  // earlier read stay as they were.
  if (!OxParseCSV(bytes, OxDetectCSVDelimiter(bytes), &table, problem)) return false;
  // A text with only a header record is accepted; its plan simply has no entries.
  if (table.rows.empty()) {
    if (problem) *problem = say("import_empty");
    return false;
  }
  table_ = std::move(table);
  headers_.clear();
  for (const std::string& h : table_.rows[0]) headers_.emplace_back(trimmed(h));
  mapByHeader();
  return true;
}

void OxCSVImport::mapByHeader() {
  AutoreleasePool pool;
  // Starts from nothing, so reading again also discards the choices made through setFieldOfColumn.
  // mapping_ has one place per header from here on, which planRow relies on.
  mapping_.assign(headers_.size(), Ref<NSString>());
  // A header names a field by its label or its name; labels first, so a
  // label that is another field's name still means its own field.
  for (int byName = 0; byName < 2; ++byName) {
    for (size_t c = 0; c < headers_.size(); ++c) {
      if (mapping_[c] || headers_[c].empty()) continue;
      const std::string wanted = lowercaseASCII(headers_[c]);
      for (NSObject* o : *fieldNames_) {
        auto* name = static_cast<NSString*>(o);
        NSString* candidate = byName ? name : labelOfField(name);
        if (lowercaseASCII(trimmed(candidate->view())) != wanted) continue;
        bool taken = false;
        // A field is filled from one column at most. If two headers name the same field, the first
        // column gets it and the other stays unmapped.
        for (const Ref<NSString>& m : mapping_) taken = taken || (m && m->isEqual(name));
        if (!taken) mapping_[c] = name;
        break;
      }
    }
  }
}

NSString* OxCSVImport::fieldOfColumn(size_t column) const {
  return column < mapping_.size() ? mapping_[column].get() : nullptr;
}

void OxCSVImport::setFieldOfColumn(size_t column, NSString* field) {
  if (column >= mapping_.size()) return;
  // A name the sheet does not declare counts as no field, since planRow needs a descriptor for
  // each mapped column.
  if (field && !descriptors_->objectForKey(field)) field = nullptr;
  // Takes the field away from the column that had it, so that a row never holds two values for one
  // field.
  if (field)
    for (Ref<NSString>& m : mapping_)
      if (m && m->isEqual(field)) m = nullptr;
  mapping_[column] = copyOf(field);
}

// What one plan needs to know besides the rows: the rights as they stand,
// the records by key, the referenced records by display text.
struct OxCSVImport::Context {
  OxMatrix* matrix = nullptr;
  // The rights start as refused and stay so if the matrix has no workspace.
  bool deposit = false, update = false, updateOwn = false;
  Ref<NSString> me;
  Ref<NSMutableSet> roles;
  // Key text -> the records whose key field holds it.
  std::unordered_map<std::string, std::vector<NSMutableDictionary*>> byKey;
  // Key text -> the line that gave it first.
  std::unordered_map<std::string, uint32_t> keysInFile;
  // Referenced sheet -> display text -> identifiers; and the identifiers.
  struct References {
    // A list, because several records may show the same text; convert accepts a text only when it
    // leads to exactly one identifier.
    std::unordered_map<std::string, std::vector<std::string>> byText;
    std::unordered_set<std::string> ids;
  };
  std::unordered_map<std::string, References> references;

  References& referencesOf(NSArray* descriptor) {
    NSString* sheetName = OxFieldDescriptor::referencedSheet(descriptor);
    NSArray* words = OxFieldDescriptor::shownFields(descriptor);
    // Fields that refer to the same sheet but show different words need separate tables, so the
    // words are part of the key.
    const std::string key =
        std::string(OxDescriptionOf(sheetName)->view()) + "\n" + std::string(OxDescriptionOf(words)->view());
    auto found = references.find(key);
    if (found != references.end()) return found->second;
    // The entry is made before the sheet is looked up, so a sheet that is not found is remembered
    // as empty. References into an unordered_map stay valid when later entries are added.
    References& r = references[key];
    OxWorkspace* w = matrix ? matrix->workspace() : nullptr;
    OxSheet* target = w && sheetName ? w->sheetNamed(sheetName) : nullptr;
    if (OxMatrix* m = target ? target->matrix() : nullptr) {
      for (NSObject* o : *m->allObjectsSorted()) {
        // Drained for each record, so a large sheet does not pile up temporary strings. What is
        // kept is copied into std::string first.
        AutoreleasePool pool;
        auto* record = cast<NSDictionary>(o);
        auto* id = record ? cast<NSString>(record->objectForKey(OxRecordIdKey())) : nullptr;
        if (!id) continue;
        r.ids.emplace(id->view());
        // As the table shows it (a word the record has no value for shown
        // as the word) and as the export writes it (such words left out).
        const std::string shown(OxShownWordsText(record, words)->view());
        std::string exported;
        if (words) {
          for (NSObject* word : *words) {
            NSObject* value = record->objectForKey(word);
            // With the words lastName and firstName and a record that has only "Novak", the
            // exported text is "Novak", with no trailing blank.
            if (!value || cast<NSNull>(value) || OxDescriptionOf(value)->length() == 0) continue;
            if (!exported.empty()) exported += ' ';
            exported += OxDescriptionOf(value)->view();
          }
        }
        r.byText[shown].emplace_back(id->view());
        // Added only if it differs: the same identifier twice under one text would make that text
        // look ambiguous.
        if (exported != shown) r.byText[exported].emplace_back(id->view());
      }
    }
    return r;
  }
};

// Decides what one row would do. The action is set only where the row has passed its checks; each
// earlier return carries a reason instead.
OxCSVImport::Entry OxCSVImport::planRow(size_t row, Context& context) {
  Entry entry;
  const std::vector<std::string>& cells = table_.rows[row];
  entry.line = table_.lines[row];
  // Values beyond the headers belong to no column, so the row is refused. A shorter row is fine:
  // the fields it does not reach count as not given, which differs from given but empty.
  if (cells.size() > headers_.size()) {
    entry.reason =
        say("import_toomany", entry.line, static_cast<unsigned>(cells.size()), static_cast<unsigned>(headers_.size()));
    return entry;
  }
  // The row's values, converted to their fields' kinds.
  std::unordered_set<std::string> given;
  for (size_t c = 0; c < cells.size(); ++c) {
    NSString* field = mapping_[c];
    if (!field) continue;
    auto* descriptor = cast<NSArray>(descriptors_->objectForKey(field));
    Ref<NSObject> value;
    // The first value that does not convert ends the row; convert has then filled in the reason.
    if (!convert(descriptor, labelOfField(field), cells[c], &entry, &value, &context)) return entry;
    entry.values.emplace_back(retainRef(field), value);
    // Empty cells are noted too, so that a default does not replace a value the file leaves empty
    // on purpose.
    given.emplace(field->view());
  }
  auto valueOf = [&](NSString* field, bool* present) -> NSObject* {
    // present tells a field the row does not give from one it clears, as both yield null.
    for (auto& [name, value] : entry.values)
      if (name->isEqual(field)) {
        *present = true;
        return value.get();
      }
    *present = false;
    return nullptr;
  };

  // The record the row's key names.
  NSMutableDictionary* record = nullptr;
  if (keyField_) {
    bool present = false;
    NSObject* key = valueOf(keyField_, &present);
    const std::string keyText = comparable(key);
    // A row without a key text matches no record and is treated as a new one.
    if (present && !keyText.empty()) {
      // emplace keeps the first entry, so the message can name the line that used the key before.
      // A row counts here even if a later check refuses it.
      auto [seen, fresh] = context.keysInFile.emplace(keyText, entry.line);
      if (!fresh) {
        entry.reason = say("import_keytwice", keyText.c_str(), seen->second);
        return entry;
      }
      auto found = context.byKey.find(keyText);
      if (found != context.byKey.end()) {
        // With several records under the key there is no telling which one is meant, so none is
        // changed.
        if (found->second.size() > 1) {
          entry.reason = say("import_keyambiguous", keyText.c_str());
          return entry;
        }
        record = found->second.front();
      }
    }
  }

  NSMutableArray* allFields = fieldNames_;
  auto mayEdit = [&](NSString* field) {
    NSMutableArray* editors = sheet_->rolesForField(field);
    // A field without listed roles is open to everyone; otherwise one shared role is enough.
    if (editors->count() == 0) return true;
    for (NSObject* role : *editors)
      if (context.roles && context.roles->member(role)) return true;
    return false;
  };
  auto isRequired = [&](NSString* field) { return required_ && required_->member(field); };

  if (!record) {
    if (!context.deposit) {
      entry.reason = say("import_nodeposit");
      return entry;
    }
    // The defaults of a new record, for the fields the row does not give.
    if (defaults_) {
      // Defaults join the row's values here, so the checks below apply to them as well and they
      // can satisfy a required field.
      for (NSObject* o : *allFields) {
        auto* field = static_cast<NSString*>(o);
        auto* fallback = cast<NSString>(defaults_->objectForKey(field));
        if (fallback && !given.count(std::string(field->view())))
          entry.values.emplace_back(retainRef(field), retainRef(fallback));
      }
    }
    bool anything = false;
    for (auto& [field, value] : entry.values) {
      // Leaving a field empty in a new record needs no right to edit it.
      if (comparable(value).empty()) continue;
      anything = true;
      if (!mayEdit(field)) {
        entry.reason = say("import_nofield", labelOfField(field)->UTF8String());
        return entry;
      }
    }
    // Goes through the sheet's fields, not the file's columns: a required field without a column
    // refuses the new record unless a default fills it.
    for (NSObject* o : *allFields) {
      auto* field = static_cast<NSString*>(o);
      bool present = false;
      if (isRequired(field) && comparable(valueOf(field, &present)).empty()) {
        entry.reason = say("validation_notempty", labelOfField(field)->UTF8String());
        return entry;
      }
    }
    if (!anything) {
      entry.reason = say("import_nothing");
      return entry;
    }
    entry.action = Action::kAdd;
    return entry;
  }

  // The identifier is kept rather than the row number, because rows may move before run writes the
  // entry.
  entry.recordId = retainRef(cast<NSString>(record->objectForKey(OxRecordIdKey())));
  const bool own =
      context.me && record->objectForKey(OxCreatorKey()) && record->objectForKey(OxCreatorKey())->isEqual(context.me);
  // Comes before the comparison, so a row for a record the user may not update is refused even if
  // it would change nothing.
  if (!context.update && !(context.updateOwn && own)) {
    entry.reason = say("import_noupdate");
    return entry;
  }
  // Only what differs is written.
  std::vector<std::pair<Ref<NSString>, Ref<NSObject>>> changed;
  // Record "Jan, Acme" and row "Jan, Acme Ltd" leave only the company to write. The checks below
  // therefore concern changed fields only, and a column the user may not edit does no harm while
  // its values are the same.
  for (auto& pair : entry.values)
    if (comparable(record->objectForKey(pair.first)) != comparable(pair.second)) changed.push_back(pair);
  entry.values = std::move(changed);
  for (auto& [field, value] : entry.values) {
    if (!mayEdit(field)) {
      entry.reason = say("import_nofield", labelOfField(field)->UTF8String());
      return entry;
    }
    if (isRequired(field) && comparable(value).empty()) {
      entry.reason = say("validation_notempty", labelOfField(field)->UTF8String());
      return entry;
    }
  }
  entry.action = entry.values.empty() ? Action::kUnchanged : Action::kChange;
  return entry;
}

bool OxCSVImport::convert(NSArray* descriptor, NSString* label, std::string_view cell, Entry* entry, Ref<NSObject>* out,
                          Context* context) {
  // A descriptor without a known kind is read as plain text. Kinds without a branch of their own
  // below also keep the cell as it stands, outer blanks included.
  const OxFieldKind kind = OxFieldDescriptor::kind(descriptor).value_or(OxFieldKind::String);
  const std::string_view value = cell;
  if (OxIsDateKind(kind)) {
    // Success with *out left null is how a cleared date is told from a faulty one.
    if (trimmed(value).empty()) return true;  // cleared
    NSDate* date = OxDateFromImportText(value);
    if (!date) {
      entry->reason = say("import_notdate", std::string(value).c_str(), label->UTF8String());
      return false;
    }
    *out = retainRef(date);
    return true;
  }
  if (kind == OxFieldKind::Enum) {
    const std::string wanted = lowercaseASCII(trimmed(value));
    if (wanted.empty()) {
      *out = retainRef(NSString::string());
      return true;
    }
    NSArray* titles = OxFieldDescriptor::choices(descriptor);
    std::string choices;
    if (titles) {
      for (NSObject* t : *titles) {
        NSString* title = OxDescriptionOf(t);
        // Case and outer blanks of the cell are ignored, but the title stored is spelled as the
        // sheet declares it.
        if (lowercaseASCII(title->view()) == wanted) {
          *out = retainRef(title);
          return true;
        }
        // Collected on the way so that the message can list the permitted choices.
        if (!choices.empty()) choices += ", ";
        choices += title->view();
      }
    }
    entry->reason = say("import_notchoice", std::string(value).c_str(), label->UTF8String(), choices.c_str());
    return false;
  }
  if (OxIsReferenceKind(kind)) {
    const bool single = kind == OxFieldKind::Reference;
    Context::References& known = context->referencesOf(descriptor);
    std::string ids;
    std::string_view rest = value;
    while (true) {
      // A multireference lists its records separated by "; ".
      const size_t cut = single ? std::string_view::npos : rest.find(';');
      const std::string part(trimmed(rest.substr(0, cut)));
      // Empty parts are skipped: a trailing semicolon is harmless, and an empty cell gives an
      // empty list, which clears the field.
      if (!part.empty()) {
        std::string id;
        auto found = known.byText.find(part);
        // Display text is tried before identifiers, and it must match exactly, case included.
        if (found != known.byText.end() && found->second.size() == 1) {
          id = found->second.front();
        } else if (found != known.byText.end()) {
          entry->reason = say("import_ambiguousref", label->UTF8String(), part.c_str());
          return false;
        } else if (known.ids.count(part)) {
          id = part;
        } else {
          entry->reason = say("import_noref", label->UTF8String(), part.c_str());
          return false;
        }
        // Identifiers are joined by one blank: "Novak Jan; Meyer Lena" becomes the two records'
        // identifiers with a blank between them.
        if (!ids.empty()) ids += ' ';
        ids += id;
      }
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    *out = retainRef(text(ids));
    return true;
  }
  *out = retainRef(text(value));
  return true;
}

OxCSVImport::Plan OxCSVImport::plan() {
  AutoreleasePool pool;
  Plan plan;
  Context context;
  context.matrix = sheet_ ? sheet_->matrix() : nullptr;
  if (!context.matrix) return plan;
  // Read once, so that the rows of one plan are judged by the same rights.
  if (OxWorkspace* w = context.matrix->workspace()) {
    context.deposit = w->currentUserCanDeposit(sheet_);
    context.update = w->currentUserCanUpdate(sheet_);
    context.updateOwn = w->currentUserCanUpdateOwn(sheet_);
    context.me = retainRef(w->currentUserId());
    context.roles = retainRef(w->rolesForCurrentUser());
  }
  if (keyField_) {
    for (NSObject* o : *context.matrix->allObjectsSorted()) {
      auto* record = cast<NSMutableDictionary>(o);
      if (!record) continue;
      // Must be formed as planRow forms the row's key, through comparable, or equal keys would not
      // meet. Records without a key text are left out and cannot be matched.
      std::string key = comparable(record->objectForKey(keyField_));
      if (!key.empty()) context.byKey[std::move(key)].push_back(record);
    }
  }
  plan.entries.reserve(rowCount());
  // Record 0 holds the headers.
  for (size_t row = 1; row < table_.rows.size(); ++row) {
    // Frees each row's temporary objects early; the entry lives on because it holds its own
    // references and strings.
    AutoreleasePool inner;
    plan.entries.push_back(planRow(row, context));
    switch (plan.entries.back().action) {
      case Action::kAdd: ++plan.counts.added; break;
      case Action::kChange: ++plan.counts.changed; break;
      case Action::kUnchanged: ++plan.counts.unchanged; break;
      case Action::kRefuse: ++plan.counts.refused; break;
    }
  }
  return plan;
}

OxCSVImport::Outcome OxCSVImport::run(const std::function<bool(size_t, size_t)>& progress, size_t batch) {
  Outcome outcome;
  OxMatrix* matrix = sheet_ ? sheet_->matrix() : nullptr;
  if (!matrix) return outcome;
  // Planned anew, so that records and rights changed since an earlier dry run are taken into
  // account.
  Plan plan = this->plan();
  // Only the planned refusals and unchanged rows are taken over. Additions and changes are counted
  // as they are written, and rows refused at that point are added to the refusals.
  outcome.counts.unchanged = plan.counts.unchanged;
  outcome.counts.refused = plan.counts.refused;
  // Points into plan.entries, which must not change until the loop is done.
  std::vector<const Entry*> writes;
  for (const Entry& e : plan.entries)
    if (e.action == Action::kAdd || e.action == Action::kChange) writes.push_back(&e);
  // A batch of 0 would never move done forward, and the loop would not end.
  if (batch == 0) batch = 1;
  OxWorkspace* workspace = matrix->workspace();
  NSMutableSet* seen = matrix->seenRecords();

  size_t done = 0;
  while (done < writes.size()) {
    // Between batches, outside the transaction: the progress window may
    // let other work (changes arriving from other users) run here.
    if (progress && !progress(done, writes.size())) {
      // Batches already written stay; cancelling does not take them back.
      outcome.cancelled = true;
      break;
    }
    AutoreleasePool pool;
    // Where the changed records are now, and the rights as they stand now.
    std::unordered_map<NSObject*, uint32_t> rowOf;
    NSMutableArray* rows = matrix->allObjectsSorted();
    // Built anew for each batch, since work done during the progress call may have moved, added or
    // removed records.
    for (uint32_t i = 0; i < rows->count(); ++i) rowOf.emplace(rows->objectAtIndex(i), i);
    const bool deposit = workspace && workspace->currentUserCanDeposit(sheet_);
    const bool update = workspace && workspace->currentUserCanUpdate(sheet_);
    const bool updateOwn = workspace && workspace->currentUserCanUpdateOwn(sheet_);
    NSString* me = workspace ? workspace->currentUserId() : nullptr;

    // 250 writes in batches of 100 run as 0 to 100, 100 to 200 and 200 to 250.
    const size_t end = std::min(writes.size(), done + batch);
    // The batch's records and the changes it queues for the other users
    // each share one flush.
    LXContainer::GroupCommit group(matrix->container());
    LXDeltaRepository* queue = LXTransceiver::defaultTransceiver()->deltaRepository();
    LXContainer::GroupCommit queued(queue ? queue->container() : nullptr);
    matrix->beginTransaction();
    for (; done < end; ++done) {
      const Entry& e = *writes[done];
      uint32_t row;
      if (e.action == Action::kAdd) {
        // The right was there when the plan was made but may have gone since; the row then counts
        // as refused and the batch goes on.
        if (!deposit) {
          ++outcome.counts.refused;
          continue;
        }
        // One past the last row: writing there makes a new record. planRow lets no addition
        // through without a value, so at least one write follows.
        row = matrix->numberOfRows();
      } else {
        NSMutableDictionary* record = matrix->objectWithRecordId(e.recordId);
        auto found = record ? rowOf.find(record) : rowOf.end();
        NSObject* creator = record ? record->objectForKey(OxCreatorKey()) : nullptr;
        const bool own = me && creator && creator->isEqual(me);
        // Also refuses a change whose record has disappeared since the plan was made.
        if (found == rowOf.end() || !(update || (updateOwn && own))) {
          ++outcome.counts.refused;
          continue;
        }
        row = found->second;
      }
      for (const auto& [field, value] : e.values) matrix->setValue_inRow_column(value.get(), row, field);
      if (e.action == Action::kAdd) {
        ++outcome.counts.added;
        auto* record = cast<NSDictionary>(matrix->allObjectsSorted()->objectAtIndex(row));
        // The new record has its identifier only after the values are set, so it is read back from
        // the row just written and noted as seen.
        if (auto* id = record ? cast<NSString>(record->objectForKey(OxRecordIdKey())) : nullptr) {
          if (seen) seen->addObject(id);
        }
      } else {
        ++outcome.counts.changed;
      }
      // Called once the row has its new values and before the transaction is committed.
      sheet_->willStoreRow(static_cast<int32_t>(row));
    }
    const bool committed = matrix->commitTransaction();
    // finishTogether stands first so that it runs even if the commit failed; with outcome.stored
    // last, one failed batch keeps the result false for the rest of the run.
    outcome.stored = LXContainer::GroupCommit::finishTogether(group, queued) && committed && outcome.stored;
  }
  // A last call reports completion, and its answer is ignored. With nothing to write it is called
  // with (0, 0), so a callback that works out a percentage must allow for a total of zero.
  if (progress && !outcome.cancelled) progress(writes.size(), writes.size());
  // Rows not reached are neither written nor refused.
  if (workspace) workspace->saveSetsForSeen();
  return outcome;
}

}  // namespace oak
