// Reliability of the container: failed file operations are reported by the
// results and leave exactly what was acknowledged; a power cut at any moment
// leaves the old or the new state; a process killed at random moments
// leaves a container that opens with every acknowledged record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "persistence/LXContainer.h"
#include "persistence/LXManagedObject.h"
#include "tests/persistence/helpers.h"
#include "tests/persistence/test_file_systems.h"

using namespace oak;
using oak::testing::FaultFileSystem;
using oak::testing::LimitedDisk;
using oak::testing::S;
using oak::testing::SimulatedDisk;
using oak::testing::TempDir;

namespace {

// What a container should hold: identifier -> (value of "v", type).
struct Held {
  std::string value;
  std::string type;
  bool operator==(const Held& o) const { return value == o.value && type == o.type; }
};
using Model = std::map<int, Held>;

std::optional<Held> heldIn(LXContainer* c, int id) {
  LXManagedObject* r = c->objectWithId(id);
  if (!r) return std::nullopt;
  auto* v = cast<NSString>(r->objectForKeyPath(S("v")));
  auto* t = cast<NSString>(r->objectForKeyPath(S("__meta.type")));
  return Held{v ? std::string(v->view()) : "?", t ? std::string(t->view()) : ""};
}

// Checks that `c` holds exactly `model`, allowing the one operation in doubt
// (identifier `doubtId`, or none when 0) to be in its state before or after.
void expectHolds(LXContainer* c, const Model& model, int doubtId = 0, std::optional<Held> doubtAfter = std::nullopt,
                 const std::string& where = "") {
  std::set<int> ids;
  for (NSObject* o : *c->allIds()) ids.insert(cast<NSString>(o)->intValue());
  for (int id : ids) {
    std::optional<Held> h = heldIn(c, id);
    ASSERT_TRUE(h.has_value()) << where << ": record " << id << " is in the index but cannot be read";
    auto it = model.find(id);
    const bool before = it != model.end() && *h == it->second;
    const bool after = id == doubtId && doubtAfter && *h == *doubtAfter;
    EXPECT_TRUE(before || after) << where << ": record " << id << " holds " << h->value;
  }
  for (const auto& [id, held] : model) {
    if (ids.count(id)) continue;
    EXPECT_TRUE(id == doubtId && !doubtAfter) << where << ": acknowledged record " << id << " is missing";
  }
  // Type sets name exactly the records of that type.
  for (const char* type : {"T", "U"}) {
    for (NSObject* o : *c->allIdsForType(S(type))) {
      const int id = cast<NSString>(o)->intValue();
      EXPECT_TRUE(ids.count(id)) << where << ": type " << type << " lists the unknown record " << id;
    }
  }
  // Free blocks never overlap and the file never loses its end.
  NSArray* blocks = c->freeBlocks();
  int64_t last = -1;
  for (NSObject* b : *blocks) {
    auto* pair = cast<NSArray>(b);
    const int64_t offset = cast<NSNumber>(pair->objectAtIndex(0))->intValue();
    EXPECT_GT(offset, last) << where;
    last = offset + cast<NSNumber>(pair->objectAtIndex(1))->intValue();
  }
}

// A fixed run of stores, rewrites, removals and reads over five records.
struct Step {
  enum What { Store, Remove, Read, Checkpoint } what;
  int record;
  const char* value;
  const char* type;
};
constexpr Step kSteps[] = {
    {Step::Store, 0, "a1", "T"},   {Step::Store, 1, "b1", "T"},
    {Step::Store, 2, "c1", "U"},   {Step::Read, 0, "", ""},
    {Step::Store, 1, "b2", "T"},   {Step::Checkpoint, 0, "", ""},
    {Step::Remove, 0, "", ""},     {Step::Store, 3, "d1", "T"},
    {Step::Store, 2, "c2", "U"},   {Step::Read, 1, "", ""},
    {Step::Remove, 3, "", ""},     {Step::Store, 4, "e1", "U"},
    {Step::Checkpoint, 0, "", ""}, {Step::Store, 1, "b3-longer-than-before", "T"},
};

// How one step ended, as the judge of a test sees it.
enum class Effect { Applied, NotApplied, InDoubt };

class Workload {
 public:
  Workload() {
    for (auto& r : records_) r = adopt(LXManagedObject::alloc()->init());
  }

  // Runs every step on `c`; `judge(ok)` says what became of each step given
  // its result. Stops at the first step in doubt and returns its record's
  // identifier and state after (through doubtId/doubtAfter).
  template <class Judge>
  void run(LXContainer* c, Judge judge) {
    for (const Step& s : kSteps) {
      AutoreleasePool pool;
      LXManagedObject* r = records_[s.record];
      switch (s.what) {
        case Step::Store: {
          r->setObject_forKeyPath(S(s.value), S("v"));
          const bool ok = c->store_type(r, S(s.type)) > 0;
          const int id = idOf(r);
          auto* t = cast<NSString>(r->objectForKeyPath(S("__meta.type")));
          const Held after{s.value, t ? std::string(t->view()) : ""};
          switch (judge(ok)) {
            case Effect::Applied: model[id] = after; break;
            case Effect::NotApplied: break;
            case Effect::InDoubt:
              doubtId = id;
              doubtAfter = after;
              return;
          }
          break;
        }
        case Step::Remove: {
          const int id = idOf(r);
          const bool ok = c->remove(r);
          if (id == 0) break;  // never stored: nothing to remove, nothing reported
          switch (judge(ok)) {
            case Effect::Applied: model.erase(id); break;
            case Effect::NotApplied: break;
            case Effect::InDoubt:
              doubtId = id;
              doubtAfter.reset();
              return;
          }
          break;
        }
        case Step::Checkpoint: {
          // The contents stay what they are, whatever becomes of it.
          if (judge(c->checkpoint()) == Effect::InDoubt) return;
          break;
        }
        case Step::Read: {
          const int id = idOf(r);
          if (!model.count(id)) break;
          std::optional<Held> h = heldIn(c, id);
          const Effect e = judge(h.has_value());
          if (h) {
            EXPECT_EQ(h->value, model[id].value);
          }
          if (e == Effect::InDoubt) return;
          break;
        }
      }
    }
  }

  Model model;
  int doubtId = 0;
  std::optional<Held> doubtAfter;

 private:
  static int idOf(LXManagedObject* r) {
    auto* n = cast<NSNumber>(r->uniqueId());
    return n ? n->intValue() : 0;
  }
  Ref<LXManagedObject> records_[5];
};

// ---- fault injection ----------------------------------------------------------------------

TEST(Reliability, EveryInjectedFaultIsReportedAndLeavesWhatWasAcknowledged) {
  int runs = 0, faults = 0;
  for (FaultFileSystem::Kind kind : FaultFileSystem::kKinds) {
    for (bool persistent : {false, true}) {
      for (int n = 1; n < 500; ++n) {
        AutoreleasePool pool;
        TempDir dir;
        FaultFileSystem fs(LXFileSystem::standard());
        const std::string where = std::string(FaultFileSystem::nameOf(kind)) + " #" + std::to_string(n) +
                                  (persistent ? " and after" : " once");
        fs.arm(kind, n, persistent);
        Workload w;
        Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName_fileSystem(S((dir / "box").c_str()), &fs));
        EXPECT_EQ(c == nullptr, fs.takeFired() > 0) << where << ": opening";
        if (c) {
          int judged = 0;
          w.run(c, [&](bool ok) {
            const bool fired = fs.takeFired() > 0;
            ++judged;
            // No step fails without a fault. A failed write of the zeros
            // the journal grows by ahead of its records is absorbed when
            // the room already written holds the record, and a checkpoint
            // whose index could not be written tries once more after giving
            // the journal's room back: the step succeeds (and what it
            // stored must be there at the end).
            if (!ok) {
              EXPECT_TRUE(fired) << where << ", step " << judged;
            } else if (fired) {
              EXPECT_TRUE(kind == FaultFileSystem::Kind::Write || kind == FaultFileSystem::Kind::Flush)
                  << where << ", step " << judged;
            }
            if (ok) return Effect::Applied;
            // A failed flush of the directory comes after the rename: the
            // new index is in place, only its durability is unknown.
            return fs.lastFaultWasDirectoryFlush() ? Effect::Applied : Effect::NotApplied;
          });
        }
        const bool fired = fs.everFired();
        fs.disarm();
        // After the fault stops, the container opens and holds exactly what
        // was acknowledged.
        c = nullptr;
        Ref<LXContainer> again = adopt(LXContainer::alloc()->initWithName(S((dir / "box").c_str())));
        ASSERT_NE(again, nullptr) << where;
        expectHolds(again, w.model, 0, std::nullopt, where);
        // And it goes on working.
        Ref<LXManagedObject> more = adopt(LXManagedObject::alloc()->init());
        more->setObject_forKeyPath(S("z"), S("v"));
        EXPECT_GT(again->store(more), 0) << where;
        ++runs;
        faults += fired;
        if (!fired) break;  // the workload has fewer operations of this kind
      }
    }
  }
  EXPECT_GT(faults, 50);
  std::printf("fault injection: %d runs, %d with a fault\n", runs, faults);
}

// A full disk at every write that takes room: the workload runs on a disk
// whose room ends inside that write. Every step that fails is not applied,
// every step that succeeds is there after reopening, and once room is
// freed the same container stores again.
TEST(Reliability, AFullDiskAtEveryWriteFailsCleanlyAndStoresSucceedOnceThereIsRoom) {
  std::vector<std::pair<int64_t, int64_t>> growth;
  {
    AutoreleasePool pool;
    TempDir dir;
    LimitedDisk disk(LXFileSystem::standard());
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName_fileSystem(S((dir / "box").c_str()), &disk));
    ASSERT_NE(c, nullptr);
    Workload w;
    w.run(c, [](bool ok) {
      EXPECT_TRUE(ok);
      return Effect::Applied;
    });
    growth = disk.takeGrowth();
  }
  ASSERT_GT(growth.size(), 10u);
  int cases = 0, failedSteps = 0;
  for (const auto& [usedBefore, grows] : growth) {
    AutoreleasePool pool;
    TempDir dir;
    LimitedDisk disk(LXFileSystem::standard());
    // The disk fills up halfway through that write (the files start the
    // same way every run, so the room is reached at the same write).
    disk.setRoom(usedBefore + grows / 2);
    const std::string where = "room " + std::to_string(usedBefore + grows / 2);
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName_fileSystem(S((dir / "box").c_str()), &disk));
    Workload w;
    if (c) {
      w.run(c, [&](bool ok) {
        failedSteps += !ok;
        return ok ? Effect::Applied : Effect::NotApplied;
      });
      // Room again: the same container stores.
      disk.setRoom(LimitedDisk::kUnlimited);
      Ref<LXManagedObject> more = adopt(LXManagedObject::alloc()->init());
      more->setObject_forKeyPath(S("z"), S("v"));
      const int id = c->store_type(more, S("T"));
      EXPECT_GT(id, 0) << where;
      if (id > 0) w.model[id] = Held{"z", "T"};
      c = nullptr;
    }
    disk.setRoom(LimitedDisk::kUnlimited);
    Ref<LXContainer> again = adopt(LXContainer::alloc()->initWithName(S((dir / "box").c_str())));
    ASSERT_NE(again, nullptr) << where;
    expectHolds(again, w.model, 0, std::nullopt, where);
    ++cases;
  }
  EXPECT_GT(failedSteps, 0);
  std::printf("full disk: %d cases, %d failed steps\n", cases, failedSteps);
}

// A write may fail after its bytes reached the file. A store that fails so
// leaves nothing that a crash or an index rebuilt from the data file could
// take for a record: the journal is cut back where the record began, and
// the block is erased at the next checkpoint.
TEST(Reliability, AFailedStoreWhoseBytesReachedTheFilesLeavesNoRecordBehind) {
  struct Case {
    const char* what;
    int failingWrite;  // counted from the failing store's first write: its block
  } cases[] = {{"the block", 1}, {"the journal record", 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    AutoreleasePool pool;
    TempDir dir;
    FaultFileSystem fs(LXFileSystem::standard());
    fs.setWritesReachTheFile(true);
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName_fileSystem(S((dir / "box").c_str()), &fs));
    ASSERT_NE(c, nullptr);
    Ref<LXManagedObject> kept = adopt(LXManagedObject::alloc()->init());
    kept->setObject_forKeyPath(S("kept"), S("v"));
    ASSERT_EQ(c->store_type(kept, S("T")), 1);
    fs.arm(FaultFileSystem::Kind::Write, k.failingWrite, true);
    Ref<LXManagedObject> lost = adopt(LXManagedObject::alloc()->init());
    lost->setObject_forKeyPath(S("lost"), S("v"));
    EXPECT_LT(c->store_type(lost, S("T")), 0);
    EXPECT_GT(fs.takeFired(), 0);
    fs.disarm();

    // A crash now: the files as they stand hold the kept record only.
    const std::string crash = dir / "crash";
    std::filesystem::create_directory(crash);
    for (const char* ext : {".ocd", ".oci", ".ocj"}) {
      std::filesystem::copy_file(dir / "box" + ext, crash + "/box" + ext);
    }
    Ref<LXContainer> crashed = adopt(LXContainer::alloc()->initWithName(S((crash + "/box").c_str())));
    ASSERT_NE(crashed, nullptr);
    EXPECT_EQ(crashed->allIds()->count(), 1u);

    // After a checkpoint, an index rebuilt from the data file alone finds
    // the kept record only.
    ASSERT_TRUE(c->checkpoint());
    const std::string scan = dir / "scan";
    std::filesystem::create_directory(scan);
    std::filesystem::copy_file(dir / "box.ocd", scan + "/box.ocd");
    Ref<LXContainer> scanned = adopt(LXContainer::alloc()->initWithName(S((scan + "/box").c_str())));
    ASSERT_NE(scanned, nullptr);
    EXPECT_TRUE(scanned->recovery().scanned);
    EXPECT_EQ(scanned->allIds()->count(), 1u);
  }
}

// ---- power cuts ---------------------------------------------------------------------------

TEST(Reliability, APowerCutAtAnyMomentLeavesTheOldOrTheNewState) {
  // How many changing operations the whole workload makes.
  int total;
  {
    AutoreleasePool pool;
    SimulatedDisk disk;
    Workload w;
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName_fileSystem(S("/sim/box"), &disk));
    ASSERT_NE(c, nullptr);
    w.run(c, [](bool ok) {
      EXPECT_TRUE(ok);
      return Effect::Applied;
    });
    total = disk.operations();
  }
  int cases = 0;
  for (int cut = 0; cut <= total; ++cut) {
    for (uint32_t seed = 0; seed < 12; ++seed) {
      AutoreleasePool pool;
      SimulatedDisk disk;
      disk.powerCutAfter(cut);
      const std::string where = "cut after " + std::to_string(cut) + ", seed " + std::to_string(seed);
      Workload w;
      Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName_fileSystem(S("/sim/box"), &disk));
      if (c) {
        bool outBefore = false;
        w.run(c, [&](bool ok) {
          const bool out = disk.powerIsOut();
          EXPECT_TRUE(ok || out) << where << ": a failure without a fault";
          Effect e = ok ? Effect::Applied : (outBefore ? Effect::NotApplied : Effect::InDoubt);
          outBefore = out;
          return e;
        });
      }
      c = nullptr;
      disk.crash(seed);
      // The power is back: the container opens, with every acknowledged
      // change and the one in progress either done or not.
      Ref<LXContainer> again = adopt(LXContainer::alloc()->initWithName_fileSystem(S("/sim/box"), &disk));
      ASSERT_NE(again, nullptr) << where;
      expectHolds(again, w.model, w.doubtId, w.doubtAfter, where);
      Ref<LXManagedObject> more = adopt(LXManagedObject::alloc()->init());
      more->setObject_forKeyPath(S("z"), S("v"));
      const int id = again->store(more);
      EXPECT_GT(id, 0) << where;
      EXPECT_TRUE(heldIn(again, id).has_value()) << where;
      ++cases;
    }
  }
  std::printf("power cuts: %d operations, %d cases\n", total, cases);
}

// ---- processes killed at random moments ------------------------------------------------------

// The child: stores, rewrites and removes records in a loop, reporting on
// `fd` each operation before it starts ("B") and once it returned ("A").
[[noreturn]] void churn(const std::string& name, int fd, uint32_t seed) {
  AutoreleasePool pool;
  std::mt19937 random(seed);
  // Through a layer over the real files (locks included): the child of a
  // fork stays out of the process-wide table of open containers.
  static FaultFileSystem files(LXFileSystem::standard());
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName_fileSystem(S(name.c_str()), &files));
  if (!c) _exit(2);
  auto say = [fd](const std::string& line) {
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
  };
  std::vector<int> ids;
  for (NSObject* o : *c->allIds()) ids.push_back(cast<NSString>(o)->intValue());
  for (uint64_t n = 0;; ++n) {
    AutoreleasePool inner;
    const std::string value = std::to_string(seed) + "-" + std::to_string(n) + std::string(random() % 300, 'x');
    const uint32_t dice = random() % 10;
    if (dice < 2 && !ids.empty()) {
      const size_t i = random() % ids.size();
      LXManagedObject* r = c->objectWithId(ids[i]);
      if (!r) _exit(4);
      say("B remove " + std::to_string(ids[i]) + "\n");
      if (!c->remove(r)) _exit(5);
      say("A remove " + std::to_string(ids[i]) + "\n");
      ids.erase(ids.begin() + static_cast<long>(i));
    } else if (dice < 5 && !ids.empty()) {
      const int id = ids[random() % ids.size()];
      LXManagedObject* r = c->objectWithId(id);
      if (!r) _exit(6);
      r->setObject_forKeyPath(S(value.c_str()), S("v"));
      say("B store " + std::to_string(id) + " " + value + "\n");
      if (c->store(r) != id) _exit(7);
      say("A store " + std::to_string(id) + " " + value + "\n");
    } else {
      LXManagedObject* r = LXManagedObject::managedObject();
      r->setObject_forKeyPath(S(value.c_str()), S("v"));
      const int next = c->maxId() + 1;
      say("B store " + std::to_string(next) + " " + value + "\n");
      const int id = c->store_type(r, S("T"));
      if (id != next) _exit(8);
      say("A store " + std::to_string(id) + " " + value + "\n");
      ids.push_back(id);
    }
  }
}

TEST(Reliability, KilledProcessesLeaveEveryAcknowledgedRecord) {
  TempDir dir;
  const std::string name = dir / "box";
  std::map<int, std::string> model;  // acknowledged: identifier -> value
  std::mt19937 random(2024);
  const int kRounds = 40;
  int acknowledged = 0;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      churn(name, fds[1], static_cast<uint32_t>(round));
    }
    close(fds[1]);
    usleep(2000 + random() % 60000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child stopped by itself: " << status;

    // Everything the child reported.
    std::string log;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) log.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    std::istringstream lines(log);
    std::string line, pending;
    while (std::getline(lines, line)) {
      if (lines.eof()) break;  // a line cut by the kill is no report
      std::istringstream words(line);
      std::string phase, op;
      int id;
      words >> phase >> op >> id;
      if (phase == "B") {
        pending = line;
        continue;
      }
      pending.clear();
      ++acknowledged;
      if (op == "remove") {
        model.erase(id);
      } else {
        std::string value;
        words >> value;
        model[id] = value;
      }
    }

    AutoreleasePool pool;
    Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(S(name.c_str())));
    ASSERT_NE(c, nullptr) << "round " << round;
    Model expected;
    for (const auto& [id, value] : model) expected[id] = Held{value, "T"};
    int doubtId = 0;
    std::optional<Held> doubtAfter;
    if (!pending.empty()) {
      std::istringstream words(pending);
      std::string phase, op, value;
      words >> phase >> op >> doubtId >> value;
      if (op == "store") doubtAfter = Held{value, "T"};
    }
    expectHolds(c, expected, doubtId, doubtAfter, "round " + std::to_string(round));
    // Take the operation in doubt as it turned out.
    if (doubtId) {
      std::optional<Held> now = heldIn(c, doubtId);
      if (now)
        model[doubtId] = now->value;
      else
        model.erase(doubtId);
    }
  }
  EXPECT_GT(acknowledged, kRounds);
  std::printf("killed %d times, %d acknowledged operations, %zu records at the end\n", kRounds, acknowledged,
              model.size());
}

}  // namespace
