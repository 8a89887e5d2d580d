// Reading a PDF back the way a user's tools do: poppler's pdftotext, with
// the position of every word (-bbox), and the report's working directory
// for a test (the report fonts under "fonts/").
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "report/OxReport.h"
#include "tests/support/temp_dir.h"

namespace oak::testing {

// One word pdftotext found: its page (from 0), its box in points with the
// origin at the page's top left, and its text (UTF-8).
struct PdfWord {
  int page = 0;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::string text;
};

struct PdfText {
  std::vector<PdfWord> words;
  int pages = 0;
  double width = 0, height = 0;
  std::string diagnostics;  // what pdftotext complained of

  // The words of one page joined by blanks, in pdftotext's reading order.
  std::string textOfPage(int page) const {
    std::string out;
    for (const PdfWord& w : words)
      if (w.page == page) out += (out.empty() ? "" : " ") + w.text;
    return out;
  }
  const PdfWord* find(const std::string& text) const {
    for (const PdfWord& w : words)
      if (w.text == text) return &w;
    return nullptr;
  }
};

inline std::string unescapeXml(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
      s.replace(at, std::strlen(from), to);
  return s;
}

// Runs `pdftotext -bbox` on `path`.
inline PdfText readPdfText(const std::string& path) {
  PdfText result;
  const std::string errors = path + ".stderr";
  const std::string command = "pdftotext -bbox '" + path + "' - 2>'" + errors + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  {
    FILE* e = std::fopen(errors.c_str(), "rb");
    for (size_t n; e && (n = std::fread(buffer, 1, sizeof buffer, e)) > 0;) result.diagnostics.append(buffer, n);
    if (e) std::fclose(e);
    std::remove(errors.c_str());
  }
  // The value of attribute `name` in the tag that starts at `from`.
  const auto number = [&out](size_t from, const char* name) {
    const std::string key = std::string(name) + "=\"";
    const size_t at = out.find(key, from);
    return at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + key.size());
  };
  int pageIndex = -1;
  for (size_t at = 0; (at = out.find('<', at)) != std::string::npos; ++at) {
    if (out.compare(at, 6, "<page ") == 0) {
      ++pageIndex;
      result.width = number(at, "width");
      result.height = number(at, "height");
    } else if (out.compare(at, 6, "<word ") == 0 && pageIndex >= 0) {
      const size_t open = out.find('>', at);
      const size_t close = out.find("</word>", open);
      if (open == std::string::npos || close == std::string::npos) break;
      result.words.push_back({pageIndex, number(at, "xMin"), number(at, "yMin"), number(at, "xMax"), number(at, "yMax"),
                              unescapeXml(out.substr(open + 1, close - open - 1))});
    }
  }
  result.pages = pageIndex + 1;
  return result;
}

// A fresh working directory with the report fonts, made current for the
// test and left (and removed) afterwards.
class ReportDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.emplace("oak-report");
    ASSERT_FALSE(scratch->path().empty());
    dir = scratch->path().string();
    pool.emplace();
    ASSERT_TRUE(OxReport::installSubstituteFonts(NSString::stringWithUTF8String("fonts")));
    std::filesystem::create_directories("layout");
    std::filesystem::create_directories("tmp");
  }
  void TearDown() override {
    pool.reset();
    scratch.reset();
  }

  std::optional<ScratchDir> scratch;
  std::string dir;
  std::optional<AutoreleasePool> pool;  // the test's objects
};

}  // namespace oak::testing
