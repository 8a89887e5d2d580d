// The PDF rendering read back with poppler's pdftotext: every character
// kept (CP1250, UTF-8 in the chosen font, DejaVu for missing glyphs, the
// replacement that still carries the character), positions on the page,
// texts wrapped inside their box and continued on further pages.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "foundation/capture.h"
#include "report/OxReport.h"
#include "tests/report/pdf_text.h"

namespace oak::testing {
namespace {

using RenderTest = ReportDirectoryTest;

OxLayoutElement label(std::string text, int posx, int posy, std::optional<int> width = std::nullopt,
                      std::string family = "Arial", int size = 10) {
  return {false, std::move(text), posx, posy, width, 20, size, std::move(family)};
}
OxLayoutElement field(std::string name, int posx, int posy, std::optional<int> width, int size = 10) {
  return {true, std::move(name), posx, posy, width, 20, size, "Times New Roman"};
}

OxReportValues valuesOf(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& f) {
    auto it = values.find(f);
    return it == values.end() ? std::string() : it->second;
  };
}

TEST_F(RenderTest, EveryCharacterSurvivesOrIsReplacedVisiblyWithOneLogLine) {
  const std::string euro = "Preis: 12 \xE2\x82\xAC";              // CP1250 has it
  const std::string mixed = "\xD0\x9C\xD0\xB8\xD1\x80 \xCE\xA9";  // Cyrillic and Greek: UTF-8, same font
  const std::string check = "ok \xE2\x9C\x93";                    // U+2713: only DejaVu has it
  const std::string emoji = "smile \xF0\x9F\x98\x80";             // beyond U+FFFF: the replacement
  const std::vector<OxLayoutElement> elements = {label(euro, 20, 0), label(mixed, 20, 40), label(check, 20, 80),
                                                 field("note", 20, 120, 400)};
  CapturedOutput out;
  const OxReportResult result = OxReport::write(elements, valuesOf({{"note", emoji}}), "tmp/report.pdf");
  ASSERT_TRUE(result.written);
  EXPECT_EQ(result.pages, 1);
  EXPECT_EQ(result.replacedCharacters, 1);
  EXPECT_EQ(out.text(), "report: 1 character without a glyph in the report fonts, drawn as \"\xEF\xBF\xBD\"\n");

  const PdfText pdf = readPdfText("tmp/report.pdf");
  EXPECT_EQ(pdf.textOfPage(0), euro + " " + mixed + " " + check + " " + emoji);
  EXPECT_EQ(pdf.diagnostics, "") << "readers take the fonts' character maps as they are";

  // Without DejaVu the check mark is replaced too, and still copied out.
  CapturedOutput again;
  OxReportOptions noFallback;
  noFallback.fallbackRegular = noFallback.fallbackBold = "fonts/none.ttf";
  const OxReportResult bare = OxReport::write(elements, valuesOf({{"note", emoji}}), "tmp/bare.pdf", noFallback);
  ASSERT_TRUE(bare.written);
  EXPECT_EQ(bare.replacedCharacters, 2);
  EXPECT_EQ(again.text(), "report: 2 characters without a glyph in the report fonts, drawn as \"\xEF\xBF\xBD\"\n");
  EXPECT_EQ(readPdfText("tmp/bare.pdf").textOfPage(0), euro + " " + mixed + " " + check + " " + emoji);

  // Verdana's stand-in is DejaVu Sans itself: asking it for the emoji
  // loads the same font once more, which must not fail the document.
  CapturedOutput same;
  ASSERT_TRUE(OxReport::write({label(emoji, 0, 0, 300, "Verdana")}, nullptr, "tmp/same.pdf").written);
  EXPECT_EQ(same.text(), "report: 1 character without a glyph in the report fonts, drawn as \"\xEF\xBF\xBD\"\n");
  EXPECT_EQ(readPdfText("tmp/same.pdf").textOfPage(0), emoji);

  // A document whose texts all have their glyphs logs nothing.
  CapturedOutput quiet;
  ASSERT_TRUE(OxReport::write({label(euro, 0, 0)}, nullptr, "tmp/plain.pdf").written);
  EXPECT_EQ(quiet.text(), "");
}

TEST_F(RenderTest, TextsStandWhereTheLayoutPutsThem) {
  const std::vector<OxLayoutElement> elements = {label("Top", 400, 0), label("Left", 0, 300, 200, "Verdana", 14)};
  ASSERT_TRUE(OxReport::write(elements, nullptr, "tmp/report.pdf").written);
  const PdfText pdf = readPdfText("tmp/report.pdf");
  ASSERT_EQ(pdf.pages, 1);
  EXPECT_NEAR(pdf.width, 595.3, 0.5);
  const double s = pdf.width / 800;
  const PdfWord* top = pdf.find("Top");
  ASSERT_NE(top, nullptr);
  EXPECT_NEAR(top->xMin, 400 * s, 0.5);
  // The baseline lies 10 points below the top; the word's box ends a
  // little below it (the descent).
  EXPECT_GT(top->yMax, 10);
  EXPECT_LT(top->yMax, 13);
  const PdfWord* left = pdf.find("Left");
  ASSERT_NE(left, nullptr);
  EXPECT_NEAR(left->xMin, 0, 0.5);
  EXPECT_GT(left->yMax, 10 + 300 * s);
  EXPECT_LT(left->yMax, 10 + 300 * s + 5);
}

TEST_F(RenderTest, LongValuesWrapInsideTheirBoxAndContinueOnFurtherPages) {
  std::string words;
  for (int i = 0; i < 400; ++i) words += "word" + std::to_string(i) + " ";
  const std::string unbroken(120, 'x');  // one "word" wider than its box
  const int posx = 100, width = 300;
  const std::vector<OxLayoutElement> elements = {field("body", posx, 100, width), field("long", posx, 40, width),
                                                 label("after", 20, 60)};
  const OxReportResult result =
      OxReport::write(elements, valuesOf({{"body", words}, {"long", unbroken}}), "tmp/report.pdf");
  ASSERT_TRUE(result.written);
  EXPECT_GE(result.pages, 2);

  const PdfText pdf = readPdfText("tmp/report.pdf");
  EXPECT_EQ(pdf.pages, result.pages);
  const double s = pdf.width / 800;
  // Every word is there once, in order, each inside the box: first down
  // the layout's page, then from the top of the next.
  int next = 0, lastPage = 0;
  double lastY = 0;
  for (const PdfWord& w : pdf.words) {
    if (w.text.rfind("word", 0) != 0) continue;
    EXPECT_EQ(w.text, "word" + std::to_string(next)) << "words in order";
    ++next;
    EXPECT_GE(w.xMin, posx * s - 0.5) << w.text;
    EXPECT_LE(w.xMax, (posx + width) * s + 0.5) << w.text;
    EXPECT_LT(w.yMax, pdf.height - 15) << w.text << " above the bottom margin";
    if (w.page == lastPage) {
      EXPECT_GE(w.yMin, lastY - 0.01) << w.text;
    } else {
      EXPECT_EQ(w.page, lastPage + 1);
      EXPECT_LT(w.yMin, 20) << w.text << " continues at the top of the page";
    }
    lastPage = w.page;
    lastY = w.yMin;
  }
  EXPECT_EQ(next, 400);
  EXPECT_GE(lastPage, 1);

  // The unbroken text breaks between characters and loses none.
  std::string xs;
  for (const PdfWord& w : pdf.words)
    if (w.page == 0 && w.text.find_first_not_of('x') == std::string::npos) {
      xs += w.text;
      EXPECT_LE(w.xMax, (posx + width) * s + 0.5);
    }
  EXPECT_EQ(xs, unbroken);
  EXPECT_NE(pdf.find("after"), nullptr);
}

TEST_F(RenderTest, OddSizesAndMissingFontsNeitherFailNorHang) {
  // Giant and absurd sizes, a box narrower than one character.
  const std::vector<OxLayoutElement> elements = {label("big text here", 0, 0, 100, "Arial", 700),
                                                 label("narrow", 0, 200, 1, "Arial", -4), label("", 0, 300)};
  const OxReportResult result = OxReport::write(elements, nullptr, "tmp/report.pdf");
  ASSERT_TRUE(result.written);
  EXPECT_GT(result.pages, 1);  // one line of 600 points per page at most
  // Every character is drawn somewhere (each may stand alone on its line).
  const PdfText pdf = readPdfText("tmp/report.pdf");
  size_t characters = 0;
  for (const PdfWord& w : pdf.words) characters += w.text.size();
  EXPECT_EQ(characters, std::string("bigtexthere"
                                    "narrow")
                            .size());

  // A report font missing: the library's error, no file.
  std::filesystem::remove("fonts/verdana.ttf");
  CapturedOutput out;
  EXPECT_FALSE(OxReport::write(elements, nullptr, "tmp/missing.pdf").written);
  EXPECT_EQ(out.text(), "ERROR: error_no=1017, detail_no=2\n");
  EXPECT_FALSE(std::filesystem::exists("tmp/missing.pdf"));
}

}  // namespace
}  // namespace oak::testing
