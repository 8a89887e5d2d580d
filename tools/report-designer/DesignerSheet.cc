#include "tools/report-designer/DesignerSheet.h"

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSString.h"
#include "workspace/OxLocalization.h"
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

namespace {

std::string lowercase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The title of a "name" entry: its fourth element's words, or the name with
// its first letter upper-cased (as the sheet makes it).
std::string titleOf(NSArray* entry, const std::string& name) {
  if (entry->count() >= 4) {
    if (auto* words = cast<NSArray>(entry->objectAtIndex(3))) return wordsFrom(words, 0);
    return OxStringOf(entry->objectAtIndex(3));
  }
  std::string title = name;
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] -= 'a' - 'A';
  return title;
}

}  // namespace

DesignerSheet DesignerSheet::read(const std::string& name) {
  AutoreleasePool pool;
  DesignerSheet sheet;
  NSMutableArray* configuration = OxWorkspace::readConfiguration("conf/cro.oak"_ns);
  if (!configuration) {
    sheet.problem = std::string(OxLocalizedString("dsg_noconf")->view());
    return sheet;
  }
  // Every sheet with its title and fields; the one asked for by name wins
  // over one asked for by title.
  std::vector<DesignerSheet> all;
  for (NSObject* o : *configuration) {
    auto* definition = cast<NSArray>(o);
    if (!definition || definition->count() == 0 || isWord(definition->objectAtIndex(0), "#")) continue;
    DesignerSheet candidate;
    for (NSObject* e : *definition) {
      auto* entry = cast<NSArray>(e);
      if (!entry || entry->count() < 2) continue;
      NSObject* keyword = entry->objectAtIndex(0);
      if (isWord(keyword, "name") && candidate.name.empty()) {
        candidate.name = OxStringOf(entry->objectAtIndex(1));
        candidate.title = titleOf(entry, candidate.name);
      } else if (isWord(keyword, "field") || isWord(keyword, "formfield") || isWord(keyword, "hiddenfield")) {
        OxLayoutField field;
        if (fieldOf(entry, &field)) candidate.fields.push_back(std::move(field));
      }
    }
    if (!candidate.name.empty()) all.push_back(std::move(candidate));
  }
  for (int byTitle = 0; byTitle < 2; ++byTitle) {
    for (DesignerSheet& candidate : all) {
      const bool match = byTitle ? lowercase(candidate.title) == lowercase(name) : candidate.name == name;
      if (!match) continue;
      candidate.found = true;
      return candidate;
    }
  }
  std::string declared;
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0) declared += ", ";
    declared += all[i].name + " (" + all[i].title + ")";
  }
  sheet.problem = std::string(OxLocalizedStringWith("dsg_nosuchsheet", {name, declared})->view());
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
