// The record matrix: identifiers, cell writes and row creation,
// transactions with audit values and sending, sorting, reference display,
// seen marks and matrices over a source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

#include "foundation/NSDate.h"
#include "foundation/capture.h"
#include "persistence/LXContainer.h"
#include "workspace/OxSheet.h"
#include "sync/LXUser.h"
#include "workspace/OxMatrix.h"
#include "workspace/support.h"

namespace oak::testing {
namespace {

class MatrixTest : public WorkingDirectoryTest {
 protected:
  // A matrix of its own over "data/<name>", without a workspace. With no
  // sheet to take it out of its colleagues list when it goes, the fixture
  // does so at the end of the test.
  Ref<OxMatrix> bareMatrix(const char* name) {
    Ref<OxMatrix> m = adopt(OxMatrix::alloc()->initWithName_sheets_workspace_sheet_source(
        NSString::stringWithUTF8String(name), nullptr, nullptr, nullptr, nullptr));
    m->load();
    bareMatrices_.push_back(m);
    return m;
  }
  void TearDown() override {
    for (Ref<OxMatrix>& m : bareMatrices_) m->colleagues()->removeObject(m);
    bareMatrices_.clear();
    WorkingDirectoryTest::TearDown();
  }
  // A workspace whose user sheet holds the current user (Ann, first start)
  // and three others, Sales staff who may read the orders.
  OxWorkspace* sharedWorkspace() {
    OxWorkspace* w = makeWorkspace(standardConfiguration());
    addRecord(w, "role", {{"__recordId", "r-sales"}, {"name", "Sales staff"}});
    addRecord(w, "group", {{"__recordId", "g-sales"}, {"name", "Sales"}, {"roles", "r-sales"}});
    addUser(w, "Bob", "Ray", "Ops", "Acme", "7", "g-sales");
    addUser(w, "Cid", "Moe", "Ops", "Acme", "8", "g-sales");
    addUser(w, "Dan", "Poe", "Ops", "Acme", "9", "g-sales");
    w->setUpPool();
    drainQueuedDeltas();
    return w;
  }

 private:
  std::vector<Ref<OxMatrix>> bareMatrices_;
};

TEST_F(MatrixTest, UniqueIdIsSecondsThenNegatedCounterThenRandomNumber) {
  std::srand(7);
  const std::string r1 = std::to_string(std::rand()), r2 = std::to_string(std::rand());
  std::srand(7);
  const std::string a = text(OxMatrix::uniqueId()), b = text(OxMatrix::uniqueId());
  // "<seconds with six decimals>-<counter><random>"
  auto split = [](const std::string& id, std::string* seconds, std::string* rest) {
    const size_t dash = id.find('-');
    const size_t dot = id.find('.');
    if (dash == std::string::npos || dot == std::string::npos || dash != dot + 7) return false;
    *seconds = id.substr(0, dash);
    *rest = id.substr(dash + 1);
    return rest->find_first_not_of("0123456789") == std::string::npos &&
           seconds->find_first_not_of("0123456789.") == std::string::npos;
  };
  std::string sa, ca, sb, cb;
  ASSERT_TRUE(split(a, &sa, &ca)) << a;
  ASSERT_TRUE(split(b, &sb, &cb)) << b;
  // Seconds since 1601: about 13.3 thousand million in this century.
  EXPECT_GT(std::stod(sa), 1.2e10);
  ASSERT_TRUE(ca.size() > r1.size() && ca.substr(ca.size() - r1.size()) == r1) << a;
  ASSERT_TRUE(cb.size() > r2.size() && cb.substr(cb.size() - r2.size()) == r2) << b;
  const long counterA = std::stol(ca.substr(0, ca.size() - r1.size()));
  const long counterB = std::stol(cb.substr(0, cb.size() - r2.size()));
  EXPECT_EQ(counterB, counterA + 1);
  EXPECT_GE(counterA, 1);
}

TEST_F(MatrixTest, WritingBeyondTheEndAppendsRowsButStoresOnlyTheTarget) {
  Ref<OxMatrix> m = bareMatrix("things");
  m->setValue_inRow_column("x"_ns, 0, "a"_ns);
  ASSERT_EQ(m->numberOfRows(), 1u);
  EXPECT_EQ(text(m->valueInRow_column(0, "a"_ns)), "x");
  NSString* first = cast<NSString>(m->valueInRow_column(0, "__recordId"_ns));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(m->objectWithRecordId(first), m->allObjectsSorted()->objectAtIndex(0));

  m->beginTransaction();
  m->setValue_inRow_column("y"_ns, 3, "a"_ns);
  EXPECT_EQ(m->numberOfRows(), 4u);
  EXPECT_EQ(m->unsynchronizedObjects()->count(), 1u);
  m->commitTransaction_(false);
  EXPECT_EQ(m->unsynchronizedObjects(), nullptr);
  EXPECT_EQ(m->changedFields(), nullptr);

  std::set<std::string> ids;
  for (NSObject* r : *m->allObjectsSorted()) ids.insert(text(cast<NSDictionary>(r)->objectForKey("__recordId"_ns)));
  EXPECT_EQ(ids.size(), 4u);

  // Only row 3 reached the container; row 0 was written outside a
  // transaction and rows 1 and 2 were never written.
  Ref<OxMatrix> reopened = bareMatrix("things");
  ASSERT_EQ(reopened->numberOfRows(), 1u);
  EXPECT_EQ(text(reopened->valueInRow_column(0, "a"_ns)), "y");
}

TEST_F(MatrixTest, RollbackKeepsValuesInMemoryButStoresNothing) {
  Ref<OxMatrix> m = bareMatrix("things");
  m->beginTransaction();
  m->setValue_inRow_column("kept"_ns, 0, "a"_ns);
  m->commitTransaction_(false);
  m->beginTransaction();
  m->setValue_inRow_column("changed"_ns, 0, "a"_ns);
  m->rollbackTransaction();
  EXPECT_EQ(text(m->valueInRow_column(0, "a"_ns)), "changed");
  EXPECT_FALSE(m->transactionLock()->isLocked());
  EXPECT_EQ(text(bareMatrix("things")->valueInRow_column(0, "a"_ns)), "kept");
}

TEST_F(MatrixTest, CommitSendsTheChangedFieldsToEveryOtherUser) {
  OxWorkspace* w = sharedWorkspace();
  OxSheet* orders = cast<OxSheet>(w->sheetNamed("orders"_ns));
  OxMatrix* m = orders->matrix();

  m->beginTransaction();
  const uint32_t row = m->numberOfRows();
  m->setValue_inRow_column("1001"_ns, row, "number"_ns);
  m->setValue_inRow_column("c1"_ns, row, "customer"_ns);
  m->setValue_inRow_column("1002"_ns, row, "number"_ns);
  m->commitTransaction();

  std::vector<LXDelta*> deltas = drainQueuedDeltas();
  ASSERT_EQ(deltas.size(), 3u);
  std::set<std::string> addressees;
  for (LXDelta* d : deltas) {
    addressees.insert(text(d->addressee()->uniqueId()));
    EXPECT_EQ(text(d->sender()), "Ann Lee/Ops/Acme-42");
    auto* contents = cast<NSDictionary>(d->contents());
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(text(contents->objectForKey("action"_ns)), "set");
    EXPECT_EQ(text(contents->objectForKey("sheet"_ns)), "orders");
    // In the order of the writes, a field written twice listed twice.
    EXPECT_EQ(text(contents->objectForKey("fields"_ns)), "[number, customer, number]");
    auto* object = cast<NSDictionary>(contents->objectForKey("object"_ns));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(text(object->objectForKey("number"_ns)), "1002");
    EXPECT_EQ(text(object->objectForKey("__creator"_ns)), "Ann Lee/Ops/Acme");
    EXPECT_EQ(text(object->objectForKey("__modifier"_ns)), "Ann Lee/Ops/Acme");
    EXPECT_NE(cast<NSDate>(object->objectForKey("__created"_ns)), nullptr);
    EXPECT_NE(cast<NSDate>(object->objectForKey("__modified"_ns)), nullptr);
  }
  EXPECT_EQ(addressees, (std::set<std::string>{"7", "8", "9"}));

  // The same value again: stored, but no field changed, so nothing is sent.
  m->beginTransaction();
  m->setValue_inRow_column("1002"_ns, row, "number"_ns);
  m->commitTransaction();
  EXPECT_EQ(drainQueuedDeltas().size(), 0u);

  // Unless the write insists that the field counts as changed.
  m->beginTransaction();
  m->setValue_inRow_column_onlyChangedFields("1002"_ns, row, "number"_ns, false);
  m->commitTransaction();
  deltas = drainQueuedDeltas();
  ASSERT_EQ(deltas.size(), 3u);
  EXPECT_EQ(text(cast<NSDictionary>(deltas[0]->contents())->objectForKey("fields"_ns)), "[number]");

  // A removal sends one "delete" delta per other user.
  NSString* id = cast<NSString>(m->valueInRow_column(static_cast<int32_t>(row), "__recordId"_ns));
  Ref<NSString> removedId = retainRef(id);
  m->beginTransaction();
  m->removeRow(row);
  m->commitTransaction();
  deltas = drainQueuedDeltas();
  ASSERT_EQ(deltas.size(), 3u);
  for (LXDelta* d : deltas) {
    auto* contents = cast<NSDictionary>(d->contents());
    EXPECT_EQ(text(contents->objectForKey("action"_ns)), "delete");
    EXPECT_EQ(text(contents->objectForKey("objectId"_ns)), text(removedId));
    EXPECT_EQ(contents->objectForKey("fields"_ns), nullptr);
  }
  EXPECT_EQ(m->objectWithRecordId(removedId), nullptr);
}

TEST_F(MatrixTest, AuditValuesAreFilledOnceAndRenewedBySendingCommits) {
  OxWorkspace* w = sharedWorkspace();
  OxMatrix* m = w->sheetNamed("customer"_ns)->matrix();
  m->beginTransaction();
  m->setValue_inRow_column("Kay"_ns, 0, "lastName"_ns);
  m->commitTransaction();
  auto* record = cast<NSMutableDictionary>(m->allObjectsSorted()->objectAtIndex(0));
  NSObject* created = record->objectForKey("__created"_ns);
  ASSERT_NE(created, nullptr);
  // Pretend the first save was made by someone else long ago.
  record->setObject_forKey("Bob Ray/Ops/Acme"_ns, "__modifier"_ns);
  record->setObject_forKey(NSDate::dateWithString("2001-02-03 04:05:06 +0100"_ns), "__modified"_ns);
  m->beginTransaction();
  m->setValue_inRow_column("Kai"_ns, 0, "lastName"_ns);
  m->commitTransaction();
  EXPECT_EQ(record->objectForKey("__created"_ns), created);
  EXPECT_EQ(text(record->objectForKey("__creator"_ns)), "Ann Lee/Ops/Acme");
  EXPECT_EQ(text(record->objectForKey("__modifier"_ns)), "Ann Lee/Ops/Acme");
  EXPECT_NE(text(record->objectForKey("__modified"_ns)), "2001-02-03 04:05:06 +0100");

  // A commit without sending (a change from another user) keeps the
  // sender's values and adds no modifier.
  NSMutableDictionary* incoming =
      dict({{"__recordId", "r9"_ns}, {"lastName", "Zed"_ns}, {"__creator", "Bob Ray/Ops/Acme"_ns}});
  const int32_t row = m->rowForObject(incoming);
  m->beginTransaction();
  m->setValue_inRow_column("Zed"_ns, static_cast<uint32_t>(row), "lastName"_ns);
  m->commitTransaction_(false);
  EXPECT_EQ(text(incoming->objectForKey("__creator"_ns)), "Bob Ray/Ops/Acme");
  EXPECT_EQ(incoming->objectForKey("__modifier"_ns), nullptr);
  // The customer sheet grants nobody the right to read it, so no other
  // user is sent its changes.
  EXPECT_EQ(drainQueuedDeltas().size(), 0u);
}

TEST_F(MatrixTest, SortingByTheSameFieldAgainReversesTheOrder) {
  Ref<OxMatrix> m = bareMatrix("things");
  const char* rows[][2] = {{"b", "1"}, {"a", "0"}, {"b", "3"}, {"c", "2"}};
  for (uint32_t i = 0; i < 4; ++i) {
    m->setValue_inRow_column(str(rows[i][0]), i, "a"_ns);
    m->setValue_inRow_column(str(rows[i][1]), i, "b"_ns);
    m->setValue_inRow_column(NSNumber::numberWithInt(static_cast<int32_t>(i)), i, "n"_ns);
  }
  m->setValue_inRow_column("z"_ns, 4, "b"_ns);  // no "a": sorts as ""
  m->setValue_inRow_column(NSNumber::numberWithInt(4), 4, "n"_ns);
  auto order = [&] {
    std::string out;
    for (NSObject* r : *m->allObjectsSorted()) out += text(cast<NSDictionary>(r)->objectForKey("n"_ns));
    return out;
  };
  m->sortByField("a"_ns);
  EXPECT_EQ(order(), "41023");  // stable: the two "b" rows keep their order
  EXPECT_EQ(text(m->lastSortedBy()), "a");
  m->sortByField("a"_ns);
  EXPECT_EQ(order(), "32014");  // the exact reverse, no comparison
  EXPECT_EQ(m->lastSortedBy(), nullptr);
  m->sortByField("b"_ns);
  EXPECT_EQ(order(), "10324");
  EXPECT_EQ(text(m->lastSortedBy()), "b");
  m->sortByField("a"_ns);
  EXPECT_EQ(order(), "41023");
}

TEST_F(MatrixTest, ReferencesDisplayTheReferencedFieldsOrQuestionMarks) {
  OxWorkspace* w = makeWorkspace(standardConfiguration(
      " ((name team) (field (members labelled Members) as multireference customer (firstName lastName x)))\n"));
  addRecord(w, "customer", {{"__recordId", "c1"}, {"firstName", "Jan"}, {"lastName", "Novak"}});
  addRecord(w, "customer", {{"__recordId", "c2"}, {"firstName", "Eva"}, {"lastName", "Dvorak"}});
  OxMatrix* team = w->sheetNamed("team"_ns)->matrix();
  EXPECT_EQ(text(team->resolveValue_forField("c1 c2"_ns, "members"_ns)), "Jan Novak x Eva Dvorak x");
  {
    CapturedOutput out;
    EXPECT_EQ(text(team->resolveValue_forField("c1 nobody"_ns, "members"_ns)), "???");
    EXPECT_EQ(out.text(), "##### nobody multireference\n");
  }
  // Fields that are not references keep their value.
  EXPECT_EQ(text(team->resolveValue_forField("c1"_ns, "other"_ns)), "c1");

  // Sorting by a reference sorts by the display text.
  OxMatrix* orders = w->sheetNamed("orders"_ns)->matrix();
  addRecord(w, "orders", {{"number", "1"}, {"customer", "c1"}});
  addRecord(w, "orders", {{"number", "2"}, {"customer", "c2"}});
  orders->sortByField("customer"_ns);
  EXPECT_EQ(text(orders->valueInRow_column(0, "number"_ns)), "2");  // "Dvorak Eva" before "Novak Jan"
}

TEST_F(MatrixTest, RowForObjectFindsOrAppendsAndIndexes) {
  Ref<OxMatrix> m = bareMatrix("things");
  NSMutableDictionary* a = dict({{"__recordId", "a1"_ns}, {"v", "1"_ns}});
  EXPECT_EQ(m->rowForObject(a), 0);
  EXPECT_EQ(m->objectWithRecordId("a1"_ns), a);
  NSMutableDictionary* sameId = dict({{"__recordId", "a1"_ns}});
  EXPECT_EQ(m->rowForObject(sameId), 0);
  EXPECT_EQ(m->numberOfRows(), 1u);
  EXPECT_EQ(m->rowForObjectUnlocked(dict({{"__recordId", "zz"_ns}})), -1);
  m->rowForObject(dict({{"__recordId", "b1"_ns}, {"v", "1"_ns}}));
  m->rowForObject(dict({{"__recordId", "c1"_ns}, {"v", "2"_ns}}));
  EXPECT_EQ(m->objectsWithValue_inColumn("1"_ns, "v"_ns)->count(), 2u);
  m->beginTransaction();
  m->removeRecord("b1"_ns);
  m->removeRecord("missing"_ns);
  m->commitTransaction_(false);
  EXPECT_EQ(m->numberOfRows(), 2u);
  EXPECT_EQ(m->objectWithRecordId("b1"_ns), nullptr);
}

// The row index answers what a search through the rows answers, after every
// kind of change to the rows. Each case is a script of operations; after
// each one, every identifier ever used is looked up through both the matrix
// and a matrix over it as source (they share the rows), and compared with
// the first row that carries it.
//   +X  find or append a record "X"        rX  remove the record "X"
//   wN  write a value into row N (rows beyond the end are created)
//   dN  remove row N                       s   sort by the value (again: reverse)
//   iN=X  rewrite the identifier of row N to X
//   ~op the operation made through the matrix over the source
TEST_F(MatrixTest, RowIndexAgreesWithASearchThroughTheRowsAfterEveryChange) {
  auto many = [](int appends, int removeEvery) {
    std::string script;
    for (int i = 0; i < appends; ++i) script += "+k" + std::to_string(i) + " ";
    // More removals than the index lists before it rebuilds, each followed
    // by a lookup (the check), from the front, the middle and the end.
    for (int i = 0; i < appends; i += removeEvery) script += "rk" + std::to_string(i) + " d0 ";
    return script + "s +late d3 s ~+other";
  };
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"appends and finds", "+a +b +c +b +a"},
      {"writes beyond the end create rows", "w3 +a w5 w0"},
      {"removal by row at the front, middle and end", "+a +b +c +d +e d0 d1 d2 +f d0"},
      {"removal by identifier, twice and of a missing one", "+a +b +c rb rb rzz +b ra"},
      {"sorting and reversing", "+a +b +c +d s s +e s d1 s"},
      {"rewritten identifiers", "+a +b +c i1=x i0=c"},
      {"duplicates: the first row wins, then the next", "+a +b +c i2=a d0 ra +a"},
      {"through a matrix over the source", "+a ~+b ~d0 +c ~s ~rc ~w4"},
      {"many rows, many removals", many(120, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<OxMatrix> m = bareMatrix(std::string("rows").append(std::to_string(&c - cases)).c_str());
    Ref<OxMatrix> over = adopt(OxMatrix::alloc()->initWithName_sheets_workspace_sheet_source(nullptr, nullptr, nullptr,
                                                                                              nullptr, m));
    over->load();
    std::set<std::string> ids = {"zz"};
    int written = 0;
    std::istringstream words(c.script);
    for (std::string op; words >> op;) {
      SCOPED_TRACE(op);
      OxMatrix* target = m;
      if (op[0] == '~') {
        target = over;
        op = op.substr(1);
      }
      const std::string arg = op.substr(1);
      // Values that sort in another order than the rows were made in.
      NSString* value = str(std::to_string((++written * 37) % 101));
      switch (op[0]) {
        case '+': target->rowForObject(dict({{"__recordId", str(arg)}, {"v", value}})); break;
        case 'w': target->setValue_inRow_column(value, static_cast<uint32_t>(std::stoi(arg)), "v"_ns); break;
        case 'r': target->removeRecord(str(arg)); break;
        case 'd': target->removeRow(static_cast<uint32_t>(std::stoi(arg))); break;
        case 's': target->sortByField("v"_ns); break;
        case 'i': {
          const size_t eq = arg.find('=');
          target->setValue_inRow_column(str(arg.substr(eq + 1)), static_cast<uint32_t>(std::stoi(arg.substr(0, eq))),
                                        "__recordId"_ns);
          break;
        }
        default: FAIL() << "unknown operation " << op;
      }
      NSMutableArray* rows = m->allObjectsSorted();
      for (NSObject* r : *rows) ids.insert(text(cast<NSDictionary>(r)->objectForKey("__recordId"_ns)));
      for (const std::string& id : ids) {
        int32_t first = -1;
        for (uint32_t i = 0; i < rows->count() && first < 0; ++i)
          if (text(cast<NSDictionary>(rows->objectAtIndex(i))->objectForKey("__recordId"_ns)) == id)
            first = static_cast<int32_t>(i);
        NSMutableDictionary* probe = dict({{"__recordId", str(id)}});
        ASSERT_EQ(m->rowForObjectUnlocked(probe), first) << id;
        ASSERT_EQ(over->rowForObjectUnlocked(probe), first) << id;
      }
    }
    m->colleagues()->removeObject(over);
  }
}

TEST_F(MatrixTest, SeenMarksArePerMatrixNameStoredAndSharedWithTheSource) {
  const std::string views = " ((source orders) (name myorders) (field number as string))\n";
  OxWorkspace* w = makeWorkspace(standardConfiguration(views));
  addRecord(w, "orders", {{"__recordId", "o1"}, {"number", "1"}});
  addRecord(w, "orders", {{"__recordId", "o2"}, {"number", "2"}});
  OxMatrix* orders = w->sheetNamed("orders"_ns)->matrix();
  OxMatrix* mine = w->sheetNamed("myorders"_ns)->matrix();
  // A matrix over a source takes the source's name, container and rows.
  EXPECT_EQ(text(mine->name()), "orders");
  EXPECT_EQ(mine->container(), orders->container());
  EXPECT_EQ(mine->allObjectsSorted(), orders->allObjectsSorted());
  EXPECT_EQ(orders->colleagues()->count(), 2u);

  Ref<NSObject> seenColumn = retainRef(NSMutableDictionary::dictionary());
  struct Column : NSObject {};
  const int32_t row = orders->rowForObjectUnlocked(dict({{"__recordId", "o2"_ns}}));
  orders->markAsSeen_rowIndex(true, row);
  EXPECT_TRUE(mine->seenRecords()->member("o2"_ns));
  EXPECT_FALSE(mine->seenRecords()->member("o1"_ns));

  // Stored in "_seen_": a new workspace over the same directory knows it.
  workspace = nullptr;
  OxWorkspace* again = makeWorkspace(standardConfiguration(views));
  EXPECT_TRUE(again->sheetNamed("orders"_ns)->matrix()->seenRecords()->member("o2"_ns));
  again->sheetNamed("orders"_ns)->matrix()->markAsSeen_recordId(false, "o2"_ns);
  EXPECT_FALSE(again->setForSeenForKey("orders"_ns)->member("o2"_ns));
}

TEST_F(MatrixTest, LoadedRowsShareTheirFieldNamesAndStayWhatWasStored) {
  {
    AutoreleasePool pool;
    LXContainer* c = LXContainer::containerWithName("data/things"_ns);
    for (int i = 0; i < 3; ++i) {
      NSMutableDictionary* r = NSMutableDictionary::dictionary();
      r->setObject_forKey(str("t" + std::to_string(i)), "__recordId"_ns);
      r->setObject_forKey(str("value " + std::to_string(i)), "name"_ns);
      ASSERT_GT(c->set(r), 0);
    }
  }
  Ref<OxMatrix> m = bareMatrix("things");
  ASSERT_EQ(m->numberOfRows(), 3u);
  // The key object of a field, found by its text.
  auto keyIn = [](NSObject* row, const char* name) {
    NSObject* found = nullptr;
    cast<NSDictionary>(row)->forEach([&](NSObject* k, NSObject*) {
      if (cast<NSString>(k)->view() == name) found = k;
    });
    return found;
  };
  NSMutableArray* rows = NSMutableArray::array();
  for (int32_t row = 0; row < 3; ++row) {
    auto* id = cast<NSString>(m->valueInRow_column(row, "__recordId"_ns));
    ASSERT_TRUE(id);
    rows->addObject(m->objectWithRecordId(id));
    EXPECT_EQ(text(m->valueInRow_column(row, "name"_ns)), "value " + std::string(id->view().substr(1)));
  }
  for (const char* name : {"name", "__recordId"}) {
    ASSERT_TRUE(keyIn(rows->objectAtIndex(0), name)) << name;
    EXPECT_EQ(keyIn(rows->objectAtIndex(0), name), keyIn(rows->objectAtIndex(1), name)) << name;
    EXPECT_EQ(keyIn(rows->objectAtIndex(0), name), keyIn(rows->objectAtIndex(2), name)) << name;
  }
}

TEST_F(MatrixTest, LoadingTwiceOnlyLogs) {
  Ref<OxMatrix> m = bareMatrix("things");
  CapturedOutput out;
  m->load();
  EXPECT_EQ(out.text(), "matrix loaded already: things\n");
}

}  // namespace
}  // namespace oak::testing
