// One local save of a record in a workspace of 10 other users: the record is
// stored and one delta per other user is queued in "_deltas_". Reference:
// the durable-write floor of the same work, eleven small files written and
// flushed to disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "workspace/OxSheet.h"
#include "sync/LXDelta.h"
#include "sync/LXDeltaRepository.h"
#include "sync/LXTransceiver.h"
#include "workspace/OxMatrix.h"
#include "workspace_fixture.h"

namespace oak::bench {
namespace {

void elevenFlushedWrites() {
  const std::string block(600, 'x');
  for (int i = 0; i < kOtherUsers + 1; ++i) {
    const std::string name = cat("flush-", i);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) continue;
    (void)!::write(fd, block.data(), block.size());
    ::fsync(fd);
    ::close(fd);
  }
}

void BM_SaveOneRecordWithTenOtherUsers(benchmark::State& state) {
  grantStaffTheOrders();  // the other users read the orders
  Ref<OxWorkspace> w = adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, userInfo()));
  w->setUpPool();
  OxMatrix* m = w->sheetNamed("orders"_ns)->matrix();
  LXDeltaRepository* queue = LXTransceiver::defaultTransceiver()->deltaRepository();
  long n = 0;
  double total = 0;
  for (auto _ : state) {
    AutoreleasePool pool;
    total += millisecondsOf(
        [&] {
          m->beginTransaction();
          m->setValue_inRow_column(str(std::to_string(++n)), 5, "f3"_ns);
          m->commitTransaction();
        },
        1);
    state.PauseTiming();
    if (queue->count() != static_cast<uint32_t>(kOtherUsers)) {
      std::fprintf(stderr, "%u deltas queued\n", queue->count());
      state.SkipWithError("expected one delta per other user");
      break;
    }
    while (LXDelta* d = queue->firstDelta()) queue->removeDelta(d);  // as the relay would take them
    state.ResumeTiming();
  }
  state.counters["ratio_to_eleven_flushed_writes"] =
      total / static_cast<double>(state.iterations()) / millisecondsOf(elevenFlushedWrites, 20);
  state.counters["other_users"] = kOtherUsers;
  state.counters["limit_ms"] = 100;
}
BENCHMARK(BM_SaveOneRecordWithTenOtherUsers)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_ReferenceElevenFlushedWrites(benchmark::State& state) {
  for (auto _ : state) elevenFlushedWrites();
}
BENCHMARK(BM_ReferenceElevenFlushedWrites)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace oak::bench

int main(int argc, char** argv) { return oak::bench::runBenchmarks(argc, argv); }
