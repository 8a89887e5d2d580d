// The container's journal and its recovery: torn tails, images of a process
// that died with changes only in its journal, the recovery table (damaged,
// truncated and deleted files), numbers from disk, group commit, full
// disks, compaction, exclusive use by one process, owner-only files and the
// checker.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "foundation/NSThread.h"
#include "persistence/LXContainer.h"
#include "persistence/LXContainerCheck.h"
#include "persistence/LXJournal.h"
#include "persistence/LXManagedObject.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"
#include "tests/foundation/capture.h"
#include "tests/persistence/helpers.h"
#include "tests/persistence/test_file_systems.h"

using namespace oak;
using oak::testing::CapturedOutput;
using oak::testing::dataOf;
using oak::testing::FaultFileSystem;
using oak::testing::readWholeFile;
using oak::testing::S;
using oak::testing::TempDir;
using oak::testing::writeWholeFile;
namespace fs = std::filesystem;

namespace {

// A file system over the real one that counts flushes. Containers over it
// are not shared in the process and get no checkpoints of their own after
// a quiet second, so what a test sees does not depend on time.
class CountingFileSystem final : public LXFileSystem {
 public:
  explicit CountingFileSystem(bool flushes = true) : flushes_(flushes) {}
  std::atomic<int> syncs{0};
  std::atomic<int> writeOuts{0};
  std::unique_ptr<LXFile> open(const std::string& path, Mode mode) override {
    std::unique_ptr<LXFile> f = standard()->open(path, mode);
    return f ? std::make_unique<File>(this, std::move(f)) : nullptr;
  }
  bool exists(const std::string& path) override { return standard()->exists(path); }
  bool rename(const std::string& from, const std::string& to) override { return standard()->rename(from, to); }
  bool remove(const std::string& path) override { return standard()->remove(path); }
  bool syncDirectory(const std::string& d) override { return !flushes_ || standard()->syncDirectory(d); }

 private:
  bool flushes_;
  class File final : public LXFile {
   public:
    File(CountingFileSystem* fs, std::unique_ptr<LXFile> f) : fs_(fs), f_(std::move(f)) {}
    bool readAt(uint64_t o, void* b, size_t n) override { return f_->readAt(o, b, n); }
    bool writeAt(uint64_t o, const void* b, size_t n) override { return f_->writeAt(o, b, n); }
    int64_t size() override { return f_->size(); }
    bool sync() override {
      ++fs_->syncs;
      return !fs_->flushes_ || f_->sync();
    }
    bool writeOut() override {
      ++fs_->writeOuts;
      return f_->writeOut();
    }
    uint64_t device() override { return f_->device(); }
    bool truncate(uint64_t n) override { return f_->truncate(n); }
    Lock lockExclusive(const std::string& p) override { return f_->lockExclusive(p); }

   private:
    CountingFileSystem* fs_;
    std::unique_ptr<LXFile> f_;
  };
};

// What a container holds: identifier -> value of "v".
using Model = std::map<int, std::string>;

Model contents(LXContainer* c) {
  Model m;
  for (NSObject* o : *c->allIds()) {
    AutoreleasePool pool;
    const int id = cast<NSString>(o)->intValue();
    LXManagedObject* r = c->objectWithId(id);
    auto* v = r ? cast<NSString>(r->objectForKeyPath(S("v"))) : nullptr;
    m[id] = v ? std::string(v->view()) : "<unreadable>";
  }
  return m;
}

LXManagedObject* record(const std::string& v) {
  LXManagedObject* r = LXManagedObject::managedObject();
  r->setObject_forKeyPath(S(v.c_str()), S("v"));
  return r;
}

Ref<LXContainer> openOn(const std::string& name, LXFileSystem* fs) {
  return adopt(LXContainer::alloc()->initWithName_fileSystem(S(name.c_str()), fs));
}

// Copies the three files of a container, as a process that died now would
// leave them (what it wrote is in the page cache, so a reader sees it).
void copyImage(const std::string& from, const std::string& to) {
  for (const char* ext : {".oci", ".ocd", ".ocj"}) {
    fs::remove(to + ext);
    if (fs::exists(from + ext)) fs::copy_file(from + ext, to + ext);
  }
}

// A container with a history: stores, rewrites and removals, a checkpoint
// in the middle, and changes after it that only the journal holds (unless
// `close`). Returns what it holds.
// Where the journal's records end: the first zero head, or the file's end.
size_t recordsEnd(const std::string& bytes) {
  size_t at = journal::kHeaderSize;
  while (at + journal::kRecordHead <= bytes.size() && !journal::allZero(bytes.data() + at, journal::kRecordHead))
    at += journal::kRecordHead + journal::payloadLength(reinterpret_cast<const uint8_t*>(bytes.data() + at));
  return std::min(at, bytes.size());
}

Model buildHistory(const std::string& name, bool close, const std::string& image = "", Model* atCheckpoint = nullptr) {
  CountingFileSystem fs;
  Ref<LXContainer> c = openOn(name, &fs);
  EXPECT_NE(c, nullptr);
  Model m;
  std::vector<Ref<LXManagedObject>> records;
  for (int i = 0; i < 12; ++i) {
    AutoreleasePool pool;
    records.push_back(retainRef(record("first " + std::to_string(i) + std::string(static_cast<size_t>(i * 37), 'x'))));
    m[c->store_type(records.back(), S("T"))] =
        "first " + std::to_string(i) + std::string(static_cast<size_t>(i * 37), 'x');
  }
  for (int i : {2, 5, 7}) {
    AutoreleasePool pool;
    EXPECT_TRUE(c->remove(records[static_cast<size_t>(i)]));
    m.erase(i + 1);
  }
  for (int i : {0, 4}) {
    AutoreleasePool pool;
    records[static_cast<size_t>(i)]->setObject_forKeyPath(S("second"), S("v"));
    EXPECT_EQ(c->store(records[static_cast<size_t>(i)]), i + 1);
    m[i + 1] = "second";
  }
  EXPECT_TRUE(c->checkpoint());
  if (atCheckpoint) *atCheckpoint = m;
  // After the checkpoint: a new record, a rewrite into a gap, a removal.
  {
    AutoreleasePool pool;
    m[c->store_type(record("late"), S("T"))] = "late";
    records[1]->setObject_forKeyPath(S("third"), S("v"));
    EXPECT_EQ(c->store(records[1]), 2);
    m[2] = "third";
    EXPECT_TRUE(c->remove(records[8]));
    m.erase(9);
  }
  if (!image.empty()) copyImage(name, image);
  if (close) {
    EXPECT_TRUE(c->close());
  }
  return m;
}

// ---- the journal's records ---------------------------------------------------------

TEST(Journal, RecordsRoundTripAndEveryDamageIsCaught) {
  std::string bytes;
  journal::encodeStore(7, 9, 1234, "T", "block", 5, &bytes);
  journal::encodeRemove(3, 9, "", &bytes);
  journal::Record r;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint32_t n = journal::payloadLength(p);
  ASSERT_TRUE(journal::decodeRecord(p, p + journal::kRecordHead, n, &r));
  EXPECT_EQ(r.kind, journal::Kind::Store);
  EXPECT_EQ(r.id, 7);
  EXPECT_EQ(r.maxId, 9);
  EXPECT_EQ(r.offset, 1234);
  EXPECT_EQ(r.type, "T");
  EXPECT_EQ(r.block, "block");
  const uint8_t* q = p + journal::kRecordHead + n;
  ASSERT_TRUE(journal::decodeRecord(q, q + journal::kRecordHead, journal::payloadLength(q), &r));
  EXPECT_EQ(r.kind, journal::Kind::Remove);
  EXPECT_EQ(r.id, 3);
  // Any flipped bit of the first record is caught.
  for (size_t i = 0; i < journal::kRecordHead + n; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = bytes;
      damaged[i] = static_cast<char>(damaged[i] ^ (1 << bit));
      const auto* d = reinterpret_cast<const uint8_t*>(damaged.data());
      const uint32_t len = journal::payloadLength(d);
      if (len > damaged.size() - journal::kRecordHead) continue;  // a reader stops at the length
      EXPECT_FALSE(journal::decodeRecord(d, d + journal::kRecordHead, len, &r)) << i << "/" << bit;
    }
  }
  // The header names the index by length and checksum.
  journal::Header h{journal::checksum64("index", 5), 5}, back;
  const std::string head = journal::encodeHeader(h);
  ASSERT_EQ(head.size(), journal::kHeaderSize);
  ASSERT_TRUE(journal::decodeHeader(head.data(), head.size(), &back));
  EXPECT_EQ(back.indexChecksum, h.indexChecksum);
  EXPECT_NE(journal::checksum64("index", 5), journal::checksum64("indey", 5));
}

TEST(Journal, ATornTailIsCutAtTheLastWholeRecord) {
  AutoreleasePool pool;
  TempDir dir;
  const std::string name = dir / "box", image = dir / "image";
  CountingFileSystem fs;
  Ref<LXContainer> c = openOn(name, &fs);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->store_type(record("one"), S("T")), 1);
  ASSERT_EQ(c->store_type(record("two"), S("T")), 2);
  const size_t before = recordsEnd(readWholeFile(name + ".ocj"));
  ASSERT_EQ(c->store_type(record("three"), S("T")), 3);
  copyImage(name, image);
  const std::string whole = readWholeFile(image + ".ocj");
  const std::string journalBytes = whole.substr(0, recordsEnd(whole));
  ASSERT_GT(journalBytes.size(), before);
  // The journal is kept filled with zeros past its last record.
  EXPECT_EQ(whole.size() % journal::kGrowth, 0u);
  EXPECT_TRUE(journal::allZero(whole.data() + journalBytes.size(), whole.size() - journalBytes.size()));
  // The journal cut at every byte of its last record, once where the file
  // ends there and once where the rest of the record reads as zeros (its
  // last part never reached the disk; the zeros ahead of it did).
  CountingFileSystem quick(false);  // what reaches the disk is not the question here
  for (size_t step = 0; step < 2 * (journalBytes.size() - before + 1); ++step) {
    const bool zeroed = step % 2 == 1;
    const size_t cut = before + step / 2;
    if (zeroed && cut == journalBytes.size()) continue;
    AutoreleasePool inner;
    copyImage(name, image);
    if (zeroed) {
      std::string b = whole;
      std::fill(b.begin() + static_cast<std::ptrdiff_t>(cut),
                b.begin() + static_cast<std::ptrdiff_t>(journalBytes.size()), '\0');
      writeWholeFile(image + ".ocj", b);
    } else {
      fs::resize_file(image + ".ocj", cut);
    }
    CapturedOutput out;
    Ref<LXContainer> again = openOn(image, &quick);
    ASSERT_NE(again, nullptr) << cut;
    // A record of which a single byte is missing (zeroed) is put right by
    // its CRC: it was written whole but for that byte.
    const bool oneByteMissing =
        zeroed && std::count_if(whole.begin() + static_cast<std::ptrdiff_t>(cut),
                                whole.begin() + static_cast<std::ptrdiff_t>(journalBytes.size()),
                                [](char b) { return b != 0; }) == 1;
    const bool threeKept = cut == journalBytes.size() || oneByteMissing;
    Model expected{{1, "one"}, {2, "two"}};
    if (threeKept) expected[3] = "three";
    EXPECT_EQ(contents(again), expected) << cut;
    if (!zeroed) {
      EXPECT_EQ(again->recovery().tornBytes, static_cast<int>(cut - (cut == journalBytes.size() ? cut : before)))
          << cut;
    }
    if (zeroed && cut > before + 8 && !oneByteMissing) {
      EXPECT_GT(again->recovery().tornBytes, 0) << cut;
    }
    // Nothing is issued twice: the block of the torn store still carries
    // identifier 3 in the data file.
    const int id = again->store(record("four"));
    EXPECT_EQ(id, 4) << cut;
    ASSERT_TRUE(again->close());
    Ref<LXContainer> third = openOn(image, &quick);
    ASSERT_NE(third, nullptr);
    expected[id] = "four";
    EXPECT_EQ(contents(third), expected) << cut;
    ASSERT_TRUE(third->close());
  }
  ASSERT_TRUE(c->close());
}

// ---- recovery ------------------------------------------------------------------------------

TEST(Journal, RecoveryTable) {
  AutoreleasePool pool;
  TempDir dir;
  const std::string name = dir / "box", crashed = dir / "crashed", closed = dir / "closed", work = dir / "work";
  Model atCheckpoint;
  const Model model = buildHistory(name, true, crashed, &atCheckpoint);
  copyImage(name, closed);
  // The index's size, for the offsets of flipped bytes.
  const size_t indexSize = readWholeFile(closed + ".oci").size();
  ASSERT_GT(indexSize, 100u);
  // What the container holds after the damage: everything, exactly what the
  // checkpoint wrote (its index, taken as it stands), or (the index lost
  // too) at least every record the checkpoint wrote that no later change
  // touched.
  enum class Expect { All, Checkpoint, CheckpointSurvivors };
  struct Damage {
    std::string what;
    std::function<void(const std::string&)> apply;
    Expect afterCrash;
  };
  std::vector<Damage> damages = {
      {"nothing", [](const std::string&) {}, Expect::All},
      {"truncated index", [](const std::string& n) { fs::resize_file(n + ".oci", fs::file_size(n + ".oci") / 2); },
       Expect::All},
      {"empty index", [](const std::string& n) { fs::resize_file(n + ".oci", 0); }, Expect::All},
      {"deleted index", [](const std::string& n) { fs::remove(n + ".oci"); }, Expect::All},
      {"deleted journal", [](const std::string& n) { fs::remove(n + ".ocj"); }, Expect::Checkpoint},
      // One damaged byte of the header is put right.
      {"journal header damaged",
       [](const std::string& n) {
         std::string b = readWholeFile(n + ".ocj");
         b[0] = static_cast<char>(b[0] ^ 0x5A);
         writeWholeFile(n + ".ocj", b);
       },
       Expect::All},
      {"journal header cut", [](const std::string& n) { fs::resize_file(n + ".ocj", 10); }, Expect::Checkpoint},
      {"deleted index and journal", [](const std::string& n) { fs::remove(n + ".oci"), fs::remove(n + ".ocj"); },
       Expect::CheckpointSurvivors},
  };
  for (size_t offset = 0; offset < indexSize; offset += indexSize / 23 + 1) {
    damages.push_back({"byte " + std::to_string(offset) + " of the index flipped",
                       [offset](const std::string& n) {
                         std::string b = readWholeFile(n + ".oci");
                         b[offset] = static_cast<char>(b[offset] ^ 0x5A);
                         writeWholeFile(n + ".oci", b);
                       },
                       Expect::All});
  }
  int cases = 0;
  for (const std::string& source : {crashed, closed}) {
    for (const Damage& d : damages) {
      AutoreleasePool inner;
      const std::string where = d.what + (source == crashed ? " (crashed)" : " (closed)");
      copyImage(source, work);
      d.apply(work);
      std::string log;
      Ref<LXContainer> c;
      {
        CapturedOutput out;
        c = adopt(LXContainer::alloc()->initWithName(S(work.c_str())));
        log = out.text();
      }
      ASSERT_NE(c, nullptr) << where << "\n" << log;
      const Model got = contents(c);
      const Expect expect = source == crashed ? d.afterCrash : Expect::All;
      if (expect == Expect::CheckpointSurvivors) {
        // The index and the journal gone after a crash: every record the
        // checkpoint wrote and no later change touched is found in the
        // data file.
        for (const auto& [id, value] : atCheckpoint)
          if (model.count(id) && model.at(id) == value) {
            EXPECT_EQ(got.count(id) ? got.at(id) : "<missing>", value) << where;
          }
      } else if (expect == Expect::Checkpoint) {
        // Without its journal the index is taken as it stands: the changes
        // since the checkpoint are gone, and nothing in free space (a record
        // stored again or removed since) comes back.
        EXPECT_EQ(got, atCheckpoint) << where << "\n" << log;
      } else {
        EXPECT_EQ(got, model) << where << "\n" << log;
        EXPECT_GE(c->maxId(), 13) << where;
      }
      const int next = c->maxId() + 1;
      EXPECT_EQ(c->store(record("after")), next) << where;
      ASSERT_TRUE(c->close()) << where;
      EXPECT_TRUE(LXCheckContainer(work).clean()) << where;
      ++cases;
    }
  }
  std::printf("recovery table: %d cases\n", cases);
}

TEST(Journal, NumbersFromDiskAreChecked) {
  AutoreleasePool pool;
  TempDir dir;
  const std::string name = dir / "box";
  {
    Ref<LXContainer> c = openOn(name, LXFileSystem::standard());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(c->store_type(record("r" + std::to_string(i)), S("T")), i + 1);
    ASSERT_TRUE(c->close());
  }
  // An index written by another program: a huge length for record 1, an
  // offset inside record 2's block for record 3, and a highest identifier
  // below those in use.
  auto* index = cast<LXManagedObject>(NSUnarchiver::unarchiveObjectWithFile(S((name + ".oci").c_str())));
  ASSERT_NE(index, nullptr);
  index->setObject_forKeyPath(NSNumber::numberWithInt(2000000000), S("objects.length.1"));
  const int pos2 = cast<NSNumber>(index->objectForKeyPath(S("objects.pos.2")))->intValue();
  index->setObject_forKeyPath(NSNumber::numberWithInt(pos2 + 3), S("objects.pos.3"));
  index->setObject_forKeyPath(NSNumber::numberWithInt(1), S("meta.maxid"));
  ASSERT_TRUE(NSArchiver::archiveRootObject_toFile(index, S((name + ".oci").c_str())));
  fs::remove(name + ".ocj");
  const auto dataSize = fs::file_size(name + ".ocd");
  EXPECT_FALSE(LXCheckContainer(name).clean());
  CapturedOutput out;
  Ref<LXContainer> c = openOn(name, LXFileSystem::standard());
  ASSERT_NE(c, nullptr);
  // Without a journal the index is taken as it stands: the entries it gets
  // wrong are dropped, and their blocks (in what it calls free space) are
  // not taken back.
  EXPECT_EQ(contents(c), (Model{{2, "r1"}, {4, "r3"}})) << out.text();
  EXPECT_EQ(c->maxId(), 4);
  EXPECT_NE(out.text().find("outside the data file"), std::string::npos) << out.text();
  EXPECT_NE(out.text().find("overlaps"), std::string::npos) << out.text();
  EXPECT_EQ(c->store(record("next")), 5);
  EXPECT_LE(fs::file_size(name + ".ocd"), dataSize + 1024);  // nothing grew the file
  ASSERT_TRUE(c->close());
}

TEST(Journal, CheckerFindsDamageAndRepairs) {
  AutoreleasePool pool;
  TempDir dir;
  const std::string name = dir / "box";
  buildHistory(name, true);
  EXPECT_TRUE(LXCheckContainer(name).clean());
  // A block overwritten: the entry no longer decodes.
  auto* index = cast<LXManagedObject>(NSUnarchiver::unarchiveObjectWithFile(S((name + ".oci").c_str())));
  const int pos = cast<NSNumber>(index->objectForKeyPath(S("objects.pos.4")))->intValue();
  std::string data = readWholeFile(name + ".ocd");
  for (int i = 0; i < 30; ++i) data[static_cast<size_t>(pos + 40 + i)] = 'Z';
  writeWholeFile(name + ".ocd", data);
  LXContainerReport report = LXCheckContainer(name);
  EXPECT_FALSE(report.clean());
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_NE(report.problems[0].find("does not decode"), std::string::npos) << report.problems[0];
  report = LXRepairContainer(name);
  EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems[0]);
  EXPECT_EQ(report.records, 8);
  // The program: 1 for damage, 0 when sound, 2 when it cannot check.
  const std::string fsck = OAK_FSCK_PATH;
  EXPECT_EQ(WEXITSTATUS(std::system((fsck + " " + name + " > /dev/null").c_str())), 0);
  EXPECT_EQ(WEXITSTATUS(std::system((fsck + " " + dir / "missing" + " > /dev/null").c_str())), 2);
  fs::resize_file(name + ".oci", 50);
  EXPECT_EQ(WEXITSTATUS(std::system((fsck + " " + name + " > /dev/null").c_str())), 1);
  EXPECT_EQ(WEXITSTATUS(std::system((fsck + " " + name + " --repair > /dev/null").c_str())), 0);
}

// ---- damage that is not a torn tail ---------------------------------------------------------

// A crashed container whose journal holds, after a checkpoint, a new
// record, a rewrite into a gap, a removal and more records after them.
// `model` is what it holds, `atCheckpoint` what its index says.
struct DamageImage {
  std::string name;
  Model model, atCheckpoint;
  std::string journal;  // the journal's bytes up to the end of its records
};

DamageImage buildDamageImage(const TempDir& dir) {
  DamageImage image;
  const std::string live = dir / "live";
  image.name = dir / "image";
  CountingFileSystem quick(false);
  Ref<LXContainer> c = openOn(live, &quick);
  std::vector<Ref<LXManagedObject>> records;
  for (int i = 0; i < 4; ++i) {
    AutoreleasePool pool;
    records.push_back(retainRef(record("v" + std::to_string(i) + std::string(static_cast<size_t>(i * 9), 'x'))));
    image.model[c->store_type(records.back(), S("T"))] = "v" + std::to_string(i) + std::string(static_cast<size_t>(i * 9), 'x');
  }
  EXPECT_TRUE(c->remove(records[1]));
  image.model.erase(2);
  EXPECT_TRUE(c->checkpoint());
  image.atCheckpoint = image.model;
  {
    AutoreleasePool pool;
    image.model[c->store_type(record("new"), S("T"))] = "new";
    records[0]->setObject_forKeyPath(S("re"), S("v"));  // shorter: into the gap
    EXPECT_EQ(c->store(records[0]), 1);
    image.model[1] = "re";
    EXPECT_TRUE(c->remove(records[2]));
    image.model.erase(3);
    image.model[c->store_type(record("after"), S("U"))] = "after";
  }
  copyImage(live, image.name);
  const std::string whole = readWholeFile(image.name + ".ocj");
  image.journal = whole.substr(0, recordsEnd(whole));
  // The image keeps a short run of the zeros after the records.
  writeWholeFile(image.name + ".ocj", image.journal + std::string(64, '\0'));
  EXPECT_TRUE(c->close());
  return image;
}

TEST(Journal, AFlippedByteAnywhereInAJournalIsPutRightAndNeverCalledSound) {
  AutoreleasePool pool;
  TempDir dir;
  const DamageImage image = buildDamageImage(dir);
  const std::string work = dir / "work";
  ASSERT_GT(image.journal.size(), 200u);
  CountingFileSystem quick(false);  // what reaches the disk is not the question here
  int cases = 0;
  for (size_t offset = 0; offset < image.journal.size(); ++offset) {
    AutoreleasePool inner;
    copyImage(image.name, work);
    std::string b = readWholeFile(work + ".ocj");
    b[offset] = static_cast<char>(b[offset] ^ 0xA5);
    writeWholeFile(work + ".ocj", b);
    const std::string where = "byte " + std::to_string(offset);
    EXPECT_FALSE(LXCheckContainer(work).clean()) << where;
    CapturedOutput out;
    Ref<LXContainer> c = openOn(work, &quick);
    ASSERT_NE(c, nullptr) << where;
    // One damaged byte: every record is there, nothing removed came back.
    EXPECT_EQ(contents(c), image.model) << where << "\n" << out.text();
    EXPECT_GE(c->recovery().corrected, 1) << where;
    ASSERT_TRUE(c->close());
    EXPECT_TRUE(LXCheckContainer(work).clean()) << where;
    ++cases;
  }
  std::printf("flipped journal bytes: %d cases\n", cases);
}

TEST(Journal, DamagedRecordsFollowedByValidOnesAreDamageAndWhatTheyLostIsLoggedOrTakenFromTheData) {
  AutoreleasePool pool;
  TempDir dir;
  const DamageImage image = buildDamageImage(dir);
  const std::string work = dir / "work";
  // The records after the checkpoint, by their heads.
  std::vector<size_t> heads;
  for (size_t at = journal::kHeaderSize; at < image.journal.size();) {
    heads.push_back(at);
    at += journal::kRecordHead + journal::payloadLength(reinterpret_cast<const uint8_t*>(image.journal.data() + at));
  }
  ASSERT_EQ(heads.size(), 4u);  // new, rewrite, removal, after
  struct Case {
    const char* what;
    size_t record;  // garbled (several bytes): not to be put right
    Model expected;
  };
  const Case cases[] = {
      // The store's block is still in the data file, and no later record
      // names it: it is taken from there.
      {"the new record's store", 0, image.model},
      {"the rewrite", 1, image.model},
      // The removal's record: its space was reused by the store after it,
      // so its entry goes too.
      {"the removal", 2, image.model},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    AutoreleasePool inner;
    copyImage(image.name, work);
    std::string b = readWholeFile(work + ".ocj");
    for (size_t i = 0; i < 6; ++i) b[heads[k.record] + 10 + i] = static_cast<char>(b[heads[k.record] + 10 + i] ^ 0x3C);
    writeWholeFile(work + ".ocj", b);
    const LXContainerReport report = LXCheckContainer(work);
    EXPECT_FALSE(report.clean());
    bool saysDamaged = false;
    for (const std::string& p : report.problems) saysDamaged |= p.find("records follow") != std::string::npos;
    EXPECT_TRUE(saysDamaged);
    std::string log;
    Ref<LXContainer> c;
    {
      CapturedOutput out;
      c = openOn(work, LXFileSystem::standard());
      log = out.text();
    }
    ASSERT_NE(c, nullptr) << log;
    EXPECT_EQ(contents(c), k.expected) << log;
    EXPECT_EQ(c->recovery().lost, 1) << log;
    EXPECT_NE(log.find("the changes they held are lost"), std::string::npos) << log;
    // The record after the damage is there: the journal was not cut.
    EXPECT_EQ(contents(c).count(6), 1u);
    ASSERT_TRUE(c->close());
    EXPECT_TRUE(LXCheckContainer(work).clean());
  }
}

TEST(Journal, AJournalCutBackIsNeverSoundAndRepairTakesTheStoresItLost) {
  AutoreleasePool pool;
  TempDir dir;
  const DamageImage image = buildDamageImage(dir);
  const std::string work = dir / "work";
  std::vector<size_t> ends;  // where each record ends
  for (size_t at = journal::kHeaderSize; at < image.journal.size();) {
    at += journal::kRecordHead + journal::payloadLength(reinterpret_cast<const uint8_t*>(image.journal.data() + at));
    ends.push_back(at);
  }
  // Cut to its header, and after the rewrite (the removal and the last
  // store lost): whole records only, so the journal itself looks sound.
  for (size_t keep : {size_t{journal::kHeaderSize}, ends[1]}) {
    SCOPED_TRACE(keep);
    AutoreleasePool inner;
    copyImage(image.name, work);
    fs::resize_file(work + ".ocj", keep);
    const LXContainerReport report = LXCheckContainer(work);
    EXPECT_FALSE(report.clean());
    // Opening keeps to what the journal proves and leaves the rest.
    copyImage(work, dir / "opened");
    {
      CapturedOutput out;
      Ref<LXContainer> c = openOn(dir / "opened", LXFileSystem::standard());
      ASSERT_NE(c, nullptr);
      const Model got = contents(c);
      if (keep == journal::kHeaderSize) {
        // The stores it lost lie in free space (left out, and said so);
        // record 3, whose space the last of them reused, is gone.
        Model proven = image.atCheckpoint;
        proven.erase(3);
        EXPECT_EQ(got, proven) << out.text();
        EXPECT_GT(c->recovery().unnamed, 0);
      } else {
        // Cut after the rewrite: what the journal holds is there.
        for (int id : {1, 4, 5}) EXPECT_EQ(got.count(id) ? got.at(id) : "<missing>", image.model.at(id)) << id;
      }
    }
    // The repair takes the stores from the data file (a removal the journal
    // lost cannot be known), keeps a copy of the files and says so.
    const std::string before = readWholeFile(work + ".ocj");
    LXContainerReport repaired;
    {
      CapturedOutput out;
      repaired = LXRepairContainer(work);
    }
    EXPECT_TRUE(repaired.clean()) << (repaired.problems.empty() ? "" : repaired.problems[0]);
    ASSERT_FALSE(repaired.backup.empty());
    EXPECT_EQ(readWholeFile(repaired.backup + "/work.ocj"), before);
    bool saysTaken = false;
    for (const std::string& ch : repaired.changes) saysTaken |= ch.find("took") != std::string::npos;
    EXPECT_TRUE(saysTaken);
    Ref<LXContainer> c = openOn(work, LXFileSystem::standard());
    EXPECT_EQ(contents(c), image.model);
    ASSERT_TRUE(c->close());
    fs::remove_all(repaired.backup);
  }
}

// ---- group commit, failures, space -----------------------------------------------------------

// The body of one storing thread (threads with pools of their own).
class StoringWorker : public NSObject {
  OAK_CLASS(StoringWorker, NSObject)
 public:
  static constexpr int kEach = 40;
  Ref<LXContainer> container;
  std::mutex* mutex = nullptr;
  Model* acknowledged = nullptr;
  std::atomic<int>* failures = nullptr;
  std::atomic<int>* finished = nullptr;

  void run(NSNumber* which) {
    for (int i = 0; i < kEach; ++i) {
      AutoreleasePool inner;
      const std::string v = std::to_string(which->intValue()) + "-" + std::to_string(i);
      const int id = container->store_type(record(v), S("T"));
      if (id <= 0) {
        ++*failures;
        continue;
      }
      // Durable now: a copy of the files taken from here on holds it.
      std::lock_guard<std::mutex> g(*mutex);
      (*acknowledged)[id] = v;
    }
    ++*finished;
  }
};
OAK_DEFINE_CLASS(StoringWorker, NSObject, .methods({oak::method("run:", &StoringWorker::run)}));

TEST(Journal, ThreadsShareFlushesAndEveryStoreIsDurableWhenItReturns) {
  AutoreleasePool pool;
  TempDir dir;
  const std::string name = dir / "box";
  CountingFileSystem fs;
  Ref<LXContainer> c = openOn(name, &fs);
  ASSERT_NE(c, nullptr);
  const int before = fs.syncs.load();
  constexpr int kThreads = 8;
  std::atomic<int> failures{0}, finished{0};
  std::mutex m;
  Model acknowledged;
  Ref<StoringWorker> worker = adopt(StoringWorker::alloc());
  worker->container = c;
  worker->mutex = &m;
  worker->acknowledged = &acknowledged;
  worker->failures = &failures;
  worker->finished = &finished;
  std::vector<Ref<NSNumber>> which;
  for (int t = 0; t < kThreads; ++t) {
    which.push_back(adopt(NSNumber::alloc()->initWithInt(t)));
    NSThread::detachNewThreadSelector_toTarget_withObject("run:", worker, which.back());
  }
  for (int waited = 0; finished.load() < kThreads && waited < 60000; waited += 2) usleep(2000);
  ASSERT_EQ(finished.load(), kThreads);
  EXPECT_EQ(failures.load(), 0);
  const int flushes = fs.syncs.load() - before;
  EXPECT_LT(flushes, kThreads * StoringWorker::kEach);  // flushes were shared
  std::printf("%d stores from %d threads, %d flushes\n", kThreads * StoringWorker::kEach, kThreads, flushes);
  copyImage(name, dir / "image");
  Ref<LXContainer> image = openOn(dir / "image", &fs);
  ASSERT_NE(image, nullptr);
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(contents(image), acknowledged);
  }
  ASSERT_TRUE(image->close());
  ASSERT_TRUE(c->close());
}

TEST(Journal, AGroupOfStoresSharesOneFlushAndAFailedOneTakesThemAllBack) {
  AutoreleasePool pool;
  TempDir dir;
  const std::string name = dir / "box";
  CountingFileSystem counting;
  FaultFileSystem fs(&counting);
  Ref<LXContainer> c = openOn(name, &fs);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->store(record("before")), 1);
  {
    const int before = counting.syncs.load();
    LXContainer::GroupCommit group(c);
    for (int i = 0; i < 50; ++i) ASSERT_GT(c->store(record("grouped")), 0);
    EXPECT_EQ(counting.syncs.load(), before);  // nothing flushed yet
    EXPECT_TRUE(group.finish());
    EXPECT_EQ(counting.syncs.load(), before + 1);
  }
  copyImage(name, dir / "image");
  {
    Ref<LXContainer> image = openOn(dir / "image", &counting);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(contents(image).size(), 51u);
    ASSERT_TRUE(image->close());
  }
  // The group's flush fails: none of its stores stays, the earlier ones do.
  {
    CapturedOutput out;
    LXContainer::GroupCommit group(c);
    for (int i = 0; i < 5; ++i) ASSERT_GT(c->store(record("lost")), 0);
    fs.arm(FaultFileSystem::Kind::Flush, 1, false);
    EXPECT_FALSE(group.finish());
  }
  fs.disarm();
  EXPECT_EQ(contents(c).size(), 51u);
  // Without a group every store waits for its own flush again.
  const int before = counting.syncs.load();
  ASSERT_GT(c->store(record("after")), 0);
  EXPECT_EQ(counting.syncs.load(), before + 1);
  ASSERT_TRUE(c->close());
}

// Groups are the thread's own: a nested group joins the outer one, a store
// on another thread waits for its own flush, and two containers' groups
// finished together are both durable with one flush of the disk (or the
// answer says they are not).
TEST(Journal, GroupsBelongToTheirThreadNestAndFinishTogether) {
  AutoreleasePool pool;
  TempDir dir;
  CountingFileSystem counting;
  FaultFileSystem fs(&counting);
  Ref<LXContainer> a = openOn(dir / "a", &fs), b = openOn(dir / "b", &fs);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  {
    const int before = counting.syncs.load();
    LXContainer::GroupCommit outer(a);
    ASSERT_GT(a->store(record("outer")), 0);
    {
      LXContainer::GroupCommit inner(a);
      ASSERT_GT(a->store(record("inner")), 0);
      EXPECT_TRUE(inner.finish());
    }
    EXPECT_EQ(counting.syncs.load(), before);  // the inner group left the flush to the outer one
    std::thread other([&] {
      AutoreleasePool p;
      EXPECT_GT(a->store(record("other thread")), 0);
    });
    other.join();
    EXPECT_EQ(counting.syncs.load(), before + 1);  // that store did not wait for the group
    ASSERT_GT(b->store(record("b alone")), 0);
    EXPECT_EQ(counting.syncs.load(), before + 2);  // b has no group
    ASSERT_GT(a->store(record("outer again")), 0);
    EXPECT_TRUE(outer.finish());
    EXPECT_EQ(counting.syncs.load(), before + 3);
  }
  {
    const int before = counting.syncs.load(), handed = counting.writeOuts.load();
    LXContainer::GroupCommit ga(a), gb(b);
    for (int i = 0; i < 5; ++i) {
      ASSERT_GT(a->store(record("together")), 0);
      ASSERT_GT(b->store(record("together")), 0);
    }
    EXPECT_EQ(counting.syncs.load(), before);
    EXPECT_TRUE(LXContainer::GroupCommit::finishTogether(ga, gb));
    // b's bytes were handed to the disk, a's flush took them along.
    EXPECT_EQ(counting.syncs.load(), before + 1);
    EXPECT_EQ(counting.writeOuts.load(), handed + 1);
    // Nothing of b is waiting for a flush any more.
    ASSERT_GT(b->store(record("after")), 0);
    EXPECT_EQ(counting.syncs.load(), before + 2);
  }
  for (const char* name : {"a", "b"}) {
    copyImage(dir / name, dir / (std::string(name) + "-image"));
    Ref<LXContainer> image = openOn(dir / (std::string(name) + "-image"), &counting);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(contents(image).size(), name[0] == 'a' ? 9u : 7u) << name;
    ASSERT_TRUE(image->close());
  }
  // The flush fails: the answer is false and the flushed side's group is
  // taken back; the other side's, handed to the disk, stays.
  {
    CapturedOutput out;
    LXContainer::GroupCommit ga(a), gb(b);
    ASSERT_GT(a->store(record("one of them lost")), 0);
    ASSERT_GT(b->store(record("one of them kept")), 0);
    fs.arm(FaultFileSystem::Kind::Flush, 1, false);
    EXPECT_FALSE(LXContainer::GroupCommit::finishTogether(ga, gb));
  }
  fs.disarm();
  EXPECT_EQ(contents(a).size(), 9u);
  EXPECT_EQ(contents(b).size(), 8u);
  ASSERT_TRUE(a->close());
  ASSERT_TRUE(b->close());
}

TEST(Journal, AFullDiskFailsTheStoreLogsOnceAndLeavesNoTemporaryFile) {
  AutoreleasePool pool;
  TempDir dir;
  const std::string name = dir / "box";
  FaultFileSystem fs(LXFileSystem::standard());
  Ref<LXContainer> c = openOn(name, &fs);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->store(record("kept")), 1);
  fs.arm(FaultFileSystem::Kind::Write, 1, true);
  CapturedOutput out;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c->store(record("lost")), -1);
  EXPECT_FALSE(c->checkpoint());
  const std::string log = out.text();
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  // A removal that cannot be written is reported as failed and changes
  // nothing.
  LXManagedObject* kept = c->objectWithId(1);
  EXPECT_FALSE(c->remove(kept));
  fs.disarm();
  EXPECT_EQ(contents(c), (Model{{1, "kept"}}));
  EXPECT_TRUE(c->remove(kept));
  EXPECT_EQ(c->store(record("again")), 7);  // identifiers handed out stay used
  ASSERT_TRUE(c->close());
}

TEST(Journal, CompactionGivesSpaceBack) {
  AutoreleasePool pool;
  TempDir dir;
  const std::string name = dir / "box";
  CountingFileSystem fs;
  Ref<LXContainer> c = openOn(name, &fs);
  ASSERT_NE(c, nullptr);
  std::vector<Ref<LXManagedObject>> big;
  Model model;
  for (int i = 0; i < 20; ++i) {
    big.push_back(retainRef(record("big " + std::to_string(i) + std::string(20000, 'b'))));
    const int id = c->store_type(big.back(), S("T"));
    model[id] = "big " + std::to_string(i) + std::string(20000, 'b');
  }
  ASSERT_TRUE(c->checkpoint());
  const auto grown = fs::file_size(name + ".ocd");
  for (int i = 0; i < 18; ++i) {
    ASSERT_TRUE(c->remove(big[static_cast<size_t>(i)]));
    model.erase(i + 1);
  }
  ASSERT_TRUE(c->checkpoint());
  EXPECT_LT(fs::file_size(name + ".ocd") * 5, grown);
  EXPECT_EQ(contents(c), model);
  EXPECT_FALSE(fs::exists(name + ".ocd.compact"));
  ASSERT_EQ(c->store(record("small")), 21);
  model[21] = "small";
  ASSERT_TRUE(c->close());
  Ref<LXContainer> again = openOn(name, &fs);
  EXPECT_EQ(contents(again), model);
  ASSERT_TRUE(again->close());
  EXPECT_TRUE(LXCheckContainer(name).clean());
}

// ---- one process per container, owner-only files ---------------------------------------------

TEST(Journal, ASecondProcessIsRefusedUntilTheFirstIsGone) {
  TempDir dir;
  const std::string name = dir / "box";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AutoreleasePool pool;
    static CountingFileSystem files;  // stays out of the table of open containers
    Ref<LXContainer> c = openOn(name, &files);
    if (!c || c->store(record("child")) != 1) _exit(2);
    if (write(ready[1], "x", 1) != 1) _exit(3);
    for (;;) pause();
  }
  close(ready[1]);
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  close(ready[0]);
  {
    AutoreleasePool pool;
    CapturedOutput out;
    EXPECT_EQ(LXContainer::containerWithName(S(name.c_str())), nullptr);
    EXPECT_NE(out.text().find("in use by another process"), std::string::npos) << out.text();
  }
  kill(child, SIGKILL);
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The lock went with the process; what it acknowledged is there.
  AutoreleasePool pool;
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(S(name.c_str())));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(contents(c), (Model{{1, "child"}}));
  // In this process, opening it again yields the same container.
  Ref<LXContainer> same = adopt(LXContainer::alloc()->initWithName(S(name.c_str())));
  EXPECT_EQ(same.get(), c.get());
  ASSERT_TRUE(c->close());
}

TEST(Journal, FilesAreTheOwnersAlone) {
  AutoreleasePool pool;
  TempDir dir;
  const std::string name = dir / "box";
  const mode_t old = umask(0);  // whatever the umask allows
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(S(name.c_str())));
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->store(record("secret")), 1);
  ASSERT_TRUE(c->checkpoint());
  ASSERT_TRUE(dataOf("key")->writeToFile_atomically(S((dir / "key.ouk").c_str()), false));
  ASSERT_TRUE(NSFileManager::defaultManager()->createDirectoryAtPath(S((dir / "data/deeper").c_str())));
  umask(old);
  for (const char* file : {"box.ocd", "box.oci", "box.ocj", "key.ouk"}) {
    struct stat st;
    ASSERT_EQ(stat((dir / file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  for (const char* folder : {"data", "data/deeper"}) {
    struct stat st;
    ASSERT_EQ(stat((dir / folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  ASSERT_TRUE(c->close());
}

}  // namespace
