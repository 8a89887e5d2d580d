/*
 * Turns the nested lists of a sheet's configuration into typed members. parse() hands the entries
 * in their order to readEntry(), which chooses by the keyword and leaves the field declarations to
 * readFieldEntry(); finish() then gives the fields their labels, tool tips and defaults. Order
 * matters in two places: a source counts for the name entries after it, and only fields after the
 * last name entry reach the matrix. Entries with an unknown keyword are skipped without notice.
 */
#include "workspace/OxSheetDefinition.h"

#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "workspace/OxText.h"

namespace oak {

namespace {

// The words of a list joined with single blanks: each word followed by one
// blank, then trimmed. A single word stands for itself.
NSString* joinWords(NSObject* item, uint32_t from = 0) {
  // A single word has no further words, so any start after the first gives an empty text.
  if (auto* word = cast<NSString>(item)) return from == 0 ? word : ""_ns;
  auto* list = cast<NSArray>(item);
  if (!list) return ""_ns;
  std::string out;
  for (uint32_t i = from; i < list->count(); ++i) {
    NSObject* w = list->objectAtIndex(i);
    if (!w) continue;
    out += w->description()->view();
    out += ' ';
  }
  // Removes the blank left after the last word: "in" and "work" become "in work ", then "in work".
  return NSString::stringWithUTF8String(out.c_str())->trim();
}

// The items of a list item, an atom standing for a one-element list.
NSArray* itemsOf(NSObject* item) {
  // Callers can loop over the answer without a test, since a missing item gives an empty list.
  if (auto* list = cast<NSArray>(item)) return list;
  if (item) return NSArray::arrayWithObjects(item, nullptr);
  return NSMutableArray::array();
}

// Keeps a place filled in a null-terminated argument list, where a real null would cut off
// everything after it.
NSObject* orNull(NSObject* o) { return o ? o : static_cast<NSObject*>(NSNull::null()); }

}  // namespace

// Every collection exists from the start, so entries can be added, and the sheet's accessors read,
// even when the definition is empty.
OxSheetDefinition::OxSheetDefinition()
    : fields(adopt(NSMutableArray::alloc()->init())),
      fieldLabels(NSDictionary::dictionary()),
      inView(NSMutableSet::set()),
      hiddenFields(NSDictionary::dictionary()),
      defaultValues(NSDictionary::dictionary()),
      toolTips(NSDictionary::dictionary()),
      validation(adopt(OxKeyedArrays::alloc()->init())),
      access(adopt(OxKeyedArrays::alloc()->init())),
      accessRights(adopt(OxKeyedArrays::alloc()->init())),
      filters(adopt(OxKeyedArrays::alloc()->init())),
      referenceFilters(adopt(OxKeyedArrays::alloc()->init())),
      dateFilters(adopt(OxKeyedArrays::alloc()->init())),
      actions(adopt(NSMutableArray::alloc()->init())) {}

OxSheetDefinition OxSheetDefinition::parse(NSArray* definition) {
  AutoreleasePool pool;
  OxSheetDefinition d;
  // Items that are not lists are passed over; a null definition gives the defaults.
  if (definition)
    for (NSObject* o : *definition)
      if (auto* entry = cast<NSArray>(o)) d.readEntry(entry);
  d.finish();
  return d;
}

const OxFieldDefinition* OxSheetDefinition::fieldNamed(std::string_view name) const {
  // When a name is declared twice, the first declaration is answered.
  for (const OxFieldDefinition& f : fieldDefinitions)
    if (f.name && f.name->view() == name) return &f;
  return nullptr;
}

const OxFieldDefinition* OxSheetDefinition::fieldNamed(NSString* name) const {
  return name ? fieldNamed(name->view()) : nullptr;
}

void OxSheetDefinition::readEntry(NSArray* entry) {
  auto* keyword = cast<NSString>(entry->objectAtIndex(0));
  if (!keyword) return;
  // Short entries are common, and the branches below count on a missing item being answered as
  // null.
  NSObject* second = entry->objectAtIndex(1);
  NSObject* third = entry->objectAtIndex(2);
  if (OxIsText(keyword, "source")) {
    // Only remembered here; it takes effect when a name entry follows.
    pendingSource_ = cast<NSString>(second);
  } else if (OxIsText(keyword, "name")) {
    auto* given = cast<NSString>(second);
    if (!given) return;
    // Each "name" entry starts the sheet's records afresh: the fields
    // declared so far do not reach them.
    name = given;
    sourceName = pendingSource_;
    sawName_ = true;
    // With the entries field a, name, field b, both fields stay in the list of the sheet's fields,
    // but only b has inMatrix set and becomes a column of the matrix.
    for (OxFieldDefinition& f : fieldDefinitions) f.inMatrix = false;
    // The title is the fourth item, so the entry needs at least four; with fewer, the capitalized
    // name serves.
    title = entry->count() < 4 ? given->capitalizedString() : joinWords(entry->objectAtIndex(3));
  } else if (OxIsText(keyword, "readOwn")) {
    readOwn = true;
  } else if (OxIsText(keyword, "type")) {
    if (OxIsText(second, "admin")) adminType = true;
  } else if (OxIsText(keyword, "validate")) {
    validation->addObject_forKey(third, second);
  } else if (OxIsText(keyword, "default")) {
    // A later default for the same field replaces the earlier one, whereas the keyed arrays used
    // for "validate" collect all values of a key.
    if (second && third) defaultValues->setObject_forKey(third, second);
  } else if (OxIsText(keyword, "tooltip")) {
    // The text is made of all words from the third item on, so it needs no list of its own.
    if (second) toolTips->setObject_forKey(joinWords(entry, 2), second);
  } else if (OxIsText(keyword, "filterCurrentUser")) {
    filterCurrentUser = cast<NSString>(second);
  } else if (OxIsText(keyword, "reffilter")) {
    if (!second || !third) return;
    // The key is the pair of the second and third items, so filters of different pairs are kept
    // apart.
    NSArray* key = NSArray::arrayWithObjects(second, third, nullptr);
    for (NSObject* l : *itemsOf(entry->objectAtIndex(3))) referenceFilters->addObject_forKey(joinWords(l), key);
  } else if (OxIsText(keyword, "datefilter")) {
    // Both items are required, because a null would end the pair early.
    if (!third || !entry->objectAtIndex(3)) return;
    dateFilters->addObject_forKey(NSArray::arrayWithObjects(third, entry->objectAtIndex(3), nullptr), second);
  } else if (OxIsText(keyword, "filter")) {
    // Each item of the list becomes one filter value, and an inner list becomes one value of
    // several words: (open (in work)) gives "open" and "in work".
    for (NSObject* l : *itemsOf(third)) filters->addObject_forKey(joinWords(l), second);
  } else if (OxIsText(keyword, "access")) {
    access->addObject_forKey(third, second);
  } else if (OxIsText(keyword, "restrict")) {
    // The role is stored under the action word as one text, so a role name may consist of several
    // words.
    if (third) accessRights->addObject_forKey(joinWords(third), second);
  } else if (OxIsText(keyword, "createdInView")) {
    createdInView = true;
  } else if (OxIsText(keyword, "modifiedInView")) {
    modifiedInView = true;
  } else if (OxIsText(keyword, "creatorInView")) {
    creatorInView = true;
  } else if (OxIsText(keyword, "modifierInView")) {
    modifierInView = true;
  } else if (OxIsText(keyword, "action")) {
    auto* words = cast<NSArray>(second);
    OxCustomActionDefinition action;
    action.label = words ? NSString::stringWithArray(words) : joinWords(second);
    action.className = orNull(third);
    action.operation = orNull(entry->objectAtIndex(3));
    action.parameters = NSNull::null();
    // Everything after the fourth item is a parameter: an entry of six items gives the range from
    // 4 with length 2. Without any, NSNull stays in place.
    if (entry->count() > 4) action.parameters = entry->subarrayWithRange(NSMakeRange(4, entry->count() - 4));
    // The array always has four places in the order label, class, operation, parameters, so
    // readers can rely on the positions.
    Ref<NSArray> info = adopt(NSArray::alloc()->initWithObjects(
        action.label.get(), action.className.get(), action.operation.get(), action.parameters.get(), nullptr));
    // The action is kept in both forms, the plain array and the typed record, added together so
    // that their indexes agree.
    actions->addObject(info);
    actionDefinitions.push_back(std::move(action));
  } else if (OxIsText(keyword, "field") || OxIsText(keyword, "formfield") || OxIsText(keyword, "hiddenfield")) {
    readFieldEntry(keyword, entry);
  }
}

void OxSheetDefinition::readFieldEntry(NSString* keyword, NSArray* entry) {
  NSObject* declaration = entry->objectAtIndex(1);
  NSString* fieldName = cast<NSString>(declaration);
  NSString* label = nullptr;
  if (fieldName) {
    // A plain word is name and label in one: the label is the capitalized name.
    label = fieldName->capitalizedString();
  } else if (auto* list = cast<NSArray>(declaration)) {
    fieldName = cast<NSString>(list->objectAtIndex(0));
    // In a list the first item is the name and the label starts at the third: (amount x Total net)
    // gives the field "amount" the label "Total net".
    label = joinWords(list, 2);
  }
  if (!fieldName) return;
  fieldLabels->setObject_forKey(label, fieldName);
  // This placement remains for "formfield"; the two other keywords replace it below.
  OxFieldPlacement placement = OxFieldPlacement::FormOnly;
  if (OxIsText(keyword, "field")) {
    inView->addObject(fieldName);
    placement = OxFieldPlacement::FormAndTable;
  }
  if (OxIsText(keyword, "hiddenfield")) {
    hiddenFields->setObject_forKey(NSNumber::numberWithBool(true), fieldName);
    placement = OxFieldPlacement::Hidden;
  }

  NSObject* kindWord = entry->objectAtIndex(3);
  const std::optional<OxFieldKind> kind = OxFieldKindNamed(kindWord);
  // An unknown kind ends the entry here: no field is made, though the label and the placement
  // recorded above remain.
  if (!kind) return;
  OxFieldDefinition field;
  field.name = fieldName;
  field.kind = *kind;
  field.placement = placement;
  // True only after a name entry has been read; a further name entry clears it again.
  field.inMatrix = sawName_;
  NSArray* descriptor = nullptr;
  if (*kind == OxFieldKind::Enum) {
    // A missing list of choices becomes an empty one, so the descriptor of an enum field keeps its
    // three places.
    NSObject* items = entry->objectAtIndex(4) ? entry->objectAtIndex(4) : NSMutableArray::array();
    field.choices = cast<NSArray>(items);
    descriptor = NSArray::alloc()->initWithObjects(fieldName, kindWord, items, nullptr);
  } else if (OxIsReferenceKind(*kind)) {
    NSObject* sheet = entry->objectAtIndex(4) ? entry->objectAtIndex(4) : static_cast<NSObject*>(""_ns);
    // A single field name is wrapped in a list, so the descriptor's fourth place holds a list in
    // every case.
    NSArray* shown = itemsOf(entry->objectAtIndex(5) ? entry->objectAtIndex(5) : NSMutableArray::array());
    field.referencedSheet = cast<NSString>(sheet);
    field.shownFields = shown;
    descriptor = NSArray::alloc()->initWithObjects(fieldName, kindWord, sheet, shown, nullptr);
  } else {
    descriptor = NSArray::alloc()->initWithObjects(fieldName, kindWord, nullptr);
  }
  // The descriptor comes from alloc and is already owned, so it is adopted rather than retained
  // once more.
  field.descriptor = adopt(descriptor);
  fields->addObject(field.descriptor);
  fieldDefinitions.push_back(std::move(field));
}

void OxSheetDefinition::finish() {
  // Labels, tool tips and defaults may be declared anywhere in the
  // definition (a later entry replacing an earlier one): each field takes
  // what stands at the end.
  for (OxFieldDefinition& f : fieldDefinitions) {
    // Looked up by name, so two declarations of one field both end with the label declared last.
    f.label = cast<NSString>(fieldLabels->objectForKey(f.name));
    if (!f.label) f.label = ""_ns;
    f.toolTip = cast<NSString>(toolTips->objectForKey(f.name));
    // Stays null when no default was declared, unlike the label, which becomes an empty text.
    f.defaultValue = defaultValues->objectForKey(f.name);
  }
}

}  // namespace oak
