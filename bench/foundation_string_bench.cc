// Building the UTF-16 form of a string and asking its length: what every
// character-indexed operation (length, characterAtIndex:, substrings,
// splitting, the scanner) pays once per text. Measured on 1 MiB of ASCII,
// of two-byte letters and of euro signs and emoji, with a plain byte copy
// of the same size as the reference from the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSString.h"

using namespace oak;

namespace {

constexpr size_t kSize = 1 << 20;

std::string asciiText() {
  std::string s;
  s.reserve(kSize);
  const char* words = "(sheet Address (field name) (field street) (field city))\r\n";
  while (s.size() < kSize) s += words;
  s.resize(kSize);
  return s;
}

// Half ASCII, half two-byte letters (German umlauts), 1 MiB of bytes.
std::string mixedText() {
  std::string s;
  s.reserve(kSize);
  while (s.size() + 3 <= kSize) s += "a\xC3\xBC";
  s.resize(kSize, 'x');
  return s;
}

// Words with euro signs and emoji (three- and four-byte characters), 1 MiB.
std::string wideText() {
  std::string s;
  s.reserve(kSize);
  const char* words = "Preis 5 \xE2\x82\xAC \xF0\x9F\x98\x80 gr\xC3\xBC\xC3\x9F"
                      "e\r\n";
  while (s.size() < kSize) s += words;
  s.resize(kSize - kSize % std::strlen(words));
  return s;
}

// The text is changed by appending nothing: the cached form is dropped and
// the next length builds it again, without copying the text.
void runUTF16AndLength(benchmark::State& state, const std::string& text) {
  AutoreleasePool pool;
  Ref<NSMutableString> s = adopt(NSMutableString::alloc()->initWithCString(text.c_str()));
  for (auto _ : state) {
    s->appendBytes("", 0);
    benchmark::DoNotOptimize(s->length());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_UTF16FormAndLength_ASCII(benchmark::State& state) { runUTF16AndLength(state, asciiText()); }
BENCHMARK(BM_UTF16FormAndLength_ASCII)->Unit(benchmark::kMicrosecond);

void BM_UTF16FormAndLength_TwoByteLetters(benchmark::State& state) { runUTF16AndLength(state, mixedText()); }
BENCHMARK(BM_UTF16FormAndLength_TwoByteLetters)->Unit(benchmark::kMicrosecond);

void BM_UTF16FormAndLength_EuroAndEmoji(benchmark::State& state) { runUTF16AndLength(state, wideText()); }
BENCHMARK(BM_UTF16FormAndLength_EuroAndEmoji)->Unit(benchmark::kMicrosecond);

// A new string from the bytes, then its length: creation included.
void BM_NewStringAndLength_ASCII(benchmark::State& state) {
  const std::string text = asciiText();
  for (auto _ : state) {
    Ref<NSString> s = adopt(NSString::alloc()->initWithUTF8String(text.c_str()));
    benchmark::DoNotOptimize(s->length());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NewStringAndLength_ASCII)->Unit(benchmark::kMicrosecond);

// Reference: widening the same bytes to 16 bits in a plain loop, into a
// buffer that is already allocated.
void BM_Reference_WidenLoop(benchmark::State& state) {
  const std::string text = asciiText();
  std::vector<uint16_t> out(text.size() + 1);
  for (auto _ : state) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size(); ++i) out[i] = p[i];
    out[text.size()] = 0;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Reference_WidenLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
