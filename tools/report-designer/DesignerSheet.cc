/*
 * Looks up one sheet by name in the workspace configuration and copies out the fields it declares.
 * read walks the definitions in order and returns at the first whose name matches, having turned
 * each field entry into a name and a label on the way. Failure is reported in the result itself:
 * found is set only on a match, and problem holds the text for the user.
 */
#include "tools/report-designer/DesignerSheet.h"

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSString.h"
#include "workspace/OxText.h"
#include "workspace/OxWorkspace.h"

namespace oak::designer {

namespace {

bool isWord(NSObject* o, const char* word) {
  auto* s = cast<NSString>(o);
  return s && s->view() == word;
}

// The words of `list` from `first` on, joined by single blanks.
std::string wordsFrom(NSArray* list, uint32_t first) {
  std::string out;
  for (uint32_t i = first; list && i < list->count(); ++i) {
    const std::string word = OxStringOf(list->objectAtIndex(i));
    // Empty words are skipped before the blank is added, so "First", "", "name" gives "First name"
    // with a single blank.
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool isFieldKind(const std::string& kind) {
  for (const char* k : {"string", "multiline", "datetimepicker", "datepicker", "enum", "reference", "multireference"})
    if (kind == k) return true;
  return false;
}

// The field of one entry (field|formfield|hiddenfield D x K …), labelled as
// the sheet labels it: a single word's first letter upper-cased, or the
// words of the list from the third on.
bool fieldOf(NSArray* entry, OxLayoutField* field) {
  // The kind stands at index 3, so shorter entries are refused, as are kinds that isFieldKind does
  // not list.
  if (entry->count() < 4 || !isFieldKind(OxStringOf(entry->objectAtIndex(3)))) return false;
  NSObject* d = entry->objectAtIndex(1);
  if (auto* list = cast<NSArray>(d)) {
    if (list->count() == 0) return false;
    field->name = OxStringOf(list->objectAtIndex(0));
    // A list of only one or two words gives an empty label, yet the field still counts because
    // only its name is required.
    field->label = wordsFrom(list, 2);
  } else {
    field->name = OxStringOf(d);
    field->label = field->name;
    // Only the letters a to z are changed, by subtracting 32: "surname" becomes "Surname". A name
    // starting with any other byte, such as part of a UTF-8 letter, stays as it is.
    if (!field->label.empty() && field->label[0] >= 'a' && field->label[0] <= 'z') field->label[0] -= 'a' - 'A';
  }
  return !field->name.empty();
}

}  // namespace

DesignerSheet DesignerSheet::read(const std::string& name) {
  // The pool frees the temporary objects on return; the sheet keeps its texts as C++ strings,
  // which do not depend on it.
  AutoreleasePool pool;
  DesignerSheet sheet;
  NSMutableArray* configuration = OxWorkspace::readConfiguration("conf/cro.oak"_ns);
  if (!configuration) {
    sheet.problem = "There is no configuration (conf/cro.oak) in this working directory.";
    return sheet;
  }
  for (NSObject* o : *configuration) {
    auto* definition = cast<NSArray>(o);
    if (!definition || definition->count() == 0 || isWord(definition->objectAtIndex(0), "#")) continue;
    bool named = false;
    // Fields gather in a local list because they may stand before the name entry, when it is not
    // yet known whether this is the wanted sheet.
    std::vector<OxLayoutField> fields;
    for (NSObject* e : *definition) {
      auto* entry = cast<NSArray>(e);
      if (!entry || entry->count() < 2) continue;
      NSObject* keyword = entry->objectAtIndex(0);
      if (isWord(keyword, "name")) {
        named = OxStringOf(entry->objectAtIndex(1)) == name;
        // Another sheet's name ends the scan of this definition at once, and the fields gathered
        // so far are dropped.
        if (!named) break;
      } else if (isWord(keyword, "field") || isWord(keyword, "formfield") || isWord(keyword, "hiddenfield")) {
        OxLayoutField field;
        if (fieldOf(entry, &field)) fields.push_back(std::move(field));
      }
    }
    if (named) {
      sheet.found = true;
      sheet.fields = std::move(fields);
      return sheet;
    }
  }
  sheet.problem = "The configuration declares no sheet \"" + name + "\".";
  return sheet;
}

bool DesignerSheet::hasField(const std::string& name) const {
  // The match is exact and against the field's name, not its label, so "Surname" does not find
  // "surname".
  for (const OxLayoutField& f : fields)
    if (f.name == name) return true;
  return false;
}

}  // namespace oak::designer
