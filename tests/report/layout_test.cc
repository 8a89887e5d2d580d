// Layout files as the designer and the PDF action share them: what is
// written reads back unchanged (every attribute, every awkward text), the
// default layout's exact lines, and files that are refused with a reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "report/OxLayout.h"
#include "tests/report/pdf_text.h"

namespace oak::testing {
namespace {

using LayoutTest = ReportDirectoryTest;

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST_F(LayoutTest, EveryAttributeAndTextSurvivesWriteAndRead) {
  OxLayoutDocument document;
  document.name = "notes & \"more\" <x>";
  document.elements = {
      {false,
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x98\x80",
       20, 40, 200, 20, 14, "Times New Roman"},
      {true, "title", 220, 40, 300, 60, 11, "Arial"},
      // Texts that XML would otherwise change: markup characters, line
      // breaks of every kind, blanks at the ends, tabs.
      {false, "a < b && c > d \"q\" 'a'", -5, 0, 0, 0, 0, "Verdana"},
      {false, " two\r\nlines\rand\nmore\t ", 1, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      // An element without any attribute stays without them.
      {true, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {false, "family with quote", 3, 4, 5, 6, 7, "odd \"family\"\n"},
  };
  const std::string text = OxLayout::write(document);
  writeText("layout/layout-notes.xml", text);
  OxLayoutDocument back;
  std::string error;
  ASSERT_TRUE(OxLayout::read("layout/layout-notes.xml", &back, &error)) << error;
  EXPECT_EQ(back, document);
  EXPECT_EQ(OxLayout::write(back), text);

  // The PDF action's reader sees the same elements.
  std::vector<OxLayoutElement> elements;
  ASSERT_TRUE(OxLayout::readElements(NSString::stringWithUTF8String("layout/layout-notes.xml"), &elements));
  EXPECT_EQ(elements, document.elements);

  // One element per line, attributes in their fixed order.
  EXPECT_NE(text.find("\n<field posx=\"220\" posy=\"40\" width=\"300\" height=\"60\" fontfamily=\"Arial\" "
                      "fontsize=\"11\">title</field>\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n<field></field>\n"), std::string::npos);
}

TEST_F(LayoutTest, HandWrittenFilesKeepWhatTheReaderUnderstands) {
  // A file as a user may have written it: declaration, comments, other
  // elements, attributes in any order, numbers read as atoi reads them.
  writeText("layout/hand.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- by hand -->\n"
                               "<tool name=\"hand\">\n  <other/>\n"
                               "  <label fontsize=\"12\" posy=\"7\" posx=\" 30px\" fontfamily=\"Tahoma\">Name</label>\n"
                               "  <field posx=\"100\" posy=\"7\"><![CDATA[last<Name>]]></field>\n</tool>\n");
  OxLayoutDocument document;
  ASSERT_TRUE(OxLayout::read("layout/hand.xml", &document));
  ASSERT_EQ(document.elements.size(), 2u);
  EXPECT_EQ(document.elements[0], (OxLayoutElement{false, "Name", 30, 7, std::nullopt, std::nullopt, 12, "Tahoma"}));
  EXPECT_EQ(document.elements[1].text, "last<Name>");
  EXPECT_EQ(OxLayout::write(document),
            "<tool name=\"hand\">\n"
            "<label posx=\"30\" posy=\"7\" fontfamily=\"Tahoma\" fontsize=\"12\">Name</label>\n"
            "<field posx=\"100\" posy=\"7\">last&lt;Name&gt;</field>\n"
            "</tool>\n");
}

TEST_F(LayoutTest, DefaultLayoutHasItsExactLinesAndEscapesOnlyWhatXmlNeeds) {
  const std::string text = OxLayout::write(OxLayout::defaultDocument("pair", {{"a", "A"}, {"b", "R&D <x>"}}));
  EXPECT_EQ(text, "<tool name=\"pair\">\n"
                  "<field posx=\"220\" posy=\"20\" width=\"200\" height=\"20\">a</field>\n"
                  "<label posx=\"20\" posy=\"20\" width=\"200\" height=\"20\">A</label>\n"
                  "<field posx=\"220\" posy=\"60\" width=\"200\" height=\"20\">b</field>\n"
                  "<label posx=\"20\" posy=\"60\" width=\"200\" height=\"20\">R&amp;D &lt;x&gt;</label>\n"
                  "</tool>\n");
  writeText("layout/default.xml", text);
  OxLayoutDocument back;
  ASSERT_TRUE(OxLayout::read("layout/default.xml", &back));
  EXPECT_EQ(back.elements.back().text, "R&D <x>");
}

TEST_F(LayoutTest, BrokenFilesAreRefusedWithAReason) {
  const struct {
    const char* contents;
    const char* reason;  // a part of the message
  } cases[] = {
      {"plain text, no XML", "line 1"},
      {"<tool><label posx=\"1\">x</tool>", "line 1"},
      {"<tool>\n<label>\n", "line 3"},
      {"<sheet><label>x</label></sheet>", "the root element is not \"tool\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    writeText("layout/bad.xml", c.contents);
    OxLayoutDocument document;
    document.name = "left over";
    std::string error;
    EXPECT_FALSE(OxLayout::read("layout/bad.xml", &document, &error)) << c.contents;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.contents << " -> " << error;
    EXPECT_FALSE(error.empty()) << c.contents;
    EXPECT_EQ(document, OxLayoutDocument{}) << c.contents;
  }
  std::string error;
  EXPECT_FALSE(OxLayout::read("layout/missing.xml", nullptr, &error));
  EXPECT_FALSE(error.empty());
}

// A layout of `labels` label elements, padded with a comment to exactly
// `bytes` bytes when that is more than the labels take.
std::string layoutOf(size_t labels, size_t bytes = 0) {
  std::string text = "<tool name=\"big\">\n";
  for (size_t i = 0; i < labels; ++i) text += "<label posx=\"20\" posy=\"20\">x</label>\n";
  const std::string end = "</tool>\n";
  if (bytes > text.size() + end.size() + 7) text += "<!--" + std::string(bytes - text.size() - end.size() - 7, ' ') + "-->";
  return text + end;
}

TEST_F(LayoutTest, FilesBeyondTheLimitsAreRefusedBeforeTheyAreRead) {
  using Failure = OxLayout::Failure;
  const struct {
    const char* what;
    std::string contents;
    Failure failure;
  } cases[] = {
      {"as large as allowed", layoutOf(3, OxLayout::kMaxFileBytes), Failure::None},
      {"one byte more", layoutOf(3, OxLayout::kMaxFileBytes + 1), Failure::TooLarge},
      {"as many elements as allowed", layoutOf(OxLayout::kMaxElements), Failure::None},
      {"one element more", layoutOf(OxLayout::kMaxElements + 1), Failure::TooManyElements},
  };
  for (const auto& c : cases) {
    writeText("layout/big.xml", c.contents);
    OxLayoutDocument document;
    std::string error;
    Failure failure = Failure::Unreadable;
    EXPECT_EQ(OxLayout::read("layout/big.xml", &document, &error, &failure), c.failure == Failure::None) << c.what;
    EXPECT_EQ(failure, c.failure) << c.what << ": " << error;
    std::vector<OxLayoutElement> elements;
    failure = Failure::Unreadable;
    EXPECT_EQ(OxLayout::readElements("layout/big.xml"_ns, &elements, &failure), c.failure == Failure::None) << c.what;
    EXPECT_EQ(failure, c.failure) << c.what;
    if (c.failure == Failure::None) {
      EXPECT_EQ(document.elements.size(), elements.size()) << c.what;
    } else {
      EXPECT_TRUE(document.elements.empty() && elements.empty()) << c.what;
      EXPECT_FALSE(error.empty()) << c.what;
    }
  }
  // A file of 64 GB (sparse: it takes no room on the disk) is refused by
  // its size; reading it would not end in this test's time.
  {
    std::ofstream huge("layout/huge.xml", std::ios::binary);
    huge << "<tool>";
  }
  std::filesystem::resize_file("layout/huge.xml", uint64_t{64} << 30);
  OxLayout::Failure failure = OxLayout::Failure::None;
  std::string error;
  EXPECT_FALSE(OxLayout::read("layout/huge.xml", nullptr, &error, &failure));
  EXPECT_EQ(failure, OxLayout::Failure::TooLarge);
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

}  // namespace
}  // namespace oak::testing
