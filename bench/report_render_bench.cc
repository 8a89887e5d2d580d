// Printing one record as a PDF (what a user waits for after "Open as PDF")
// against the bare PDF library doing the same drawing: the same eight
// embedded fonts, the same texts, one TextOut per line, saved to a file.
// The report library adds the per-character glyph checks, the measuring and
// wrapping, and the page breaks.
//
// Two layouts: a typical record (16 labels and values, short texts), and a
// long value of 3,000 words that wraps across several pages (the reference
// draws the same lines, broken beforehand, at fixed positions).
//
// The fonts are the stand-ins the demo uses, copied into a fresh directory
// under $TMPDIR (or /tmp). After the runs the program prints the ratios
// report / bare.
#include <benchmark/benchmark.h>
#include <hpdf.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "report/OxReport.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace oak;

// The run's working directory with the report fonts, removed at its end.
const std::filesystem::path& workDir() {
  static const oak::testing::ScratchDir dir("oak-report-bench");
  static const bool fonts = [] {
    AutoreleasePool pool;
    return OxReport::installSubstituteFonts(NSString::stringWithUTF8String("fonts"));
  }();
  (void)fonts;
  return dir.path();
}

struct Case {
  std::vector<OxLayoutElement> elements;
  std::map<std::string, std::string> values;
  // The reference's lines: text, x, y, page (from 0), font index.
  struct Line {
    std::string text;
    float x, y;
    int page, font;
  };
  std::vector<Line> lines;
  int pages = 1;
};

Case typicalRecord() {
  Case c;
  const char* families[4] = {"Arial", "Times New Roman", "Tahoma", "Verdana"};
  for (int i = 0; i < 8; ++i) {
    const std::string number = std::to_string(i);
    const std::string field = std::string("field").append(number);
    c.elements.push_back({false, std::string("Label ").append(number), 20, 20 + 40 * i, 180, 20, 10, families[i % 4]});
    c.elements.push_back({true, field, 220, 20 + 40 * i, 400, 20, 10, families[i % 4]});
    c.values[field] = std::string("value of ").append(field).append(" for this record");
  }
  const float s = 595.276f / 800, h = 841.89f;
  for (const OxLayoutElement& e : c.elements) {
    const int family = static_cast<int>(&e - c.elements.data()) / 2 % 4;
    c.lines.push_back({e.isField ? c.values[e.text] : e.text, *e.posx * s, h - 10 - *e.posy * s, 0,
                       2 * family + (e.isField ? 1 : 0)});
  }
  return c;
}

Case longValue() {
  Case c;
  c.elements.push_back({true, "body", 40, 40, 700, 100, 10, "Times New Roman"});
  std::string text;
  for (int i = 0; i < 3000; ++i) text.append("word").append(std::to_string(i)).append(" ");
  c.values["body"] = text;
  // The same text in lines of 12 words, 12 points apart, 65 lines a page.
  const float s = 595.276f / 800, h = 841.89f;
  for (int line = 0; line * 12 < 3000; ++line) {
    std::string words;
    for (int k = line * 12; k < std::min(3000, line * 12 + 12); ++k)
      words.append("word").append(std::to_string(k)).append(" ");
    const int page = line / 65;
    c.lines.push_back({words, 40 * s, h - 10 - 40 * s - 12.0f * static_cast<float>(line % 65), page, 3});
    c.pages = page + 1;
  }
  return c;
}

const Case& caseOf(int which) {
  static const Case typical = typicalRecord();
  static const Case longer = longValue();
  return which == 0 ? typical : longer;
}

void BM_Report(benchmark::State& state) {
  workDir();
  const Case& c = caseOf(static_cast<int>(state.range(0)));
  const OxReportValues values = [&c](const std::string& f) {
    auto it = c.values.find(f);
    return it == c.values.end() ? std::string() : it->second;
  };
  for (auto _ : state) {
    const OxReportResult r = OxReport::write(c.elements, values, "report.pdf");
    if (!r.written) state.SkipWithError("report not written");
  }
}

void HPDF_STDCALL ignoreErrors(HPDF_STATUS, HPDF_STATUS, void*) {}

void BM_Bare(benchmark::State& state) {
  workDir();
  const Case& c = caseOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    HPDF_Doc pdf = HPDF_New(ignoreErrors, nullptr);
    HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    std::vector<HPDF_Page> pages;
    for (int p = 0; p < c.pages; ++p) pages.push_back(HPDF_AddPage(pdf));
    HPDF_Font fonts[8];
    for (int i = 0; i < 8; ++i)
      fonts[i] = HPDF_GetFont(pdf, HPDF_LoadTTFontFromFile(pdf, OxReport::kFontFiles[i], HPDF_TRUE), "CP1250");
    for (const Case::Line& l : c.lines) {
      HPDF_Page page = pages[static_cast<size_t>(l.page)];
      HPDF_Page_SetFontAndSize(page, fonts[l.font], 10);
      HPDF_Page_BeginText(page);
      HPDF_Page_TextOut(page, l.x, l.y, l.text.c_str());
      HPDF_Page_EndText(page);
    }
    HPDF_SaveToFile(pdf, "bare.pdf");
    HPDF_Free(pdf);
  }
}

BENCHMARK(BM_Report)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nreport library / bare PDF library (same run, same fonts):\n");
  const char* names[2] = {"typical record", "3,000-word value"};
  for (int which = 0; which < 2; ++which) {
    const std::string suffix = std::string("/").append(std::to_string(which)).append("/real_time");
    auto r = reporter.times.find(std::string("BM_Report").append(suffix));
    auto b = reporter.times.find(std::string("BM_Bare").append(suffix));
    if (r == reporter.times.end() || b == reporter.times.end()) continue;
    std::printf("  %-17s %8.2f ms vs %8.2f ms  ratio %.2f\n", names[which], r->second, b->second,
                r->second / b->second);
  }
  benchmark::Shutdown();
  return 0;
}
