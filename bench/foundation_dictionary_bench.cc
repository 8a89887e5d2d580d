// Lookups and stores by string key in a large dictionary: the workspace's
// indexes and the record matrices find records by their identity text in
// dictionaries made with init (1024 buckets) that hold many entries. Every
// measured dictionary holds 100,000 keys, so a bucket holds about 100 pairs.
// A standard hash map over the same texts is measured in the same run as
// the reference.
//
// Each benchmark repeats 9 times and reports mean, median and spread; the
// figure that matters is the median time per operation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

using namespace oak;

namespace {

constexpr int kKeys = 100000;

// Identity texts shaped like record ids.
std::vector<std::string> keyTexts() {
  std::vector<std::string> keys;
  keys.reserve(kKeys);
  char buf[64];
  for (int i = 0; i < kKeys; ++i) {
    std::snprintf(buf, sizeof buf, "rec-%08d-%d", i * 7919 % 100000007, i % 13);
    keys.emplace_back(buf);
  }
  return keys;
}

// The dictionary with every key, and separate string objects with the same
// texts in a shuffled order to look them up with (so that isEqual: compares
// text, as it does for keys that arrive from elsewhere).
struct Fixture {
  NSAutoreleasePool* pool;
  NSMutableDictionary* dict;
  std::vector<Ref<NSString>> probes;
  std::vector<Ref<NSNumber>> values;
  std::vector<std::string> texts;
  uint32_t longestBucket = 0;

  Fixture() {
    pool = NSAutoreleasePool::alloc()->init();
    texts = keyTexts();
    dict = NSMutableDictionary::alloc()->init();
    for (int i = 0; i < kKeys; ++i) {
      Ref<NSString> k = adopt(NSString::alloc()->initWithUTF8String(texts[i].c_str()));
      Ref<NSNumber> v = adopt(NSNumber::alloc()->initWithInt(i));
      dict->setObject_forKey(v, k);
      values.push_back(v);
    }
    std::vector<int> order(kKeys);
    for (int i = 0; i < kKeys; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
    for (int i : order) probes.push_back(adopt(NSString::alloc()->initWithUTF8String(texts[i].c_str())));
    std::vector<uint32_t> perBucket(dict->bucketCount());
    for (const std::string& t : texts) {
      uint32_t h = 17;
      for (char c : t) h = h * 37u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
      ++perBucket[h % dict->bucketCount()];
    }
    longestBucket = *std::max_element(perBucket.begin(), perBucket.end());
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

void BM_ObjectForKey(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.dict->objectForKey(f.probes[i]));
    if (++i == f.probes.size()) i = 0;
  }
  state.counters["buckets"] = f.dict->bucketCount();
  state.counters["longest_bucket"] = f.longestBucket;
}
BENCHMARK(BM_ObjectForKey)->Repetitions(9)->ReportAggregatesOnly(true);

// Looking up a text that is not there walks its whole bucket.
void BM_ObjectForKey_Absent(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<Ref<NSString>> absent;
  for (int i = 0; i < 4096; ++i)
    absent.push_back(adopt(NSString::alloc()->initWithUTF8String(("none-" + std::to_string(i)).c_str())));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.dict->objectForKey(absent[i]));
    if (++i == absent.size()) i = 0;
  }
}
BENCHMARK(BM_ObjectForKey_Absent)->Repetitions(9)->ReportAggregatesOnly(true);

// Storing under a key that is present: the value beside it is replaced.
void BM_SetObjectForKey_Replace(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    f.dict->setObject_forKey(f.values[(i * 31) % f.values.size()], f.probes[i]);
    if (++i == f.probes.size()) i = 0;
  }
}
BENCHMARK(BM_SetObjectForKey_Replace)->Repetitions(9)->ReportAggregatesOnly(true);

// Storing under a new key (the key is copied, the bucket grows) and removing
// it again, so that the dictionary keeps 100,000 keys. Time per pair of
// operations.
void BM_SetObjectForKey_NewKeyThenRemove(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<Ref<NSMutableString>> fresh;
  for (int i = 0; i < 4096; ++i)
    fresh.push_back(adopt(NSMutableString::alloc()->initWithCString(("new-" + std::to_string(i)).c_str())));
  size_t i = 0;
  for (auto _ : state) {
    f.dict->setObject_forKey(f.values[i], fresh[i]);
    f.dict->removeObjectForKey(fresh[i]);
    if (++i == fresh.size()) i = 0;
  }
  if (f.dict->count() != kKeys) state.SkipWithError("the dictionary lost or kept keys");
}
BENCHMARK(BM_SetObjectForKey_NewKeyThenRemove)->Repetitions(9)->ReportAggregatesOnly(true);

// Reference: a standard hash map from the same texts, looked up with the
// same shuffled texts.
void BM_Reference_UnorderedMapFind(benchmark::State& state) {
  Fixture& f = fixture();
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < kKeys; ++i) map.emplace(f.texts[i], i);
  std::vector<std::string> probes;
  for (const Ref<NSString>& p : f.probes) probes.emplace_back(p->view());
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(probes[i]));
    if (++i == probes.size()) i = 0;
  }
}
BENCHMARK(BM_Reference_UnorderedMapFind)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
