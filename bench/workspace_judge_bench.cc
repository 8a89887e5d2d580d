// Judging again after a late change of rights: Bob's 10,000 incoming field
// changes (one field each, to 1,000 orders of 20 fields, ten per order) are
// applied; then Cy's change of Bob's groups arrives, stamped before all of
// them, which takes away the right they were made with. Every one of them
// is judged again by the rights as of its time and undone (to the value
// the history holds before it), entered and listed as refused. A second
// late change, stamped after the first and before Bob's, gives the right
// back: each is
// judged again and taken once more. Reference, in the same run: applying
// the same 10,000 changes the first time through the workspace's delta
// handling. Figures: judge_again_ms (limit 1,000), ratio_to_first_apply;
// grant_again_ms beside them.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "oak/build_settings.h"
#include "sync/LXDelta.h"
#include "sync/LXPool.h"
#include "sync/LXUser.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxSheet.h"
#include "workspace_fixture.h"

namespace oak::bench {
namespace {

constexpr int kRecords = 1000;
constexpr int kChanges = 10000;

// The orders and the users kept by Clerks, Bob a Clerk; Cy, who changes
// the users.
void prepareJudgeDirectory(const std::string& dir) {
  AutoreleasePool pool;
  prepareClerksDirectory(dir, plainOrders(kRecords));
  // The Clerks change the users too.
  std::string config = configuration();
  config.replace(config.find("(filter status"), 0, "(restrict update (Clerks)) ");
  const std::string users = "(field groups as string)";
  config.replace(config.find(users) + users.size(), 0, " (restrict update (Clerks))");
  std::ofstream(dir + "/conf/cro.oak") << config;
  writeContainer(dir + "/data/user",
                 {row({{"__recordId", "42"}, {"firstName", "Ann"}, {"lastName", "Lee"}, {"orgUnit", "Ops"},
                       {"company", "Acme"}, {"groups", "g-clerks"}}),
                  row({{"__recordId", "7"}, {"firstName", "Bob"}, {"lastName", "Ray"}, {"orgUnit", "Ops"},
                       {"company", "Acme"}, {"groups", "g-clerks"}}),
                  row({{"__recordId", "8"}, {"firstName", "Cy"}, {"lastName", "Roe"}, {"orgUnit", "Ops"},
                       {"company", "Acme"}, {"groups", "g-clerks"}})});
}

// Cy sets Bob's groups, stamped `secondsBefore` before Bob's first change.
LXDelta* bobsGroupsFromCy(const char* groups, int secondsBefore) {
  NSMutableDictionary* object = NSMutableDictionary::dictionary();
  object->setObject_forKey("7"_ns, "__recordId"_ns);
  object->setObject_forKey(str(groups), "groups"_ns);
  object->setObject_forKey(NSDate::dateWithString("2026-03-01 10:00:00 +0100"_ns)->addTimeInterval(-secondsBefore),
                           "__modified"_ns);
  NSMutableDictionary* contents = NSMutableDictionary::dictionary();
  contents->setObject_forKey("set"_ns, "action"_ns);
  contents->setObject_forKey("user"_ns, "sheet"_ns);
  contents->setObject_forKey(NSArray::arrayWithObjects("groups"_ns, nullptr), "fields"_ns);
  contents->setObject_forKey(object, "object"_ns);
  return LXDelta::deltaWithPool_sender_contents(LXPool::poolWithName(str(OAK_SCRAMBLE_KEY)),
                                                LXUser::userWithString("Cy Roe/Ops/Acme-8"_ns), contents);
}

std::string f3Of(OxMatrix* orders, const char* id) {
  NSDictionary* r = orders->objectWithRecordId(str(id));
  auto* value = r ? cast<NSString>(r->objectForKey("f3"_ns)) : nullptr;
  return value ? std::string(value->view()) : std::string();
}

void BM_JudgeAgainTenThousandChangesAfterALateRightsChange(benchmark::State& state) {
  double firstMs = 0, againMs = 0, grantMs = 0;
  int run = 0;
  for (auto _ : state) {
    AutoreleasePool pool;
    const std::string dir = workingDirectory() + "/judge-" + std::to_string(run);
    prepareJudgeDirectory(dir);
    if (chdir(dir.c_str()) != 0) std::abort();
    Ref<OxWorkspace> w = adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, userInfo()));
    std::vector<Ref<LXDelta>> deltas = oneFieldChanges(kChanges, kRecords, "f3"_ns);
    firstMs += millisecondsOf(
        [&] {
          for (const Ref<LXDelta>& d : deltas) {
            AutoreleasePool inner;
            w->processDeltaOnMainThread(d);
          }
        },
        1);
    OxMatrix* orders = w->sheetNamed("orders"_ns)->matrix();
    if (w->refusedList()->count() != 0) state.SkipWithError("a change was refused on arrival");
    againMs += millisecondsOf([&] { w->processDeltaOnMainThread(bobsGroupsFromCy("", 2)); }, 1);
    if (w->refusedList()->count() != static_cast<uint32_t>(kChanges))
      state.SkipWithError("not every change was refused on judging again");
    if (f3Of(orders, "o5") != "value 5-3")
      state.SkipWithError("a refused change was not undone");
    grantMs += millisecondsOf([&] { w->processDeltaOnMainThread(bobsGroupsFromCy("g-clerks", 1)); }, 1);
    if (w->refusedList()->count() != 0) state.SkipWithError("a change allowed again is still listed");
    if (f3Of(orders, "o5") != cat("changed ", kChanges - kRecords + 5))
      state.SkipWithError("a change allowed again was not taken");
    ++run;
  }
  state.counters["first_apply_ms"] = firstMs / run;
  state.counters["judge_again_ms"] = againMs / run;
  state.counters["ratio_to_first_apply"] = againMs / firstMs;
  state.counters["grant_again_ms"] = grantMs / run;
  state.counters["limit_ms"] = 1000;
}
BENCHMARK(BM_JudgeAgainTenThousandChangesAfterALateRightsChange)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) { return oak::bench::runBenchmarks(argc, argv); }
