// Workspace construction from the configuration (readable and compiled),
// the first start, identity texts, the current user's records and every
// access right.
#include <gtest/gtest.h>

#include <cstdio>

#include "foundation/NSNull.h"
#include "foundation/capture.h"
#include "workspace/OxSheet.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxUserInterface.h"
#include "workspace/support.h"

namespace oak::testing {
namespace {

using WorkspaceTest = WorkingDirectoryTest;

// Each name is followed by a blank, also the last one, so the expected texts in the tests end in a
// space ("a c ").
std::string sheetNames(OxWorkspace* w) {
  std::string names;
  for (NSObject* s : *w->listOfSheets()) names += text(cast<OxSheet>(s)->name()) + " ";
  return names;
}

// Four entries go in and two sheets come out. The entry led by "#" is dropped without a word and
// "(notalist)" with a message, which is why the captured output holds that message just once. The
// second half starts again with the readable file gone, to show that the copy written by the first
// start is enough.
TEST_F(WorkspaceTest, CommentEntriesAreSkippedAndTheCompiledCopyServesLater) {
  CapturedOutput out;
  OxWorkspace* w = makeWorkspace("( (# (name b) whatever) ((name a) (field x as string)) (notalist) ((name c)) )");
  EXPECT_EQ(out.text(), "sheet definition without a name skipped\n");
  EXPECT_EQ(sheetNames(w), "a c ");
  EXPECT_EQ(w->sheets()->count(), 2u);
  // Building the workspace has written this copy as a side effect; the test itself writes just
  // "conf/cro.oak".
  auto* compiled = cast<NSDictionary>(readScrambledObject("conf/conf.oak"));
  ASSERT_NE(compiled, nullptr);
  EXPECT_EQ(compiled->count(), 1u);
  // The copy holds the parsed entries as they were read, including the comment entry and the
  // nameless one. Skipping is therefore done while sheets are built, and a start from the compiled
  // copy has to skip them again.
  EXPECT_EQ(text(compiled->objectForKey("Workspace"_ns)),
            "[[#, [name, b], whatever], [[name, a], [field, x, as, string]], [notalist], [[name, c]]]");

  // Without the readable file the compiled one is read.
  workspace = nullptr;
  std::remove("conf/cro.oak");
  // The path still names the readable file, which no longer exists; the compiled copy is found
  // without being asked for.
  Ref<OxWorkspace> again = adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, dict({})));
  EXPECT_EQ(sheetNames(again), "a c ");
}

// Goes through four starts that must all end with an empty sheet list rather than a failure: a
// readable file that does not parse, the compiled copy left by it, a damaged copy, and no
// configuration at all.
TEST_F(WorkspaceTest, UnreadableConfigurationsGiveNoSheets) {
  {
    CapturedOutput out;
    // Two parentheses are opened and one is closed, so the text ends inside the outer list. The
    // complete "(name a)" within it does not yield a sheet either.
    OxWorkspace* w = makeWorkspace("((name a)");
    EXPECT_EQ(w->listOfSheets()->count(), 0u);
    EXPECT_EQ(out.text(), "identifier(s) or ')'\n");
  }
  // The compiled copy holds no "Workspace" either, so it gives no sheets.
  auto* compiled = cast<NSDictionary>(readScrambledObject("conf/conf.oak"));
  ASSERT_NE(compiled, nullptr);
  // A failed parse still writes a compiled file, but as an empty dictionary: the "Workspace" key
  // is left out.
  EXPECT_EQ(compiled->count(), 0u);
  workspace = nullptr;
  std::remove("conf/cro.oak");
  EXPECT_EQ(adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, dict({})))->listOfSheets()->count(),
            0u);
  // A damaged compiled copy, and no file at all, give none as well.
  writeFile("conf/conf.oak", "garbage bytes");
  EXPECT_EQ(adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, dict({})))->listOfSheets()->count(),
            0u);
  std::remove("conf/conf.oak");
  EXPECT_EQ(adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, dict({})))->listOfSheets()->count(),
            0u);
}

// Stores groups but no user, the state in which a workspace makes the first user row itself.
// "Admins" occurs twice (g1 and g4) to show that groups are gathered by name and not just up to
// the first match; "Others" must be picked for nobody.
class FirstStartTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it empties the working directory; records stored before
    // it would be lost.
    WorkspaceTest::SetUp();
    storeRecords(
        "data/group",
        {record({{"__recordId", "g1"}, {"name", "Admins"}}), record({{"__recordId", "g2"}, {"name", "All"}}),
         record({{"__recordId", "g3"}, {"name", "Designers"}}), record({{"__recordId", "g4"}, {"name", "Admins"}}),
         record({{"__recordId", "g5"}, {"name", "Others"}})});
  }
  // The first user row in sorted order. After a first start it is the one row there is, so no
  // identifier is needed to find it.
  NSDictionary* row0(OxWorkspace* w) {
    return cast<NSDictionary>(w->sheetNamed("user"_ns)->matrix()->allObjectsSorted()->objectAtIndex(0));
  }
};

// The identity "Dee Min/Demo/Admin" without an identifier takes the administrator's path: a user
// row is made, an identifier is generated, and the same identifier must then appear in the row, in
// the workspace's user info and in the new key file.
TEST_F(FirstStartTest, DemoAdministratorGetsTheAdminGroupsAndANewKeyFile) {
  writeUserKey("userkey/demo.ouk", "Dee Min/Demo/Admin", "");
  CapturedOutput out;
  OxWorkspace* w = makeWorkspace(standardConfiguration(), "Dee Min/Demo/Admin", "");
  EXPECT_NE(out.text().find("first admin: yes\n"), std::string::npos);
  NSDictionary* user = row0(w);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(text(user->objectForKey("firstName"_ns)), "Dee");
  EXPECT_EQ(text(user->objectForKey("lastName"_ns)), "Min");
  EXPECT_EQ(text(user->objectForKey("orgUnit"_ns)), "Demo");
  EXPECT_EQ(text(user->objectForKey("company"_ns)), "Admin");
  EXPECT_EQ(text(user->objectForKey("role"_ns)), "manager");
  // Every "Admins" and "Designers" group, in row order.
  std::string admins;
  // The expected text is collected from the matrix instead of being written out, so the test does
  // not depend on how the two groups with the equal name "Admins" are ordered.
  for (NSObject* o : *w->sheetNamed("group"_ns)->matrix()->allObjectsSorted()) {
    auto* g = cast<NSDictionary>(o);
    const std::string name = text(g->objectForKey("name"_ns));
    if (name == "Admins" || name == "Designers")
      admins += (admins.empty() ? "" : " ") + text(g->objectForKey("__recordId"_ns));
  }
  // Three identifiers of two characters and two blanks between them: 3 * 2 + 2 = 8. Without this
  // check, a loop that found no group would make the comparison below compare two empty texts.
  EXPECT_EQ(admins.size(), 8u);
  EXPECT_EQ(text(user->objectForKey("groups"_ns)), admins);
  // Made and last changed by the administrator, under the new identifier.
  const std::string id = text(user->objectForKey("__recordId"_ns));
  for (const char* key : {"__creator", "__modifier"}) EXPECT_EQ(text(user->objectForKey(str(key))), "Dee Min/Demo/Admin");
  // The row names itself as its creator, since the user who makes it is the user it describes.
  for (const char* key : {"__creatorId", "__modifierId"}) EXPECT_EQ(text(user->objectForKey(str(key))), id) << key;
  ASSERT_NE(cast<NSDate>(user->objectForKey("__modified"_ns)), nullptr);
  // Both stamps must be equal, not merely close, so a new row carries one time in both fields.
  EXPECT_TRUE(user->objectForKey("__modified"_ns)->isEqual(user->objectForKey("__created"_ns)));
  EXPECT_NE(id.find('.'), std::string::npos);  // a generated identifier
  EXPECT_EQ(text(w->userInfo()->objectForKey("UniqueID"_ns)), id);
  auto* key = cast<NSDictionary>(readScrambledObject("userkey/admin.ouk"));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(text(key->objectForKey("UniqueID"_ns)), id);
  EXPECT_EQ(text(key->objectForKey("UserID"_ns)), "Dee Min/Demo/Admin");
  // The first start stores its row locally and queues nothing for other users.
  EXPECT_EQ(drainQueuedDeltas().size(), 0u);
  // The current user is found in the new row.
  EXPECT_EQ(w->currentUserRow(), 0);
}

// The counterpart of the administrator's start: the identifier "42" from the key is used for the
// row, and of the stored groups just "All" (g2) is joined.
TEST_F(FirstStartTest, OtherUsersKeepTheirKeyIdentifierAndJoinEverybody) {
  CapturedOutput out;
  OxWorkspace* w = makeWorkspace(standardConfiguration(), "Ann Lee/Ops/Acme", "42");
  EXPECT_NE(out.text().find("first admin: no\n"), std::string::npos);
  NSDictionary* user = row0(w);
  EXPECT_EQ(text(user->objectForKey("__recordId"_ns)), "42");
  EXPECT_EQ(text(user->objectForKey("groups"_ns)), "g2");
  // The key already carries the identifier, so there is no new one to save in a key file.
  EXPECT_FALSE(fileExists("userkey/admin.ouk"));
  // The identifier is the stored one from the next start on.
  workspace = nullptr;
  OxWorkspace* again = makeWorkspace(standardConfiguration(), "Ann Lee/Ops/Acme", "42");
  EXPECT_NE(again->sheetNamed("user"_ns)->matrix()->objectWithRecordId("42"_ns), nullptr);
  // Still one row: the second start finds a user stored and does not add the same one again.
  EXPECT_EQ(again->sheetNamed("user"_ns)->matrix()->numberOfRows(), 1u);
}

// The identity is the one that would make an administrator, yet a single stored user, even a
// different one, is enough to keep the first-start step from running.
TEST_F(FirstStartTest, NothingIsWrittenWhenUsersExist) {
  storeRecords(
      "data/user",
      {record(
          {{"__recordId", "7"}, {"firstName", "Bob"}, {"lastName", "Ray"}, {"orgUnit", "Ops"}, {"company", "Acme"}})});
  CapturedOutput out;
  OxWorkspace* w = makeWorkspace(standardConfiguration(), "Dee Min/Demo/Admin", "");
  EXPECT_EQ(out.text().find("first admin"), std::string::npos);
  EXPECT_EQ(w->sheetNamed("user"_ns)->matrix()->numberOfRows(), 1u);
  EXPECT_FALSE(fileExists("userkey/admin.ouk"));
}

// ---- identity and rights ------------------------------------------------------------

class RightsTest : public WorkspaceTest {
 protected:
  // Links between records are texts of identifiers separated by blanks. "nosuchrole" and
  // "nosuchgroup" point at no record, so each test on this fixture also covers dangling links.
  void SetUp() override {
    WorkspaceTest::SetUp();
    storeRecords("data/role", {record({{"__recordId", "r1"}, {"name", "Writers"}}),
                               record({{"__recordId", "r2"}, {"name", "Readers"}}),
                               record({{"__recordId", "r3"}, {"name", "Cleaners"}})});
    // Two groups named "Staff" with different roles; Ann lists one of them.
    storeRecords("data/group", {record({{"__recordId", "g1"}, {"name", "Staff"}, {"roles", "r1 nosuchrole"}}),
                                record({{"__recordId", "g2"}, {"name", "Staff"}, {"roles", "r2"}}),
                                record({{"__recordId", "g3"}, {"name", "Cleaning"}, {"roles", "r3"}})});
    // Bob is stored before Ann, so a list that starts with Ann shows sorting and not the stored
    // order.
    storeRecords("data/user", {record({{"__recordId", "7"},
                                       {"firstName", "Bob"},
                                       {"lastName", "Ray"},
                                       {"orgUnit", "Ops"},
                                       {"company", "Acme"},
                                       {"role", "author"}}),
                               record({{"__recordId", "42"},
                                       {"firstName", "Ann"},
                                       {"lastName", "Lee"},
                                       {"orgUnit", "Ops"},
                                       {"company", "Acme"},
                                       {"role", "editor"},
                                       {"groups", "g2 nosuchgroup"}})});
  }
};

TEST_F(RightsTest, IdentityTextsAndTheCurrentUsersRecords) {
  OxWorkspace* w = makeWorkspace(standardConfiguration());
  EXPECT_EQ(text(w->currentUserId()), "Ann Lee/Ops/Acme");
  // The record identifier is appended to the identity with a hyphen; this is what tells two users
  // with the same name and company apart.
  EXPECT_EQ(text(w->currentUserUniqueId()), "Ann Lee/Ops/Acme-42");
  // Rows are sorted by the first field, "firstName".
  EXPECT_EQ(text(w->allUsers()), "[Ann Lee/Ops/Acme, Bob Ray/Ops/Acme]");
  EXPECT_EQ(text(w->allUsersWithUniqueID()), "[Ann Lee/Ops/Acme-42, Bob Ray/Ops/Acme-7]");
  EXPECT_EQ(text(w->allOtherUsers()), "[Bob Ray/Ops/Acme]");
  EXPECT_EQ(text(w->allOtherUsersWithUniqueID()), "[Bob Ray/Ops/Acme-7]");
  EXPECT_EQ(w->currentUserRow(), 0);
  EXPECT_EQ(text(w->currentUserRole()), "editor");
  // Names are answered, not identifiers: g2 becomes "Staff", and "nosuchgroup" is dropped.
  EXPECT_EQ(text(w->currentUserGroups()), "[Staff]");
  // Both groups named "Staff" contribute their roles; unknown ids are skipped.
  NSMutableSet* roles = w->rolesForCurrentUser();
  // Ann lists just g2, which gives Readers through r2. Its name "Staff" also matches g1, which
  // adds Writers through r1, while "nosuchrole" adds nothing: two roles in all.
  EXPECT_EQ(roles->count(), 2u);
  EXPECT_TRUE(roles->member("Writers"_ns));
  EXPECT_TRUE(roles->member("Readers"_ns));
}

// A second Ann Lee differs from the current user in the identifier alone (43 against 42). Leaving
// out each user with an equal text would lose her from the list, so exactly one entry may go.
TEST_F(RightsTest, OnlyTheFirstEqualUserIsLeftOut) {
  OxWorkspace* w = makeWorkspace(standardConfiguration());
  addUser(w, "Ann", "Lee", "Ops", "Acme", "43");
  std::string others = text(w->allOtherUsers());
  // The added row stands after Bob, not in first-name order, so the Ann at the end is the new one.
  EXPECT_EQ(others, "[Bob Ray/Ops/Acme, Ann Lee/Ops/Acme]");
  EXPECT_EQ(text(w->allOtherUsersWithUniqueID()), "[Bob Ray/Ops/Acme-7, Ann Lee/Ops/Acme-43]");
}

// The words are compared exactly, so "Manager" has level 0 just as the empty text and a null
// object do. Higher numbers mean more rights.
TEST_F(RightsTest, RoleLevels) {
  const struct {
    NSObject* word;
    int32_t level;
  } cases[] = {{"manager"_ns, 4}, {"editor"_ns, 3}, {"author"_ns, 2}, {"depositor"_ns, 1},
               {"Manager"_ns, 0}, {""_ns, 0},       {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(OxWorkspace::roleWithString(c.word), c.level) << text(c.word);
}

// Each case becomes a sheet of its own, and its seven letters are compared by position. A clause
// grants its right to the roles it names and brings weaker rights along: update gives deposit,
// read and see, whereas remove gives read and see but no deposit. A sheet without clauses grants
// nothing. In the last case the two read clauses add up, so Writers may read although the first
// names just Cleaners.
TEST_F(RightsTest, DerivedRightsFollowTheirOrder) {
  // Ann holds the roles Writers and Readers (not Cleaners).
  const struct {
    const char* restricts;
    const char* rights;  // see read deposit update updateown remove removeown
  } cases[] = {
      {"", "-------"},
      {"(restrict read (Readers))", "SR-----"},
      {"(restrict see (Readers))", "S------"},
      {"(restrict updateown (Writers))", "SRD-U--"},
      {"(restrict update (Writers))", "SRDU---"},
      {"(restrict deposit (Writers))", "SRD----"},
      {"(restrict remove (Readers))", "SR---X-"},
      {"(restrict removeown (Readers))", "SR----O"},
      {"(restrict update (Cleaners)) (restrict remove (Cleaners))", "-------"},
      {"(restrict read (Cleaners)) (restrict read (Writers))", "SR-----"},
  };
  // Opens the outer list by hand; the sheets are named s0, s1 and so on after their index in the
  // table, which is how the loop below finds them.
  std::string configuration = "(";
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    configuration += "((name s" + std::to_string(i) + ") " + cases[i].restricts + ")";
  // Dropping the first character, the standard configuration's own opening parenthesis, lets its
  // sheets continue the same list and its closing parenthesis end it.
  configuration += standardConfiguration().substr(1);
  OxWorkspace* w = makeWorkspace(configuration);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    OxSheet* s = cast<OxSheet>(w->sheetNamed(str("s" + std::to_string(i))));
    ASSERT_NE(s, nullptr);
    std::string got;
    got += w->currentUserCanSee(s) ? 'S' : '-';
    got += w->currentUserCanRead(s) ? 'R' : '-';
    got += w->currentUserCanDeposit(s) ? 'D' : '-';
    got += w->currentUserCanUpdate(s) ? 'U' : '-';
    // The same letter as for update, told apart by its place: "SRDU---" is update and "SRD-U--" is
    // updateown. Neither brings the other along.
    got += w->currentUserCanUpdateOwn(s) ? 'U' : '-';
    got += w->currentUserCanRemove(s) ? 'X' : '-';
    got += w->currentUserCanRemoveOwn(s) ? 'O' : '-';
    EXPECT_EQ(got, cases[i].rights) << cases[i].restricts;
  }
  // Rights are evaluated afresh: a new role takes effect at once.
  OxSheet* cleaning = cast<OxSheet>(w->sheetNamed("s8"_ns));
  OxMatrix* users = w->sheetNamed("user"_ns)->matrix();
  // Adding g3 gives Ann the role Cleaners through r3. Sheet s8 restricts update to that role and
  // answered "-------" a moment ago. The row can be cast to unsigned because Ann is stored, so it
  // is not -1.
  users->setValue_inRow_column("g2 g3"_ns, static_cast<uint32_t>(w->currentUserRow()), "groups"_ns);
  EXPECT_TRUE(w->currentUserCanUpdate(cleaning));
}

// Other users are stored, so no first-start row is made for Zed and the lookup has to fail.
TEST_F(RightsTest, MissingCurrentUserShowsTheAlertAndTerminates) {
  int terminations = 0;
  OxWorkspace* w = makeWorkspace(standardConfiguration(), "Zed Nobody/Ops/Acme", "99");
  // The handler counts instead of ending the process, so the test can go on and see the -1
  // answered after the termination request.
  OxSetTerminationHandler([&] { ++terminations; });
  // Forgets alerts shown while the workspace was built, so the single box counted below belongs to
  // the lookup.
  RecordedInterface::current().clear();
  EXPECT_EQ(w->currentUserRow(), -1);
  EXPECT_EQ(terminations, 1);
  std::vector<ShownAlert> boxes = RecordedInterface::current().alerts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message, "Fehler");
  EXPECT_EQ(boxes[0].informative, "Falscher Benützerschlüssel.");
  // A malformed identity matches no row either.
  for (const char* identity : {"Ann/Ops/Acme", "Ann Lee/Ops", "Ann Lee"}) {
    // The identity is changed in place and read again by the next lookup. The three texts lack the
    // last name, the company, and everything after the name.
    w->userInfo()->setObject_forKey(str(identity), "UserID"_ns);
    EXPECT_EQ(w->currentUserRow(), -1) << identity;
  }
  // One termination from the first lookup and one from each of the three malformed identities: 1 +
  // 3 = 4.
  EXPECT_EQ(terminations, 4);
}

}  // namespace
}  // namespace oak::testing
