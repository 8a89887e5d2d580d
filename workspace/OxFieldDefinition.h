// OxFieldDefinition: one field of a sheet as its definition declares it,
// typed. The configuration writes a field as (field D as K ...), where D is
// the name or (name labelled Label words) and K one of seven kinds; the
// record matrix, the table data source and the report code still get the
// field as its list form (name, kind, ...), `descriptor`, which is what the
// configuration's readers have always been handed.
//
// Everything a form, an export or an incoming change asks of a field is
// here by name: its kind as an enum, its label, tool tip and default, the
// sheet it refers to and the fields shown of the referenced records, the
// choices of an enumeration, and where it is shown.
//
// Ownership: the references are held; the definition is a value, copied
// freely. Threading: any thread, once built (nothing in it changes).
#pragma once

#include <optional>
#include <string_view>

#include "foundation/NSArray.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

enum class OxFieldKind { String, Multiline, DateTimePicker, DatePicker, Enum, Reference, MultiReference };

// The configuration's word for a kind ("string", "multiline",
// "datetimepicker", "datepicker", "enum", "reference", "multireference").
inline const char* OxFieldKindWord(OxFieldKind kind) {
  switch (kind) {
    case OxFieldKind::String: return "string";
    case OxFieldKind::Multiline: return "multiline";
    case OxFieldKind::DateTimePicker: return "datetimepicker";
    case OxFieldKind::DatePicker: return "datepicker";
    case OxFieldKind::Enum: return "enum";
    case OxFieldKind::Reference: return "reference";
    case OxFieldKind::MultiReference: return "multireference";
  }
  return "";
}

// The kind a configuration word names; none for any other word or value.
inline std::optional<OxFieldKind> OxFieldKindNamed(NSObject* word) {
  auto* text = cast<NSString>(word);
  if (!text) return std::nullopt;
  const std::string_view w = text->view();
  for (OxFieldKind k :
       {OxFieldKind::String, OxFieldKind::Multiline, OxFieldKind::DateTimePicker, OxFieldKind::DatePicker,
        OxFieldKind::Enum, OxFieldKind::Reference, OxFieldKind::MultiReference})
    if (w == OxFieldKindWord(k)) return k;
  return std::nullopt;
}

// Text kinds hold a string typed by the user; date kinds a date; reference
// kinds the identifiers of records of another sheet (one, or several
// separated by blanks).
inline bool OxIsTextKind(OxFieldKind k) { return k == OxFieldKind::String || k == OxFieldKind::Multiline; }
inline bool OxIsDateKind(OxFieldKind k) { return k == OxFieldKind::DateTimePicker || k == OxFieldKind::DatePicker; }
inline bool OxIsReferenceKind(OxFieldKind k) { return k == OxFieldKind::Reference || k == OxFieldKind::MultiReference; }

// Where a field appears: "field" on the form and as a table column,
// "formfield" on the form only, "hiddenfield" on neither.
enum class OxFieldPlacement { FormAndTable, FormOnly, Hidden };

struct OxFieldDefinition {
  Ref<NSString> name;
  OxFieldKind kind = OxFieldKind::String;
  OxFieldPlacement placement = OxFieldPlacement::FormAndTable;
  // The label (empty when the declaration gives none), the tool tip and the
  // default of a new record (null when the definition has none).
  Ref<NSString> label;
  Ref<NSString> toolTip;
  Ref<NSObject> defaultValue;
  // Reference kinds: the name of the sheet referred to, and the words that
  // make up a referenced record's display text (a word that is not a field
  // of the record stands for itself).
  Ref<NSString> referencedSheet;
  Ref<NSArray> shownFields;
  // Enumerations: the item titles (null when the declaration's list is an
  // atom or missing).
  Ref<NSArray> choices;
  // Whether the record matrix knows the field: only fields declared after
  // the sheet's (name ...) entry reach it.
  bool inMatrix = false;
  // The list form (name, kind[, choices | , sheet, shown words]).
  Ref<NSArray> descriptor;

  bool isText() const { return OxIsTextKind(kind); }
  bool isDate() const { return OxIsDateKind(kind); }
  bool isReference() const { return OxIsReferenceKind(kind); }
  bool isHidden() const { return placement == OxFieldPlacement::Hidden; }
};

// The list form of a field read in one place: (name, kind) for text and
// date kinds, (name, "enum", choices), (name, kind, sheet, shown words) for
// references. The record matrix and the table data sources keep their
// fields in this form. Each read answers null (or none) for a list that
// lacks the part.
struct OxFieldDescriptor {
  static NSString* name(NSArray* d) { return d ? cast<NSString>(d->objectAtIndex(0)) : nullptr; }
  static std::optional<OxFieldKind> kind(NSArray* d) {
    return d ? OxFieldKindNamed(d->objectAtIndex(1)) : std::nullopt;
  }
  static bool isReference(NSArray* d) {
    const std::optional<OxFieldKind> k = kind(d);
    return k && OxIsReferenceKind(*k);
  }
  static NSArray* choices(NSArray* d) { return d ? cast<NSArray>(d->objectAtIndex(2)) : nullptr; }
  static NSString* referencedSheet(NSArray* d) { return d ? cast<NSString>(d->objectAtIndex(2)) : nullptr; }
  static NSArray* shownFields(NSArray* d) { return d ? cast<NSArray>(d->objectAtIndex(3)) : nullptr; }
};

}  // namespace oak
