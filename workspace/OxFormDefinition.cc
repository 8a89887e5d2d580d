/*
 * Turns one form record into nested arrays in the configuration's shape, and on request into a
 * sheet. sheetForRow_matrix calls definitionForRow_matrix, which looks up the "formfield" and
 * "role" sheets through the form matrix's workspace. Entries are appended in a fixed sequence:
 * source, name, fields with their extras, role restrictions, closing actions. The closing actions
 * are the one piece of state shared between renderings, so they have to be set before the first
 * form that should carry them is rendered.
 */
#include "workspace/OxFormDefinition.h"

#include <string_view>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSLog.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxRecordKeys.h"
#include "workspace/OxSheet.h"
#include "workspace/OxWorkspace.h"

namespace oak {

namespace {

// A null record, a missing key and a value that is not a text all read as the empty text, so
// callers compare without null checks. Where absent and empty must differ, as with the role
// grants, the record has to be asked directly.
NSString* stringValue(NSDictionary* record, NSString* key) {
  auto* s = record ? cast<NSString>(record->objectForKey(key)) : nullptr;
  return s ? s : ""_ns;
}

NSMutableArray* list(std::initializer_list<NSObject*> items) {
  NSMutableArray* a = NSMutableArray::array();
  for (NSObject* o : items) a->addObject(o);
  return a;
}

// A null workspace or an unknown sheet name gives null, which callers treat as a sheet without
// records.
OxMatrix* matrixOfSheet(OxWorkspace* workspace, NSString* name) {
  OxSheet* sheet = workspace ? workspace->sheetNamed(name) : nullptr;
  return sheet ? sheet->matrix() : nullptr;
}

// The formfield records in ascending "order" (compared as text, a missing
// value counting as empty), by the exchange walk of the form designer: step
// on while a pair is in order, otherwise swap it and step back.
std::vector<NSDictionary*> sortedByOrder(NSArray* records) {
  std::vector<NSDictionary*> items;
  for (NSObject* o : *records)
    if (auto* r = cast<NSDictionary>(o)) items.push_back(r);
  if (items.size() < 2) return items;
  size_t i = 0;
  while (i + 1 < items.size()) {
    // Equal orders count as in order, so such fields keep their sequence. The comparison is of
    // text: "10" comes before "9".
    if (stringValue(items[i], "order"_ns)->compare(stringValue(items[i + 1], "order"_ns)) <= 0) {
      ++i;
    } else {
      std::swap(items[i], items[i + 1]);
      // After a swap the item moved down must be compared with its new predecessor; at the front
      // there is none, so the walk goes on. Orders 3,1,2 become 1,3,2 (i = 1), then 1,2,3 (i = 0),
      // and the walk runs to the end.
      i = i == 0 ? 1 : i - 1;
    }
  }
  return items;
}

std::vector<OxFormAction>& closingActions() {
  // Created on first use and never deleted, so it can be set during start-up whatever the order of
  // static initialisation, and still be read during exit.
  static auto* actions = new std::vector<OxFormAction>();
  return *actions;
}

}  // namespace

// Replaces the whole list; it does not add to it. Definitions already rendered keep the actions
// they were given.
void OxFormDefinition::setClosingActions(std::vector<OxFormAction> actions) { closingActions() = std::move(actions); }

// The two dots are looked for anywhere, not just as a path part: "a..b" is refused, "a.b" passes.
bool OxFormDefinition::isSafeSheetName(NSString* name) {
  if (!name) return false;
  std::string_view text = name->view();
  return text.find('/') == std::string_view::npos && text.find('\\') == std::string_view::npos &&
         text.find("..") == std::string_view::npos;
}

NSMutableArray* OxFormDefinition::definitionForRow_matrix(int32_t row, OxMatrix* matrix) {
  if (!matrix || row < 0) return nullptr;
  // The row counts in the order of allObjectsSorted, so a caller must take it from that same
  // order.
  auto* form = cast<NSDictionary>(matrix->allObjectsSorted()->objectAtIndex(static_cast<uint32_t>(row)));
  if (!form) return nullptr;
  OxWorkspace* workspace = matrix->workspace();
  NSString* name = stringValue(form, "name"_ns);
  if (!isSafeSheetName(name)) {
    NSLog("form name '%s' is not a valid sheet name; form not rendered", name->UTF8String());
    return nullptr;
  }

  NSMutableArray* definition = NSMutableArray::array();
  NSString* source = stringValue(form, "source"_ns);
  definition->addObject(list({source->byteLength() ? "source"_ns : "_source"_ns, source}));
  definition->addObject(list({"name"_ns, name, "labelled"_ns, list({stringValue(form, "label"_ns)})}));

  OxMatrix* formfields = matrixOfSheet(workspace, "formfield"_ns);
  NSString* formId = stringValue(form, OxRecordIdKey());
  std::vector<NSDictionary*> ordered =
      formfields ? sortedByOrder(formfields->allObjectsSorted()) : std::vector<NSDictionary*>();
  for (NSDictionary* field : ordered) {
    // The sorted list holds the fields of all forms; skipping the others here keeps the ascending
    // order of this form's own.
    if (!stringValue(field, "form"_ns)->isEqualToString(formId)) continue;
    NSString* c = stringValue(field, "name"_ns);
    NSString* d = stringValue(field, "label"_ns);
    NSString* k = stringValue(field, "location"_ns)->isEqualToString("form"_ns) ? "formfield"_ns : "field"_ns;
    NSString* type = stringValue(field, "type"_ns);
    NSString* parameters = stringValue(field, "parameters"_ns);
    NSMutableArray* declared = list({c, "labelled"_ns, d});
    if (type->isEqualToString("string"_ns) || type->isEqualToString("multiline"_ns) ||
        type->isEqualToString("datepicker"_ns)) {
      definition->addObject(list({k, declared, "as"_ns, type}));
    } else if (type->isEqualToString("enumeration"_ns)) {
      definition->addObject(list({k, declared, "as"_ns, "enum"_ns, parameters->componentsSeparatedByString(","_ns)}));
    } else if (type->isEqualToString("reference"_ns) || type->isEqualToString("multireference"_ns)) {
      // "sheet:shown words"; without ":" the whole text names the sheet and
      // nothing is shown.
      NSRange colon = parameters->rangeOfString(":"_ns);
      NSString* sheet = parameters;
      NSMutableArray* shown = NSMutableArray::array();
      // Cut at the colon, which belongs to neither part: "person:name city" has it at 6, giving
      // the sheet "person" and, from 7 on, the shown words (name city).
      if (colon.location != NSNotFound) {
        sheet = parameters->substringToIndex(colon.location);
        shown = parameters->substringFromIndex(colon.location + 1)->split();
      }
      definition->addObject(list({k, declared, "as"_ns, type, sheet, shown}));
    }
    // Only the exact text "yes" makes a field required; any other value, or none, adds no entry.
    if (stringValue(field, "required"_ns)->isEqualToString("yes"_ns))
      definition->addObject(list({"validate"_ns, c, "notempty"_ns}));
    NSString* tooltip = stringValue(field, "tooltip"_ns);
    if (tooltip->byteLength()) definition->addObject(list({"tooltip"_ns, c, tooltip}));
    NSString* value = stringValue(field, "default"_ns);
    if (value->byteLength()) definition->addObject(list({"default"_ns, c, value}));
  }

  OxMatrix* roles = matrixOfSheet(workspace, "role"_ns);
  const struct {
    const char* field;
    NSString* action;
  } grants[] = {{"readers", "read"_ns}, {"updaters", "update"_ns}, {"removers", "remove"_ns}};
  for (const auto& g : grants) {
    // An absent field grants nothing; a present one is split, so an empty
    // text grants the role of an empty name.
    auto* ids = cast<NSString>(form->objectForKey(NSString::stringWithUTF8String(g.field)));
    if (!ids) continue;
    for (NSObject* id : *ids->split()) {
      // An identifier that finds no role still adds its entry, with an empty role list, so the
      // restriction is not silently dropped. Each identifier gets an entry of its own: two readers
      // make two "read" entries.
      NSDictionary* role = roles ? roles->objectWithRecordId(cast<NSString>(id)) : nullptr;
      NSMutableArray* roleName = role ? list({stringValue(role, "name"_ns)}) : NSMutableArray::array();
      definition->addObject(list({"restrict"_ns, g.action, roleName}));
    }
  }

  for (const OxFormAction& action : closingActions()) {
    NSMutableArray* label = NSMutableArray::array();
    NSDictionary* table = action.labelKey.empty() ? nullptr : OxActiveStringTable();
    if (auto* words = table
                          ? cast<NSString>(table->objectForKey(NSString::stringWithUTF8String(action.labelKey.c_str())))
                          : nullptr) {
      for (NSObject* word : *words->split()) label->addObject(word);
    } else {
      // Reached without a key, without a table, or when the table has no text under the key.
      for (const std::string& word : action.label) label->addObject(NSString::stringWithUTF8String(word.c_str()));
    }
    definition->addObject(list({"action"_ns, label, NSString::stringWithUTF8String(action.className.c_str()),
                                NSString::stringWithUTF8String(action.operation.c_str())}));
  }
  return definition;
}

OxSheet* OxFormDefinition::sheetForRow_matrix(int32_t row, OxMatrix* matrix) {
  AutoreleasePool pool;
  NSMutableArray* definition = definitionForRow_matrix(row, matrix);
  // This check also covers a null matrix, which yields no definition, so the matrix can be used
  // below. The pool releases the definition on return; the sheet comes from alloc and outlives it.
  if (!definition) return nullptr;
  return OxSheet::alloc()->initWithArray_workspace(definition, matrix->workspace());
}

}  // namespace oak
