// Sheet definitions read on their own, without a workspace: one row per
// entry keyword of the configuration (the definition in list syntax, and
// what it declares), then the typed fields.
#include <gtest/gtest.h>

#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNull.h"
#include "persistence/LXListParser.h"
#include "workspace/OxSheetDefinition.h"

namespace oak {
namespace {

// Turns a null pointer into "<null>" so that a missing value shows up as a readable mismatch
// instead of a crash. That differs from a stored NSNull object, whose own description prints as
// "<NSNull>", as in the action row below.
std::string text(NSObject* o) { return o ? std::string(o->description()->view()) : std::string("<null>"); }

// Runs both stages, list text to nested arrays and arrays to definition. The null check is an
// EXPECT because gtest's ASSERT macros return without a value, which a function with a result does
// not allow. A failure therefore names the definition text, and the helper still goes on to the
// second stage.
OxSheetDefinition parsed(const char* definition) {
  NSMutableArray* list = LXListParser::listParserWithString(NSString::stringWithUTF8String(definition))->parse();
  EXPECT_NE(list, nullptr) << definition;
  return OxSheetDefinition::parse(list);
}

// What a definition declares, in one line: every part that is not empty or
// false, in a fixed order.
std::string declared(const OxSheetDefinition& d) {
  // The order of the calls below is the order of the parts in the expected strings, so moving or
  // adding one changes what the table rows must say.
  std::string s;
  // The separator goes in front of a part only when something precedes it, so a definition that
  // declares nothing gives "" and no stray "; ". The "=" belongs to the key, which lets flags pass
  // an empty value and print as a bare word.
  auto add = [&](const char* key, const std::string& value) { s += std::string(s.empty() ? "" : "; ") + key + value; };
  // Only null is left out here; an empty string object would still print its key.
  auto addText = [&](const char* key, NSObject* o) {
    if (o) add(key, text(o));
  };
  // The container is used without a null check, here and in addDict, so a parsed definition must
  // hold empty containers rather than null ones even for "()".
  auto addKeyed = [&](const char* key, OxKeyedArrays* k) {
    if (k->allKeys()->count() > 0) add(key, text(k));
  };
  auto addDict = [&](const char* key, NSDictionary* dict) {
    if (dict->count() > 0) add(key, text(dict));
  };
  addText("name=", d.name);
  addText("title=", d.title);
  addText("source=", d.sourceName);
  if (d.readOwn) add("readOwn", "");
  if (d.adminType) add("admin", "");
  if (d.createdInView) add("createdInView", "");
  if (d.creatorInView) add("creatorInView", "");
  if (d.modifiedInView) add("modifiedInView", "");
  if (d.modifierInView) add("modifierInView", "");
  addText("filterCurrentUser=", d.filterCurrentUser);
  if (d.fields->count() > 0) add("fields=", text(d.fields));
  // Entries are counted, not label lengths: a hidden field without a label still prints as
  // labels={amount:}.
  addDict("labels=", d.fieldLabels);
  // Converted to an array for printing. No row of the table puts more than one field in view, so
  // the expected text does not depend on the order of allObjects().
  if (d.inView->count() > 0) add("inView=", text(d.inView->allObjects()));
  addDict("hidden=", d.hiddenFields);
  addDict("defaults=", d.defaultValues);
  addDict("tooltips=", d.toolTips);
  addKeyed("validation=", d.validation);
  addKeyed("access=", d.access);
  addKeyed("restrict=", d.accessRights);
  addKeyed("filters=", d.filters);
  addKeyed("reffilters=", d.referenceFilters);
  addKeyed("datefilters=", d.dateFilters);
  if (d.actions->count() > 0) add("actions=", text(d.actions));
  return s;
}

TEST(SheetDefinition, EveryEntryKeyword) {
  AutoreleasePool pool;
  // Repeated keywords differ by kind, and the rows pin this down: two validate entries for f add
  // up to [notempty, other], while a second default for f replaces the first and leaves closed.
  const struct {
    const char* definition;
    const char* expected;
  } cases[] = {
      {"((name orders))", "name=orders; title=Orders"},
      {"((name orders labelled (Open orders)))", "name=orders; title=Open orders"},
      {"((name orders x (Open)))", "name=orders; title=Open"},
      // A source counts before the name only.
      {"((source orders) (name mine))", "name=mine; title=Mine; source=orders"},
      {"((name late) (source orders))", "name=late; title=Late"},
      {"((name a) (readOwn))", "name=a; title=A; readOwn"},
      {"((name a) (type admin))", "name=a; title=A; admin"},
      {"((name a) (type user))", "name=a; title=A"},
      {"((name a) (validate f notempty) (validate f other))", "name=a; title=A; validation={f:[notempty, other]}"},
      {"((name a) (default f open) (default f closed))", "name=a; title=A; defaults={f:closed}"},
      {"((name a) (tooltip f Pick a state))", "name=a; title=A; tooltips={f:Pick a state}"},
      {"((name a) (filterCurrentUser owner))", "name=a; title=A; filterCurrentUser=owner"},
      {"((name a) (reffilter owner user ((Ann Lee) (Bob Ray))))",
       "name=a; title=A; reffilters={[owner, user]:[Ann Lee, Bob Ray]}"},
      {"((name a) (datefilter due -7 0))", "name=a; title=A; datefilters={due:[[-7, 0]]}"},
      {"((name a) (filter state ((open) (on hold))))", "name=a; title=A; filters={state:[open, on hold]}"},
      {"((name a) (access state Managers))", "name=a; title=A; access={state:[Managers]}"},
      {"((name a) (restrict read (Sales staff)) (restrict read Managers))",
       "name=a; title=A; restrict={read:[Sales staff, Managers]}"},
      {"((name a) (createdInView) (creatorInView) (modifiedInView) (modifierInView))",
       "name=a; title=A; createdInView; creatorInView; modifiedInView; modifierInView"},
      {"((name a) (action (Export) OxActionCSVExport perform))",
       "name=a; title=A; actions=[[Export, OxActionCSVExport, perform, <NSNull>]]"},
      {"((name a) (action (Push , now !) OxActionPushSpaces perform p1 (p2 p3)))",
       "name=a; title=A; actions=[[Push, now!, OxActionPushSpaces, perform, [p1, [p2, p3]]]]"},
      {"((name a) (field amount as string))",
       "name=a; title=A; fields=[[amount, string]]; labels={amount:Amount}; inView=[amount]"},
      {"((name a) (formfield (amount labelled Total amount) as multiline))",
       "name=a; title=A; fields=[[amount, multiline]]; labels={amount:Total amount}"},
      {"((name a) (hiddenfield (amount) as datepicker))",
       "name=a; title=A; fields=[[amount, datepicker]]; labels={amount:}; hidden={amount:1}"},
      {"((name a) (field e as enum (low high)))",
       "name=a; title=A; fields=[[e, enum, [low, high]]]; labels={e:E}; inView=[e]"},
      {"((name a) (formfield r as multireference user (firstName lastName)))",
       "name=a; title=A; fields=[[r, multireference, user, [firstName, lastName]]]; labels={r:R}"},
      // An unknown kind keeps its label and column mark, but is no field.
      {"((name a) (field x as colour))", "name=a; title=A; labels={x:X}; inView=[x]"},
      // Comments and unknown entries are skipped whole.
      {"((name a) (# field h as string) (unknown entry) plain)", "name=a; title=A"},
      {"()", ""},
  };
  for (const auto& c : cases) {
    // Each row gets its own pool, so its temporary objects go before the next row starts. The
    // result outlives them because declared() returns a std::string.
    AutoreleasePool inner;
    std::string got = declared(parsed(c.definition));
    EXPECT_EQ(got, c.expected) << c.definition;
  }
}

TEST(SheetDefinition, TypedFields) {
  AutoreleasePool pool;
  // The default for state stands before its field and the tool tip after it, so the checks below
  // cover both directions. The field early stands before the name entry on purpose.
  OxSheetDefinition d =
      parsed("((field early as string) (name things) (default state open) (field state as enum (open closed))"
             " (formfield (owner labelled Owned by) as reference user (firstName lastName))"
             " (hiddenfield due as datetimepicker) (tooltip state Pick one) (field odd as colour)"
             " (field single as reference user lastName) (field bare as enum))");
  // Seven fields are declared, but odd has the unknown kind colour and gets no definition, which
  // leaves six. This is an ASSERT because the lookups below dereference their results.
  ASSERT_EQ(d.fieldDefinitions.size(), 6u);
  // Only the fields after the name entry reach the records.
  EXPECT_FALSE(d.fieldNamed("early")->inMatrix);
  EXPECT_TRUE(d.fieldNamed("state")->inMatrix);
  const OxFieldDefinition* state = d.fieldNamed("state");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->kind, OxFieldKind::Enum);
  EXPECT_EQ(state->placement, OxFieldPlacement::FormAndTable);
  // No label is given for state, so it comes from the field name with a capital first letter;
  // owner below shows an explicit label winning.
  EXPECT_EQ(text(state->label), "State");
  EXPECT_EQ(text(state->choices), "[open, closed]");
  // Defaults and tool tips are declared anywhere in the definition.
  EXPECT_EQ(text(state->defaultValue), "open");
  EXPECT_EQ(text(state->toolTip), "Pick one");
  const OxFieldDefinition* owner = d.fieldNamed("owner");
  EXPECT_TRUE(owner->isReference());
  EXPECT_EQ(owner->placement, OxFieldPlacement::FormOnly);
  EXPECT_EQ(text(owner->label), "Owned by");
  EXPECT_EQ(text(owner->referencedSheet), "user");
  EXPECT_EQ(text(owner->shownFields), "[firstName, lastName]");
  // Tool tips belong to one field: the one for state does not reach owner, which has null rather
  // than an empty string.
  EXPECT_EQ(owner->toolTip, nullptr);
  const OxFieldDefinition* due = d.fieldNamed("due");
  // A hidden field still gets a full definition with its kind, so datetimepicker counts as a date
  // here.
  EXPECT_TRUE(due->isDate() && due->isHidden());
  EXPECT_EQ(d.fieldNamed("odd"), nullptr);
  // A single shown word is a list of one; an enumeration without titles has
  // an empty list.
  EXPECT_EQ(text(d.fieldNamed("single")->shownFields), "[lastName]");
  // The empty list stays in the descriptor as a third element, whereas a string field has only
  // two, such as [amount, string].
  EXPECT_EQ(text(d.fieldNamed("bare")->descriptor), "[bare, enum, []]");
  // Every kind word names its kind, and no other word does.
  for (OxFieldKind k :
       {OxFieldKind::String, OxFieldKind::Multiline, OxFieldKind::DateTimePicker, OxFieldKind::DatePicker,
        OxFieldKind::Enum, OxFieldKind::Reference, OxFieldKind::MultiReference})
    EXPECT_EQ(OxFieldKindNamed(NSString::stringWithUTF8String(OxFieldKindWord(k))), k);
  // An unknown word and a null word both give an empty result, so a caller can test the result
  // before using the kind.
  EXPECT_FALSE(OxFieldKindNamed("colour"_ns));
  EXPECT_FALSE(OxFieldKindNamed(nullptr));
  // A later name entry starts the records afresh.
  OxSheetDefinition twice = parsed("((name a) (field f as string) (source s) (name b) (field g as string))");
  // The source follows the first name but precedes the second, so it still counts. The field f
  // also survives the second name entry and can be looked up; only its inMatrix mark is lost, and
  // g, declared afterwards, has it.
  EXPECT_EQ(text(twice.name), "b");
  EXPECT_EQ(text(twice.sourceName), "s");
  EXPECT_FALSE(twice.fieldNamed("f")->inMatrix);
  EXPECT_TRUE(twice.fieldNamed("g")->inMatrix);
}

}  // namespace
}  // namespace oak
