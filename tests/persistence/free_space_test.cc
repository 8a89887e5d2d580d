// The free-space index against a plain linear first fit over the same
// extents and held stretches: every search must choose the same offset, so
// the blocks a container writes land where they always did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "persistence/LXFreeSpace.h"

namespace oak {
namespace {

// First fit by a sweep over every used and held stretch in offset order.
struct LinearFit {
  // A freed stretch that may not be reused until the change numbered `seq` is durable.
  struct Held {
    int64_t offset, length;
    uint64_t seq;
  };
  std::vector<std::pair<int64_t, int64_t>> used;
  std::vector<Held> held;

  // Sweeps a cursor over the stretches and returns where the first large enough gap begins. With
  // 0-100, 150-160, 200-300 and 400-405 in use, a length of 50 gives 100, while 51 passes over the
  // gaps of 50 and 40 and gives 300.
  int64_t fit(int64_t length, uint64_t durable) {
    // The release is lasting: a later call with a lower `durable` does not bring the stretch back.
    std::erase_if(held, [durable](const Held& h) { return h.seq <= durable; });
    std::vector<std::pair<int64_t, int64_t>> all = used;
    for (const Held& h : held) all.emplace_back(h.offset, h.length);
    std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.first < b.first; });
    int64_t cursor = 0;
    for (const auto& [o, l] : all) {
      // The first test demands a real gap, so even a length of 0 is not placed between two
      // touching stretches.
      if (o > cursor && o - cursor >= length) return cursor;
      // The maximum keeps a stretch lying inside another from pulling the cursor back: after 0-50,
      // the extent 20-30 leaves it at 50.
      cursor = std::max(cursor, o + l);
    }
    // No gap was large enough, so the block goes after everything in use or held, or at 0 when
    // there is nothing.
    return cursor;
  }
  // Takes out one extent, and only if both offset and length match. Otherwise nothing changes.
  void remove(int64_t o, int64_t l) {
    auto it = std::find(used.begin(), used.end(), std::make_pair(o, l));
    if (it != used.end()) used.erase(it);
  }
};

enum class Op { Add, Remove, Hold, Fit, ReleaseHeld, Assign };
// For Fit, `a` is the length wanted and `seq` the last durable change, with `b` unused. For the
// others that take a stretch, `a` is its offset and `b` its length. Assign and ReleaseHeld read
// none of them.
struct Step {
  Op op;
  int64_t a = 0, b = 0;
  uint64_t seq = 0;
};

// Applies every step to both the index and the linear model. Their inner states are never
// compared, so a difference shows only through the Fit steps that follow it.
TEST(FreeSpace, ChoosesTheOffsetsOfALinearFirstFit) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the merging case, removing 20-30 joins its neighbours into a gap from 10 to 40. A length of
  // 30 then goes to 10, but 31 goes to the end at 70.
  const std::vector<Case> cases = {
      {"gaps in order, the first that holds wins",
       {{Op::Add, 0, 100}, {Op::Add, 150, 10}, {Op::Add, 200, 100}, {Op::Add, 400, 5},
        {Op::Fit, 50}, {Op::Fit, 51}, {Op::Fit, 95}, {Op::Fit, 96}, {Op::Fit, 1}, {Op::Fit, 0}}},
      {"a removed extent merges with the gaps on both sides and with the tail",
       {{Op::Add, 0, 10}, {Op::Add, 20, 10}, {Op::Add, 40, 10}, {Op::Add, 60, 10},
        {Op::Remove, 20, 10}, {Op::Fit, 30}, {Op::Fit, 31}, {Op::Remove, 60, 10}, {Op::Fit, 31},
        {Op::Remove, 40, 10}, {Op::Fit, 31}, {Op::Remove, 0, 10}, {Op::Fit, 1000}}},
      {"held space is not reused before its change is durable",
       {{Op::Add, 0, 10}, {Op::Add, 10, 10}, {Op::Add, 20, 10}, {Op::Remove, 10, 10}, {Op::Hold, 10, 10, 5},
        {Op::Fit, 10, 0, 4}, {Op::Fit, 10, 0, 5}, {Op::Add, 10, 10}, {Op::Fit, 5, 0, 5}}},
      {"a held stretch splits a gap and only the part before it fits",
       {{Op::Add, 0, 10}, {Op::Add, 100, 10}, {Op::Add, 40, 10}, {Op::Remove, 40, 10}, {Op::Hold, 40, 10, 2},
        {Op::Fit, 30, 0, 1}, {Op::Fit, 31, 0, 1}, {Op::Fit, 50, 0, 1}, {Op::Fit, 50, 0, 2}}},
      {"held stretches past the last extent move the end",
       {{Op::Add, 0, 10}, {Op::Add, 10, 10}, {Op::Remove, 10, 10}, {Op::Hold, 10, 10, 3}, {Op::Fit, 5, 0, 1},
        {Op::ReleaseHeld}, {Op::Fit, 5, 0, 1}}},
      {"removing what is not there changes nothing",
       {{Op::Add, 0, 10}, {Op::Add, 30, 10}, {Op::Remove, 0, 11}, {Op::Remove, 5, 10}, {Op::Fit, 20}, {Op::Fit, 21}}},
      {"damaged: overlapping extents and one inside another",
       {{Op::Add, 0, 50}, {Op::Add, 20, 10}, {Op::Add, 40, 30}, {Op::Add, 90, 10}, {Op::Fit, 20}, {Op::Fit, 21},
        {Op::Remove, 20, 10}, {Op::Fit, 20}, {Op::Remove, 0, 50}, {Op::Fit, 40}, {Op::Fit, 20},
        {Op::Remove, 40, 30}, {Op::Fit, 20}, {Op::Add, 95, 10}, {Op::Fit, 200}}},
      {"damaged: empty and equal-offset extents split and share gaps",
       {{Op::Add, 0, 10}, {Op::Add, 50, 0}, {Op::Add, 100, 10}, {Op::Fit, 45}, {Op::Fit, 50}, {Op::Fit, 41},
        {Op::Add, 100, 20}, {Op::Fit, 200}, {Op::Remove, 50, 0}, {Op::Fit, 60}, {Op::Fit, 90}}},
      {"damaged: a held stretch over a live extent",
       {{Op::Add, 0, 10}, {Op::Add, 20, 10}, {Op::Hold, 5, 20, 1}, {Op::Fit, 1, 0, 0}, {Op::Fit, 1, 0, 1},
        {Op::Fit, 10, 0, 1}}},
      {"an index taken whole, unsorted, then changed",
       {{Op::Assign, 0, 0}, {Op::Fit, 10}, {Op::Fit, 30}, {Op::Remove, 60, 20}, {Op::Fit, 30}, {Op::Fit, 60},
        {Op::Add, 200, 5}, {Op::Fit, 100}}},
  };
  // Deliberately out of offset order. Sorted, the gaps are 10-30, 40-60 and 80-120, so a length of
  // 10 goes to 10 and 30 goes to 80.
  const std::vector<LXFreeSpace::Extent> index = {{60, 20, 3}, {0, 10, 1}, {120, 30, 4}, {30, 10, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LXFreeSpace space;
    LinearFit linear;
    int n = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(n++));
      switch (s.op) {
        case Op::Add:
          space.add(s.a, s.b, 1);
          linear.used.emplace_back(s.a, s.b);
          break;
        case Op::Remove:
          space.remove(s.a, s.b);
          linear.remove(s.a, s.b);
          break;
        case Op::Hold:
          // Holding does not remove the extent, so a case that frees a block needs a Remove step
          // as well.
          space.hold(s.a, s.b, s.seq);
          linear.held.push_back({s.a, s.b, s.seq});
          break;
        case Op::Fit:
          EXPECT_EQ(space.firstFit(s.a, s.seq), linear.fit(s.a, s.seq)) << "length " << s.a;
          break;
        case Op::ReleaseHeld:
          space.releaseHeld();
          linear.held.clear();
          break;
        case Op::Assign:
          space.assign(index);
          // Assigning replaces the extents in use, while the model's held stretches are left
          // alone.
          linear.used.clear();
          for (const auto& e : index) linear.used.emplace_back(e.offset, e.length);
          break;
      }
    }
  }
}

// The fixed seed gives the same sequence on every run, so a failing step number can be reproduced.
TEST(FreeSpace, AContainersLifeOfStoresReplacementsAndRemovalsLandsWhereLinearFirstFitDoes) {
  // Records of varied sizes stored, replaced and removed as a container
  // does: every block goes where first fit says, the old block held until
  // its change is durable, durability lagging a few changes behind.
  std::mt19937 random(24);
  LXFreeSpace space;
  LinearFit linear;
  std::vector<std::pair<int64_t, int64_t>> live;  // offset, length by record
  uint64_t seq = 0;
  // The block's space held until the change `seq` is durable.
  auto freeBlock = [&](std::pair<int64_t, int64_t> block) {
    space.remove(block.first, block.second);
    space.hold(block.first, block.second, seq);
    linear.remove(block.first, block.second);
    linear.held.push_back({block.first, block.second, seq});
  };
  for (int step = 0; step < 4000; ++step) {
    ++seq;
    // Lags one to three changes behind: at `seq` 10 it is 7, 8 or 9. The guard keeps the unsigned
    // subtraction from wrapping in the first steps. It can also go down from one step to the next.
    const uint64_t durable = seq > 3 ? seq - 1 - random() % 3 : 0;
    // 0 to 2 removes a record, 3 to 6 replaces one and 7 to 9 stores a new one. With no live
    // records, every choice stores.
    const unsigned choice = random() % 10;
    if (choice < 3 && !live.empty()) {
      const size_t r = random() % live.size();
      freeBlock(live[r]);
      live.erase(live.begin() + static_cast<long>(r));
      continue;
    }
    const int64_t length = 20 + static_cast<int64_t>(random() % 300);
    // The search runs before the old block is freed, so a replacement cannot land on the space it
    // is giving up.
    const int64_t at = space.firstFit(length, durable);
    // Stops the test at the first difference, since later steps build on this offset.
    ASSERT_EQ(at, linear.fit(length, durable)) << "step " << step;
    if (choice < 7 && !live.empty()) {  // a replacement frees the old block
      const size_t r = random() % live.size();
      freeBlock(live[r]);
      live[r] = {at, length};
    } else {
      live.emplace_back(at, length);
    }
    space.add(at, length, step);
    linear.used.emplace_back(at, length);
    // Frees everything still held, whatever is durable, so the following searches also run with
    // the held list emptied at once.
    if (step % 1000 == 999) {
      space.releaseHeld();
      linear.held.clear();
    }
  }
}

}  // namespace
}  // namespace oak
