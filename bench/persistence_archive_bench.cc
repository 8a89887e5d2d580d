// Archive throughput: writing and reading record-like dictionaries (20 text
// fields, the audit dates, a nested array of references), the shape of a
// table row, and the index of a container of 10,000 records, which every
// store writes whole.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "persistence/LXArchiveCache.h"
#include "persistence/LXManagedObject.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"

using namespace oak;

namespace {

NSString* S(const std::string& s) { return NSString::stringWithUTF8String(s.c_str()); }

// One table row: 20 text fields, the two audit dates, an array of five
// references, the creator and the record identifier.
NSMutableDictionary* makeRow(int n) {
  NSMutableDictionary* row = NSMutableDictionary::dictionaryWithCapacity(32);
  for (int f = 0; f < 20; ++f)
    row->setObject_forKey(S("value of field " + std::to_string(f) + " in row " + std::to_string(n)),
                          S("field" + std::to_string(f)));
  NSSystemTime t{2024, 3, 0, 14, 9, 30, 15, 0};
  for (const char* k : {"__created", "__modified"}) {
    Ref<NSDate> d = adopt(NSDate::alloc()->initWithSystemTime(t));
    row->setObject_forKey(d, S(k));
  }
  NSMutableArray* refs = NSMutableArray::array();
  for (int r = 0; r < 5; ++r) refs->addObject(S("2024031409301" + std::to_string(r) + "-" + std::to_string(n)));
  row->setObject_forKey(refs, S("groups"));
  row->setObject_forKey(S("Ada Lovelace/Research/Analytical Engines Ltd"), S("__creator"));
  row->setObject_forKey(S(std::to_string(n)), S("__recordId"));
  return row;
}

// The index of a container of `n` records of one type.
LXManagedObject* makeIndex(int n) {
  LXManagedObject* index = LXManagedObject::managedObject();
  index->setObject_forKeyPath(NSNumber::numberWithInt(n * 1100), S("meta.filesize"));
  index->setObject_forKeyPath(NSNumber::numberWithInt(n), S("meta.maxid"));
  NSMutableSet* ids = NSMutableSet::set();
  for (int i = 1; i <= n; ++i) {
    AutoreleasePool pool;
    NSString* id = S(std::to_string(i));
    index->setObject_forKeyPath(NSNumber::numberWithInt((i - 1) * 1100), S("objects.pos." + std::to_string(i)));
    index->setObject_forKeyPath(NSNumber::numberWithInt(1100), S("objects.length." + std::to_string(i)));
    ids->addObject(id);
  }
  index->setObject_forKeyPath(ids, S("types.NSMutableDictionary"));
  return index;
}

void encode(benchmark::State& state, NSObject* root) {
  uint64_t bytes = 0;
  for (auto _ : state) {
    AutoreleasePool pool;
    NSMutableData* d = NSArchiver::archivedDataWithRootObject(root);
    bytes += d->length();
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Reading alone: the decoded objects are released outside the timed part
// (when the reader and its pool go), since releasing them is the work of
// whoever drops the records, not of reading. decodeAndRelease times both.
void decode(benchmark::State& state, NSObject* root) {
  Ref<NSMutableData> d = retainRef(NSArchiver::archivedDataWithRootObject(root));
  uint64_t bytes = 0;
  for (auto _ : state) {
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    NSObject* o = NSUnarchiver::unarchiveObjectWithData(d);
    if (!o) state.SkipWithError("unreadable");
    bytes += d->length();
    benchmark::DoNotOptimize(o);
    state.PauseTiming();
    pool->release();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void decodeAndRelease(benchmark::State& state, NSObject* root) {
  Ref<NSMutableData> d = retainRef(NSArchiver::archivedDataWithRootObject(root));
  uint64_t bytes = 0;
  for (auto _ : state) {
    AutoreleasePool pool;
    NSObject* o = NSUnarchiver::unarchiveObjectWithData(d);
    if (!o) state.SkipWithError("unreadable");
    bytes += d->length();
    benchmark::DoNotOptimize(o);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_EncodeRows(benchmark::State& state) {
  AutoreleasePool pool;
  NSMutableArray* rows = NSMutableArray::array();
  for (int i = 0; i < 100; ++i) rows->addObject(makeRow(i));
  encode(state, rows);
}
BENCHMARK(BM_EncodeRows)->Unit(benchmark::kMicrosecond);

void BM_DecodeRows(benchmark::State& state) {
  AutoreleasePool pool;
  NSMutableArray* rows = NSMutableArray::array();
  for (int i = 0; i < 100; ++i) rows->addObject(makeRow(i));
  decode(state, rows);
}
BENCHMARK(BM_DecodeRows)->Unit(benchmark::kMicrosecond);

void BM_DecodeAndReleaseRows(benchmark::State& state) {
  AutoreleasePool pool;
  NSMutableArray* rows = NSMutableArray::array();
  for (int i = 0; i < 100; ++i) rows->addObject(makeRow(i));
  decodeAndRelease(state, rows);
}
BENCHMARK(BM_DecodeAndReleaseRows)->Unit(benchmark::kMicrosecond);

void BM_EncodeIndex(benchmark::State& state) {
  AutoreleasePool pool;
  encode(state, makeIndex(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_EncodeIndex)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DecodeIndex(benchmark::State& state) {
  AutoreleasePool pool;
  decode(state, makeIndex(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_DecodeIndex)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// What a store costs the index writer: one entry of the index changed, the
// whole index written again, with the bytes of unchanged buckets kept.
void BM_RewriteIndexWithCache(benchmark::State& state) {
  AutoreleasePool pool;
  const int n = static_cast<int>(state.range(0));
  LXManagedObject* index = makeIndex(n);
  auto* pos = cast<NSDictionary>(index->objectForKeyPath(S("objects.pos")));
  LXArchiveCache cache;
  cache.setTrustsTouches(true);
  std::string bytes;
  cache.encode(index, &bytes);
  int i = 0;
  for (auto _ : state) {
    AutoreleasePool inner;
    NSString* key = S(std::to_string(1 + i++ % n));
    pos->insertValue_forKey(NSNumber::numberWithInt(i), key);
    cache.touched(pos, key);
    cache.encode(index, &bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_RewriteIndexWithCache)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
