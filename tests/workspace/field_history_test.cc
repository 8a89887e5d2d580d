// The field history on its own: entries read back after reopening, a
// damaged entry skipped with one log line, a torn tail cut off, an
// owner-only file, a history that cannot be written refusing the append;
// and the entries the judgement of a change leaves, per verdict.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/capture.h"
#include "workspace/OxChangeHistory.h"
#include "workspace/OxChangeLists.h"
#include "workspace/OxFieldHistory.h"
#include "workspace/OxRecordKeys.h"

namespace fs = std::filesystem;

namespace oak {
namespace {

// Null becomes "-", so an entry without an old value reads "->one": the dash stands for the
// missing value and the ">" is the separator that line() puts between old and new.
std::string text(NSObject* o) { return o ? std::string(o->description()->view()) : std::string("-"); }

// One entry in one line: record field old>new sender@time verdict(reason).
std::string line(const OxHistoryEntry& e) {
  // The verdict's numeric value indexes this table, so the words must stay in the order of the
  // enum; "?" fills index 0, and a verdict numbered above 4 would read past the end.
  static const char* verdicts[] = {"?", "applied", "lost", "lost-to-removal", "refused"};
  // A removal concerns the whole record, so the field's place holds a fixed mark. The stamp's time
  // is cut to a whole number further on, so expected lines hold no fractions.
  std::string out = e.recordId + " " + (e.kind == OxHistoryEntry::Kind::Removal ? "<removal>" : e.field) + " " +
                    text(e.oldValue) + ">" + text(e.newValue) + " " + e.stamp.user + "@" +
                    std::to_string(static_cast<long long>(e.stamp.time)) + " " +
                    verdicts[static_cast<int>(e.verdict)];
  if (!e.reason.empty()) out += "(" + e.reason + ")";
  return out;
}

// Every entry ends in a newline, the last one too; an empty list gives an empty string.
std::string lines(const std::vector<OxHistoryEntry>& entries) {
  std::string out;
  for (const OxHistoryEntry& e : entries) out += line(e) + "\n";
  return out;
}

// All entries made here share one user, so a test tells them apart by record, field, values and
// time.
OxHistoryEntry entry(const char* record, const char* field, NSObject* old, NSObject* value, double time,
                     OxHistoryEntry::Verdict verdict = OxHistoryEntry::Verdict::Applied, const char* reason = "") {
  OxHistoryEntry e;
  e.recordId = record;
  e.field = field;
  e.oldValue = old;
  e.newValue = value;
  e.stamp = OxStamp{time, "Ann Lee/Ops/Acme-42"};
  e.verdict = verdict;
  e.reason = reason;
  return e;
}

// Gives each test a folder of its own and a path in it. The pool is a member, so it outlives the
// test body and TearDown.
class FieldHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to be a writable array, because mkdtemp replaces the six X in place.
    char pattern[] = "/tmp/oak-field-history-XXXXXX";
    root = mkdtemp(pattern);
    // Sets the name alone; no file exists there until a test or a history makes one.
    file = (root / "contact.history").string();
  }
  void TearDown() override { fs::remove_all(root); }
  // Every call builds a new history on the same path, so opening again after the earlier one is
  // gone tests what the file holds, not what memory kept.
  Ref<OxFieldHistory> open() {
    return adopt(OxFieldHistory::alloc()->initWithPath(NSString::stringWithUTF8String(file.c_str())));
  }
  fs::path root;
  std::string file;
  AutoreleasePool pool;
};

TEST_F(FieldHistoryTest, EntriesAreReadBackPerRecordAndSince) {
  {
    // The inner scope lets go of the writing history before the file is examined and read by
    // another one.
    Ref<OxFieldHistory> h = open();
    ASSERT_TRUE(h->append({entry("r1", "a", nullptr, "one"_ns, 100),
                           entry("r2", "due", nullptr, NSDate::dateWithString("2026-01-01 12:00:00 +0000"_ns), 150)}));
    ASSERT_TRUE(h->append({entry("r1", "a", "one"_ns, "two"_ns, 200, OxHistoryEntry::Verdict::LostToLater),
                           entry("r1", "b", "x"_ns, "y"_ns, 300, OxHistoryEntry::Verdict::Refused, "no right")}));
  }
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits from the mode, leaving the permissions: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Ref<OxFieldHistory> h = open();
  // Counts entries, not appends: two appends of two entries make four.
  EXPECT_EQ(h->entryCount(), 4u);
  EXPECT_EQ(lines(h->entriesOfRecord("r1")),
            "r1 a ->one Ann Lee/Ops/Acme-42@100 applied\n"
            "r1 a one>two Ann Lee/Ops/Acme-42@200 lost\n"
            "r1 b x>y Ann Lee/Ops/Acme-42@300 refused(no right)\n");
  EXPECT_EQ(h->entriesOfRecord("r2").size(), 1u);
  // The value must come back as a date object; a history that stored its description would still
  // pass a comparison of printed lines.
  EXPECT_NE(cast<NSDate>(h->entriesOfRecord("r2")[0].newValue.get()), nullptr);
  EXPECT_TRUE(h->entriesOfRecord("none").empty());
  // The bound is inclusive: the entry stamped 150 is listed and the one stamped 100 is not.
  // Records are mixed, in the order they were appended.
  EXPECT_EQ(lines(h->entriesSince(150)),
            "r2 due ->" + text(NSDate::dateWithString("2026-01-01 12:00:00 +0000"_ns)) +
                " Ann Lee/Ops/Acme-42@150 applied\n"
                "r1 a one>two Ann Lee/Ops/Acme-42@200 lost\n"
                "r1 b x>y Ann Lee/Ops/Acme-42@300 refused(no right)\n");
}

TEST_F(FieldHistoryTest, ADamagedEntryIsSkippedAndATornTailCutOff) {
  {
    Ref<OxFieldHistory> h = open();
    ASSERT_TRUE(h->append({entry("r1", "a", nullptr, "one"_ns, 1)}));
    ASSERT_TRUE(h->append({entry("r1", "a", "one"_ns, "two"_ns, 2)}));
    ASSERT_TRUE(h->append({entry("r1", "a", "two"_ns, "three"_ns, 3)}));
  }
  // A flipped byte in the body of the second entry, and half an entry at
  // the end, as a write cut short leaves it.
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The byte at offset 8 is added as the length of the first entry's body: if it were 60, the sum
  // would be 8 + 8 + 60 + 8 + 12 = 96. The mask keeps a value of 128 or more from turning negative
  // where char is signed. As one byte is read, the first body must stay below 256 bytes.
  const size_t second = 8 + 8 + (bytes[8] & 0xff) + 8 + 12;  // into the second entry's body
  // XOR with a value other than zero changes the byte whatever it held.
  bytes[second] ^= 0x5a;
  // The explicit length of 6 is needed because the literal contains zero bytes; without it the
  // string would end after its first byte.
  bytes += std::string("\x40\x00\x00\x00\x01\x02", 6);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Capturing starts before the history is opened, so that what is logged while the file is read
  // is caught.
  CapturedOutput log;
  Ref<OxFieldHistory> h = open();
  // The entry after the damaged one survives, so reading goes on past the damage instead of
  // stopping there.
  EXPECT_EQ(lines(h->entriesOfRecord("r1")),
            "r1 a ->one Ann Lee/Ops/Acme-42@1 applied\n"
            "r1 a two>three Ann Lee/Ops/Acme-42@3 applied\n");
  EXPECT_NE(log.text().find("damaged entries skipped"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("torn entry cut off"), std::string::npos) << log.text();
  // What is appended after the cut is read at the next start.
  ASSERT_TRUE(h->append({entry("r1", "a", "three"_ns, "four"_ns, 4)}));
  h = nullptr;
  // Three are left: the entries stamped 1 and 3 and the new one stamped 4. Had the torn bytes
  // stayed in the file, the new entry would lie behind them.
  EXPECT_EQ(open()->entriesOfRecord("r1").size(), 3u);
}

TEST_F(FieldHistoryTest, AHistoryThatCannotBeWrittenRefusesTheAppend) {
  fs::create_directories(file);  // a folder where the file should be
  CapturedOutput log;
  Ref<OxFieldHistory> h = open();
  EXPECT_FALSE(h->append({entry("r1", "a", nullptr, "one"_ns, 1)}));
  // A refused append leaves nothing in memory either, so readers never see an entry that the file
  // lacks.
  EXPECT_TRUE(h->entriesOfRecord("r1").empty());
  // Once the obstacle is gone the next append succeeds.
  fs::remove(file);
  // The same object is used again without reopening: one failure must not disable it for good.
  EXPECT_TRUE(h->append({entry("r1", "a", nullptr, "one"_ns, 1)}));
  EXPECT_EQ(h->entriesOfRecord("r1").size(), 1u);
}

// The entries of each verdict: what the change names, the value here
// before, the value carried, and what became of it.
TEST_F(FieldHistoryTest, TheJudgementOfAChangeLeavesOneEntryPerNamedField) {
  NSMutableDictionary* local = NSMutableDictionary::dictionary();
  local->setObject_forKey("old-a"_ns, "a"_ns);
  local->setObject_forKey("old-b"_ns, "b"_ns);
  NSMutableDictionary* received = NSMutableDictionary::dictionary();
  received->setObject_forKey("k1"_ns, OxRecordIdKey());
  // The date is made from stamp time 100, which is why the expected lines end in "S-1@100".
  received->setObject_forKey(OxConflictList::dateOfStampTime(100), OxModifiedKey());
  received->setObject_forKey("new-a"_ns, "a"_ns);
  received->setObject_forKey("new-b"_ns, "b"_ns);
  // Set but empty, and missing from the field list. No case expects an entry for it, not even the
  // last one, where the fields are taken from the record itself.
  received->setObject_forKey(""_ns, "c"_ns);
  // "a" is listed twice and must still give a single entry.
  NSArray* fields = NSArray::arrayWithObjects("a"_ns, "b"_ns, "a"_ns, nullptr);

  using Outcome = OxIncomingVerdict::Outcome;
  // Builds a verdict by hand, so that the entries are tested apart from the judging. Null for the
  // reason or the applied list leaves that part unset.
  auto verdict = [](Outcome outcome, const char* reason, NSArray* applied) {
    OxIncomingVerdict v;
    v.outcome = outcome;
    v.recordName = "k1"_ns;
    if (reason) v.reason = NSString::stringWithUTF8String(reason);
    if (applied) v.applied = adopt(static_cast<NSMutableArray*>(applied->mutableCopy()));
    return v;
  };
  struct Case {
    const char* what;
    OxIncomingVerdict verdict;
    NSDictionary* local;
    NSObject* fields;
    const char* expected;
  };
  // In the first case the change names a and b but the applied list holds just b, so a is written
  // down as lost. Where there is no local record the old value is null and prints as "-".
  const Case cases[] = {
      {"one field won, one lost", verdict(Outcome::Applied, nullptr, NSArray::arrayWithObjects("b"_ns, nullptr)),
       local, fields,
       "k1 a old-a>new-a S-1@100 lost\n"
       "k1 b old-b>new-b S-1@100 applied\n"},
      {"refused", verdict(Outcome::Refused, "no right to change records", nullptr), local, fields,
       "k1 a old-a>new-a S-1@100 refused(no right to change records)\n"
       "k1 b old-b>new-b S-1@100 refused(no right to change records)\n"},
      {"the record was removed here", verdict(Outcome::Removed, nullptr, nullptr), nullptr, fields,
       "k1 a ->new-a S-1@100 lost-to-removal\n"
       "k1 b ->new-b S-1@100 lost-to-removal\n"},
      {"a new record listing nothing names what it sets",
       verdict(Outcome::Applied, nullptr, NSArray::arrayWithObjects("a"_ns, "b"_ns, nullptr)), nullptr, nullptr,
       "k1 a ->new-a S-1@100 applied\n"
       "k1 b ->new-b S-1@100 applied\n"},
  };
  for (const Case& c : cases) {
    std::vector<OxHistoryEntry> entries =
        OxChangeHistory::entriesOfSet(c.verdict, received, c.fields, c.local, "S-1"_ns);
    // Sorted by field, so that the comparison does not depend on the order in which the entries
    // are returned.
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.field < y.field; });
    EXPECT_EQ(lines(entries), c.expected) << c.what;
  }
  // A removal carries neither field nor values, hence "->-", and its time is the 5 passed in, as
  // there is no received record to take a date from.
  EXPECT_EQ(lines(OxChangeHistory::entriesOfRemoval(verdict(Outcome::Refused, "no right to remove records", nullptr),
                                                    "S-1"_ns, 5)),
            "k1 <removal> ->- S-1@5 refused(no right to remove records)\n");
}

}  // namespace
}  // namespace oak
