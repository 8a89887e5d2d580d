// Sheets made from definitions: every entry keyword, the field-entry rules,
// action infos, rights sets, sources, and the set-up at the end of
// initialisation; the rendering of stored forms into definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NSNull.h"
#include "foundation/capture.h"
#include "persistence/LXListParser.h"
#include "workspace/OxFormDefinition.h"
#include "workspace/OxSheet.h"
#include "workspace/OxMatrix.h"
#include "workspace/support.h"

namespace oak::testing {
namespace {

// Fixture for the tests that need only a parsed definition and a sheet. The base class clears the
// working directory and opens the pool before each test, so a test can take autoreleased strings
// and arrays from a sheet without releasing them.
class SheetTest : public WorkingDirectoryTest {
 protected:
  // A sheet built from one definition in list syntax, in the workspace `w`
  // (or without one).
  Ref<OxSheet> sheetFrom(const std::string& definition, OxWorkspace* w = nullptr) {
    // Only EXPECT fits in a function that returns a value, since a failing ASSERT returns nothing.
    // A definition that does not parse is therefore reported with its text, and the null list
    // still goes on to the initialiser.
    NSMutableArray* list = LXListParser::listParserWithString(str(definition))->parse();
    EXPECT_NE(list, nullptr) << definition;
    // adopt takes over the reference that alloc and init created, so the sheet lives as long as
    // the returned Ref. A test has to keep that Ref in a variable if it uses pointers from the
    // sheet in later statements.
    return adopt(OxSheet::alloc()->initWithArray_workspace(list, w));
  }
};

TEST_F(SheetTest, TitlesAndLabels) {
  const struct {
    const char* definition;
    const char* title;
    const char* label;  // of the field "amount"
  } cases[] = {
      {"((name orders) (field amount as string))", "Orders", "Amount"},
      {"((name orders labelled (Open orders)) (field (amount labelled Total amount) as string))", "Open orders",
       "Total amount"},
      {"((name orders x (Open)) (field (amount) as string))", "Open", ""},
      {"((name émile) (field (amount labelled) as string))", "émile", ""},
  };
  // A plain name is capitalised for display, so "orders" becomes "Orders", but "émile" keeps its
  // small first letter. The third title shows that the word in the place of "labelled" is not
  // compared: "x (Open)" still gives "Open". A field written as a list without label words gets an
  // empty label, not its name. Because text() turns null into "<null>", an expected "" proves that
  // an empty string is stored.
  for (const auto& c : cases) {
    Ref<OxSheet> s = sheetFrom(c.definition);
    EXPECT_EQ(text(s->title()), c.title) << c.definition;
    EXPECT_EQ(text(s->fieldLabels()->objectForKey("amount"_ns)), c.label) << c.definition;
  }
}

TEST_F(SheetTest, FieldEntriesBuildDescriptorsColumnsAndHiddenMarks) {
  // One definition holds every field kind tried here, with three traps: a field ahead of the name
  // entry, a field of the unknown kind "colour", and a field inside a "#" entry.
  Ref<OxSheet> s =
      sheetFrom("((field early as string) (name things)"
                " (field a as string) (formfield (b labelled Bee) as multiline) (hiddenfield c as datepicker)"
                " (field d as datetimepicker) (field e as enum (low high)) (field f as reference other (x y))"
                " (formfield g as multireference other (z)) (field x as colour) (# field h as string))");
  // A descriptor is the name, the kind and then what the kind needs: the list of choices for an
  // enum, and the other sheet with its columns for a reference. "x" and "h" are missing, and
  // "early" keeps its place at the front.
  EXPECT_EQ(
      text(s->fields()),
      "[[early, string], [a, string], [b, multiline], [c, datepicker], [d, datetimepicker], [e, enum, [low, high]], "
      "[f, reference, other, [x, y]], [g, multireference, other, [z]]]");
  // The field before the name entry is known to the sheet, not the matrix.
  EXPECT_EQ(s->matrix()->fields()->objectForKey("early"_ns), nullptr);
  // This is the counterpart of the check before it: the matrix does hold fields that follow the
  // name entry, so the null for "early" cannot come from an empty dictionary.
  EXPECT_NE(s->matrix()->fields()->objectForKey("f"_ns), nullptr);
  // An unknown kind keeps its label and column mark but makes no field.
  EXPECT_EQ(text(s->fieldLabels()->objectForKey("x"_ns)), "X");
  EXPECT_TRUE(s->inView()->member("x"_ns));
  EXPECT_EQ(s->matrix()->fields()->objectForKey("x"_ns), nullptr);
  // Only the entry keyword decides the column mark: "field" sets it, while "formfield" and
  // "hiddenfield" do not. The kind plays no part, as "c" and "d" show with their two date kinds.
  for (const char* f : {"a", "d", "e", "f", "early"}) EXPECT_TRUE(s->inView()->member(str(f))) << f;
  for (const char* f : {"b", "c", "g"}) EXPECT_FALSE(s->inView()->member(str(f))) << f;
  // Being hidden is recorded apart from having no column. "b" and "g" have no column either, yet
  // only "c" is in this set.
  EXPECT_EQ(text(s->hiddenFields()), "{c:1}");
  // An entry that starts with "#" is skipped whole, so not even a label is left of "h". This
  // differs from "x", whose unknown kind still leaves a label and a column mark.
  EXPECT_EQ(s->fieldLabels()->objectForKey("h"_ns), nullptr);
}

TEST_F(SheetTest, OptionEntries) {
  // Several keywords appear twice on purpose, because they treat repetition differently: some
  // collect their values and others let the last one win. The last entry has an unknown keyword
  // and must not disturb the rest.
  Ref<OxSheet> s = sheetFrom(
      "((name orders) (field state as string) (readOwn) (type admin) (validate state notempty) (validate state other)"
      " (default state open) (default state closed) (tooltip state Pick a state) (filterCurrentUser owner)"
      " (reffilter owner user ((Ann Lee) (Bob Ray))) (datefilter due -7 0) (filter state ((open) (on hold)))"
      " (access state Managers) (restrict read (Sales staff)) (restrict read Managers) (restrict update ())"
      " (createdInView) (modifiedInView) (creatorInView) (modifierInView) (unknown entry))");
  EXPECT_TRUE(s->isReadOwn());
  EXPECT_TRUE(s->isAdminType());
  // Validations add up in the order written, so a field can have several of them.
  EXPECT_EQ(text(s->validation()->objectsForKey("state"_ns)), "[notempty, other]");
  // A default is a single value: "closed" replaces "open" from the entry before it.
  EXPECT_EQ(text(s->defaultValues()->objectForKey("state"_ns)), "closed");
  // The words after the field name are joined with spaces, so a tooltip needs no list around it.
  EXPECT_EQ(text(s->toolTips()->objectForKey("state"_ns)), "Pick a state");
  EXPECT_EQ(text(s->filterCurrentUser()), "owner");
  // The key is the pair of field and user column. A newly made array finds the entry, so the
  // lookup goes by equal contents and not by identity.
  EXPECT_EQ(text(s->referenceFilters()->objectsForKey(NSArray::arrayWithObjects("owner"_ns, "user"_ns, nullptr))),
            "[Ann Lee, Bob Ray]");
  EXPECT_EQ(text(s->dateFilters()->objectsForKey("due"_ns)), "[[-7, 0]]");
  // Each inner list is one choice, joined into one string: "(on hold)" becomes "on hold", not two
  // choices.
  EXPECT_EQ(text(s->filters()->objectsForKey("state"_ns)), "[open, on hold]");
  EXPECT_EQ(text(s->access()->objectsForKey("state"_ns)), "[Managers]");
  // The count together with the two membership checks fixes the whole set without relying on the
  // order in which a set lists its members.
  EXPECT_EQ(text(s->rolesForAction("read"_ns)->allObjects()->count() == 2 ? "two"_ns : "other"_ns), "two");
  EXPECT_TRUE(s->rolesForAction("read"_ns)->member("Sales staff"_ns));
  EXPECT_TRUE(s->rolesForAction("read"_ns)->member("Managers"_ns));
  EXPECT_TRUE(s->isRestrictedForAction("read"_ns));
  EXPECT_TRUE(s->isRestrictedForAction("update"_ns));  // an empty role name still restricts
  EXPECT_FALSE(s->isRestrictedForAction("remove"_ns));
  // The result is used without a null check, so an action with no restriction has to give an empty
  // set. To tell it from an action restricted to an empty name, ask isRestrictedForAction.
  EXPECT_EQ(s->rolesForAction("remove"_ns)->count(), 0u);
  EXPECT_TRUE(s->createdInView() && s->modifiedInView() && s->creatorInView() && s->modifierInView());
  // A type other than "admin" changes nothing.
  EXPECT_FALSE(sheetFrom("((name a) (type user))")->isAdminType());
}

TEST_F(SheetTest, ActionInfos) {
  // The first action has no parameters and the second has a plain one and a nested list. Together
  // they cover both forms of the last slot of an action info.
  Ref<OxSheet> s = sheetFrom("((name a) (action (Export as CSV) OxActionCSVExport perform)"
                             " (action (Push , now !) OxActionPushSpaces perform p1 (p2 p3)))");
  ASSERT_EQ(s->actions()->count(), 2u);
  auto* plain = cast<NSArray>(s->actions()->objectAtIndex(0));
  // The slots are fixed by position: title, class name, method name, parameters. Code that reads
  // an info relies on these indexes.
  EXPECT_EQ(text(plain->objectAtIndex(0)), "Export as CSV");
  EXPECT_EQ(text(plain->objectAtIndex(1)), "OxActionCSVExport");
  EXPECT_EQ(text(plain->objectAtIndex(2)), "perform");
  // An NSArray cannot hold nil, so NSNull fills the slot when there are no parameters. The info
  // keeps four slots, and index 3 can be read either way.
  EXPECT_EQ(plain->objectAtIndex(3), NSNull::null());
  auto* withParameters = cast<NSArray>(s->actions()->objectAtIndex(1));
  EXPECT_EQ(text(withParameters->objectAtIndex(0)), "Push, now!");  // joined as prose
  // Everything after the method name is gathered into one list, and an inner list stays nested:
  // "p1 (p2 p3)" becomes two parameters, the second of them a list.
  EXPECT_EQ(text(withParameters->objectAtIndex(3)), "[p1, [p2, p3]]");
}

// What a view of a sheet is told, in order.
struct Told : OxSheetObserver {
  // Each call is kept as plain text, so the events can still be compared after the sheets that
  // sent them are gone.
  std::vector<std::string> events;
  void sheetDidChangeRows(OxSheet* s, bool remote) override {
    events.push_back(text(s->name()) + (remote ? " rows (remote)" : " rows"));
  }
  // The date is left out of the text, so the expected strings do not depend on when the test runs.
  void sheetDidApplyRemoteChange(OxSheet* s, NSString* id, NSArray* fields, NSString* by, NSDate*) override {
    events.push_back(text(s->name()) + " changed " + text(id) + " " + text(fields) + " by " + text(by));
  }
  void sheetDidApplyRemoteRemoval(OxSheet* s, NSString* id, NSString* by) override {
    events.push_back(text(s->name()) + " removed " + text(id) + " by " + text(by));
  }
  void sheetWillGo(OxSheet* s) override { events.push_back(text(s->name()) + " goes"); }
};

TEST_F(SheetTest, ObserversAreToldOfChangesOnTheirSheetAndOnTheSheetsSharingItsRows) {
  // The source entry stands before the name entry, and this order is what makes "myorders" share
  // the rows of "orders".
  OxWorkspace* w =
      makeWorkspace(standardConfiguration(" ((source orders) (name myorders) (field number as string))\n"));
  OxSheet* orders = w->sheetNamed("orders"_ns);
  OxSheet* view = w->sheetNamed("myorders"_ns);
  // The sheets are given the addresses of these local objects. They have to outlive the workspace,
  // which is why the test destroys it itself before they go out of scope.
  Told onOrders, onView, onCustomers;
  orders->addObserver(&onOrders);
  view->addObserver(&onView);
  w->sheetNamed("customer"_ns)->addObserver(&onCustomers);
  // A refresh tells only the observers of the sheet it is called on. "myorders rows" therefore
  // appears just once below, from the workspace's refresh and not from this call.
  orders->refresh();
  NSArray* fields = NSArray::arrayWithObjects("number"_ns, nullptr);
  // The change is applied to the source and the removal to the view, so both directions of the
  // sharing are tried. Each observer has to hear both, under the name of its own sheet.
  orders->didApplyRemoteChange("o1"_ns, fields, "Bob Ray/Ops/Acme"_ns, NSDate::date());
  view->didApplyRemoteRemoval("o1"_ns, "Bob Ray/Ops/Acme"_ns);
  // Every sheet the workspace refreshes tells its own observers.
  w->refreshSheetsExceptThisOne(orders);
  // "orders rows" occurs once: the workspace's refresh leaves out the sheet passed to it. The
  // removal is here although it was applied to "myorders".
  EXPECT_EQ(onOrders.events, (std::vector<std::string>{"orders rows", "orders changed o1 [number] by Bob Ray/Ops/Acme",
                                                       "orders removed o1 by Bob Ray/Ops/Acme"}));
  EXPECT_EQ(onView.events, (std::vector<std::string>{"myorders changed o1 [number] by Bob Ray/Ops/Acme",
                                                     "myorders removed o1 by Bob Ray/Ops/Acme", "myorders rows"}));
  // The customer sheet shares no rows with the others, so it hears only the workspace's refresh.
  EXPECT_EQ(onCustomers.events, (std::vector<std::string>{"customer rows"}));
  // A removed observer hears nothing more; the others hear their sheet go.
  view->removeObserver(&onView);
  // Dropping the reference may not be enough, because the pool can still hold objects that keep
  // the sheets alive. Ending the pool lets go of those too. A new one is opened at once, since
  // TearDown still needs a pool when it drains the queue.
  workspace = nullptr;
  pool.reset();
  pool.emplace();
  // Still the three events from before: the removed observer did not hear that its sheet went.
  EXPECT_EQ(onView.events.size(), 3u);
  EXPECT_EQ(onOrders.events.back(), "orders goes");
  EXPECT_EQ(onCustomers.events.back(), "customer goes");
}

TEST_F(SheetTest, SourcesViewsAndTheSetUpAtTheEnd) {
  // The three extra sheets differ only in their source entry: in front of the name and known,
  // after the name, and in front of the name but unknown.
  OxWorkspace* w =
      makeWorkspace(standardConfiguration(" ((source orders) (name myorders) (field number as string))\n"
                                          " ((name late) (source orders) (field number as string))\n"
                                          " ((source nosuchsheet) (name lonely) (field number as string))\n"));
  OxSheet* orders = cast<OxSheet>(w->sheetNamed("orders"_ns));
  OxSheet* view = cast<OxSheet>(w->sheetNamed("myorders"_ns));
  EXPECT_TRUE(orders->isPrimary());
  EXPECT_FALSE(view->isPrimary());
  // The pointers are compared, not the contents: the view uses the very matrix of "orders" and
  // holds no copy of its rows.
  EXPECT_EQ(view->source(), orders->matrix());
  EXPECT_EQ(text(view->primarySourceName()), "orders");
  EXPECT_EQ(text(orders->primarySourceName()), "orders");
  // A source named after the name entry, or naming no sheet, has no effect.
  EXPECT_TRUE(cast<OxSheet>(w->sheetNamed("late"_ns))->isPrimary());
  EXPECT_TRUE(cast<OxSheet>(w->sheetNamed("lonely"_ns))->isPrimary());

  // Loaded, filtered, sorted by the first field.
  addRecord(w, "orders", {{"number", "2"}});
  // The records go in as "2" and then "1", so finding "1" in row 0 after the restart can only come
  // from sorting.
  addRecord(w, "orders", {{"number", "1"}});
  // The old workspace is dropped first because makeWorkspace replaces it only once the new one is
  // built. Without this line both would exist at the same time over the same data directory.
  workspace = nullptr;
  w = makeWorkspace(standardConfiguration());
  orders = cast<OxSheet>(w->sheetNamed("orders"_ns));
  EXPECT_TRUE(orders->matrix()->isLoaded());
  EXPECT_EQ(text(orders->matrix()->valueInRow_column(0, "number"_ns)), "1");
  // Rights decide whether a sheet is shown, not which rows pass.
  EXPECT_EQ(text(orders->dataSource()->objectIndices()), "[0, 1]");
  // The current user's level: the first-start row makes Ann a manager.
  EXPECT_EQ(orders->currentUserRole(), 4);
}

// ---- forms rendered into sheets -------------------------------------------------

const char* kFormSheets =
    " ((name form) (field name as string) (field label as string) (field source as string) (field status as string)"
    "  (field readers as string) (field updaters as string) (field removers as string))\n"
    " ((name formfield) (field form as string) (field name as string) (field label as string) (field type as string)"
    "  (field location as string) (field required as string) (field default as string) (field tooltip as string)"
    "  (field parameters as string) (field order as string))\n";

// The closing actions are static state of OxFormDefinition and would reach sheets rendered by
// later tests, so this fixture sets them for each test and empties them afterwards.
class RenderTest : public SheetTest {
 protected:
  // The actions the user interface offers on rendered forms.
  void SetUp() override {
    SheetTest::SetUp();
    // Each action has its title as a list of words, then a class name and a method name. They are
    // appended to a rendered definition after its own entries, in this order.
    OxFormDefinition::setClosingActions({{{"Report", "designer"}, "OxActionOpenReportDesigner", "perform"},
                                         {{"Open", "as", "PDF"}, "OxActionCreatePDF", "perform"}});
  }
  void TearDown() override {
    OxFormDefinition::setClosingActions({});
    SheetTest::TearDown();
  }
  // The two roles get fixed identifiers, so that a form can name them in its readers and updaters:
  // "r1" is Sales staff and "r2" is Managers.
  OxWorkspace* formWorkspace() {
    OxWorkspace* w = makeWorkspace(standardConfiguration(kFormSheets));
    addRecord(w, "role", {{"__recordId", "r1"}, {"name", "Sales staff"}});
    addRecord(w, "role", {{"__recordId", "r2"}, {"name", "Managers"}});
    return w;
  }
  std::string definitionOf(OxWorkspace* w, int row) {
    return text(OxFormDefinition::definitionForRow_matrix(row, w->sheetNamed("form"_ns)->matrix()));
  }
};

TEST_F(RenderTest, DefinitionFromFormAndFormfieldRecords) {
  OxWorkspace* w = formWorkspace();
  // "r1 r2" gives one restrict entry for each identifier. "rx" belongs to no role and is kept as
  // an entry with an empty name, so the restriction is not lost. No removers are given, and so no
  // entry for them appears.
  addRecord(w, "form",
            {{"__recordId", "f1"},
             {"name", "visits"},
             {"label", "Customer visits"},
             {"readers", "r1 r2"},
             {"updaters", "r2 rx"},
             {"status", "draft"}});
  addRecord(w, "formfield",
            {{"form", "f1"}, {"name", "when"}, {"label", "When"}, {"type", "datepicker"}, {"order", "2"}});
  // The parameters are split at the colon into the other sheet and its columns. The order is
  // compared as text: "1", "10", "2", "3", which puts this field ahead of "when" with its "2".
  addRecord(w, "formfield",
            {{"form", "f1"},
             {"name", "who"},
             {"label", "Who"},
             {"type", "reference"},
             {"parameters", "customer:lastName firstName"},
             {"order", "10"},
             {"required", "yes"}});
  // The choices are split at commas and the spaces around them dropped. The location "form" turns
  // the entry into a formfield, and "enumeration" is written as "enum".
  addRecord(w, "formfield",
            {{"form", "f1"},
             {"name", "how"},
             {"label", "How"},
             {"type", "enumeration"},
             {"parameters", "low, medium , high"},
             {"order", "1"},
             {"location", "form"},
             {"default", "low"},
             {"tooltip", "How it went"}});
  // An unknown type gives no field entry, but the validation is written all the same. In the
  // expected text it therefore stands alone, after "when".
  addRecord(w, "formfield", {{"form", "f1"}, {"name", "odd"}, {"type", "colour"}, {"order", "3"}, {"required", "yes"}});
  // This field belongs to another form. With its order "0" it would come first if fields were not
  // chosen by form.
  addRecord(w, "formfield", {{"form", "other"}, {"name", "alien"}, {"type", "string"}, {"order", "0"}});
  EXPECT_EQ(definitionOf(w, 0),
            "[[_source, ], [name, visits, labelled, [Customer visits]], "
            "[formfield, [how, labelled, How], as, enum, [low, medium, high]], [tooltip, how, How it went], "
            "[default, how, low], "
            "[field, [who, labelled, Who], as, reference, customer, [lastName, firstName]], [validate, who, notempty], "
            "[field, [when, labelled, When], as, datepicker], [validate, odd, notempty], "
            "[restrict, read, [Sales staff]], [restrict, read, [Managers]], [restrict, update, [Managers]], "
            "[restrict, update, []], "
            "[action, [Report, designer], OxActionOpenReportDesigner, perform], "
            "[action, [Open, as, PDF], OxActionCreatePDF, perform]]");

  // The sheet comes with a reference owned by the caller, so adopt takes it over; a plain Ref
  // would add a second one and leak the sheet.
  Ref<OxSheet> sheet = adopt(OxFormDefinition::sheetForRow_matrix(0, w->sheetNamed("form"_ns)->matrix()));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(text(sheet->title()), "Customer visits");
  // The empty source entry at the head of the definition names no sheet, so the rendered sheet
  // keeps a matrix of its own. The status "draft" did not prevent rendering, since the row was
  // asked for directly.
  EXPECT_TRUE(sheet->isPrimary());
  EXPECT_FALSE(sheet->inView()->member("how"_ns));
  EXPECT_TRUE(sheet->inView()->member("who"_ns));
  EXPECT_EQ(text(sheet->fields()->objectAtIndex(0)), "[how, enum, [low, medium, high]]");
  EXPECT_EQ(sheet->actions()->count(), 2u);
  EXPECT_EQ(text(cast<NSArray>(sheet->actions()->objectAtIndex(0))->objectAtIndex(0)), "Report designer");
}

TEST_F(RenderTest, ReleasedFormsBecomeSheetsAfterTheConfiguredOnes) {
  OxWorkspace* w = formWorkspace();
  // Five forms cover the cases: one not released, two released with and without a source, and two
  // released under names that contain path separators.
  addRecord(w, "form", {{"name", "draft"}, {"status", "draft"}});
  addRecord(w, "form", {{"name", "alpha"}, {"status", "released"}});
  addRecord(w, "form", {{"name", "beta"}, {"status", "released"}, {"source", "orders"}});
  addRecord(w, "form", {{"name", "../../etc/evil"}, {"status", "released"}});
  addRecord(w, "form", {{"name", "back\\slash"}, {"status", "released"}});
  // Forms become sheets while a workspace is being set up, so the records have to be stored first
  // and the workspace then built again from the same files.
  workspace = nullptr;
  // The capture starts before the workspace is built, because the messages checked below are
  // written during that set-up.
  CapturedOutput out;
  w = makeWorkspace(standardConfiguration(kFormSheets));
  const std::string log = out.text();
  std::string names;
  for (NSObject* s : *w->listOfSheets()) names += text(cast<OxSheet>(s)->name()) + " ";
  // The configured sheets come first in the order of the configuration, followed by the released
  // forms. "draft" and the two refused names are missing.
  EXPECT_EQ(names, "user group role customer orders form formfield alpha beta ");
  // The source in the form record takes effect here, so rendering puts it before the name, where
  // it counts.
  EXPECT_FALSE(cast<OxSheet>(w->sheetNamed("beta"_ns))->isPrimary());
  EXPECT_NE(log.find("matrix loaded already: form\n"), std::string::npos);
  EXPECT_NE(log.find("form name '../../etc/evil' is not a valid sheet name; form not rendered\n"), std::string::npos);
  EXPECT_NE(log.find("form name 'back\\slash' is not a valid sheet name; form not rendered\n"), std::string::npos);
  // Neither path may exist. Containers lie under "data/", so the name taken literally would lead
  // to "../etc/evil.oci", outside the working directory.
  EXPECT_FALSE(fileExists("etc/evil.oci"));
  EXPECT_FALSE(fileExists("../etc/evil.oci"));
}

}  // namespace
}  // namespace oak::testing
