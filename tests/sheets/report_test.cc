// The printed report and its layout files: reading layouts, the default
// layout and the designer's argument vector, the PDF read back from the
// file the PDF library wrote (page, positions, fonts, texts), the failures
// the user sees or the log shows, and sheet names that would name a file
// outside "layout/".
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSDate.h"
#include "foundation/NSNumber.h"
#include "foundation/capture.h"
#include "platform/gui.h"
#include "report/OxLayout.h"
#include "report/OxReport.h"
#include "sheets/OxActionCreatePDF.h"
#include "sheets/OxActionOpenReportDesigner.h"
#include "sheets/OxActionRegistry.h"
#include "workspace/OxSheet.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxMatrix.h"
#include "tests/report/pdf_text.h"
#include "tests/workspace/app_fixture.h"
#include "workspace/support.h"

namespace fs = std::filesystem;

namespace oak::testing {
namespace {

// ---- reading back a PDF -------------------------------------------------------

// One text drawn on the page: the font's name (without the subset tag and
// the style suffix the PDF library adds), its size, the baseline start and
// the string's bytes.
struct DrawnText {
  std::string font;
  double size = 0;
  // The running sum of the Td moves since BT. PDF coordinates grow upwards from the foot of the
  // page, so a lower line has the smaller y.
  double x = 0, y = 0;
  // In the font's own encoding, not UTF-8: the ü of a label comes back as the one CP1250 byte FC.
  std::string bytes;
};

// Decompresses a whole zlib stream. The input is handed over once and the output is drained in
// pieces of 16384 bytes. A damaged or cut-off stream yields an empty string, so a caller cannot
// tell it from a stream that holds nothing.
std::string inflate(const std::string& data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  // zlib takes a non-const pointer here but does not write to its input, so casting the const away
  // changes nothing in `data`.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = ::inflate(&z, Z_NO_FLUSH);
    // What inflate left unused of the buffer, avail_out, tells how much is new: with 384 bytes
    // left over, 16000 are appended.
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  // Cut-off input ends the loop with Z_BUF_ERROR, since inflate can make no more progress; only
  // Z_STREAM_END means that the checksum was reached and matched.
  return rc == Z_STREAM_END ? out : std::string();
}

// A PDF as the PDF library writes it: numbered objects, each a dictionary
// and perhaps a stream, with no object streams or cross-reference streams.
class PdfReader {
 public:
  // Splits the file by searching for " 0 obj" instead of following the cross-reference table, so
  // only objects of generation 0 are found. From each match it walks back over the digits to the
  // object number: for "12 0 obj" the match is at the blank after 12, and the walk stops before
  // the 1.
  explicit PdfReader(std::string bytes) : bytes_(std::move(bytes)) {
    for (size_t at = bytes_.find(" 0 obj"); at != std::string::npos; at = bytes_.find(" 0 obj", at + 1)) {
      size_t digits = at;
      while (digits > 0 && std::isdigit(static_cast<unsigned char>(bytes_[digits - 1]))) --digits;
      if (digits == at) continue;
      // 6 is the length of " 0 obj"; the body starts right behind it.
      const size_t start = at + 6;
      const size_t end = bytes_.find("endobj", start);
      if (end == std::string::npos) break;
      // A number met twice keeps the body that comes last in the file.
      objects_[std::stoi(bytes_.substr(digits, at - digits))] = bytes_.substr(start, end - start);
    }
  }

  // Objects whose dictionary holds "/Type /<type>" exactly.
  std::vector<int> objectsOfType(const std::string& type) const {
    std::vector<int> found;
    const std::string key = "/Type /" + type;
    for (const auto& [number, body] : objects_) {
      const std::string dict = dictionaryOf(body);
      for (size_t at = dict.find(key); at != std::string::npos; at = dict.find(key, at + 1)) {
        const size_t after = at + key.size();
        // The key "/Type /Page" is also the start of "/Type /Pages". A letter right after the
        // match means another type, and the search goes on in the same dictionary.
        if (after >= dict.size() || !std::isalpha(static_cast<unsigned char>(dict[after]))) {
          found.push_back(number);
          break;
        }
      }
    }
    // In ascending object number, because the map is ordered by it.
    return found;
  }

  // An unknown number gives an empty text. That includes the -1 of reference(), so lookups can be
  // chained without a check in between.
  std::string dictionary(int number) const { return objects_.count(number) ? dictionaryOf(objects_.at(number)) : ""; }

  // The stream of an object, inflated when the dictionary asks for it.
  std::string stream(int number) const {
    if (!objects_.count(number)) return {};
    const std::string& body = objects_.at(number);
    // The first "stream" in the body is the keyword that follows the dictionary; the six
    // characters added below skip it.
    size_t start = body.find("stream");
    if (start == std::string::npos) return {};
    start += 6;
    // The line end after the keyword is not part of the data. Left in, it would stand before the
    // zlib header and inflate() would fail.
    if (body.compare(start, 2, "\r\n") == 0)
      start += 2;
    else if (body[start] == '\n')
      start += 1;
    // Searched from the back, so that the same bytes inside binary data do not cut the stream
    // short.
    size_t end = body.rfind("endstream");
    std::string data = body.substr(start, end - start);
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
    // Flate is the one filter undone here; data without it is returned as it stands.
    if (dictionaryOf(body).find("/FlateDecode") != std::string::npos) return inflate(data);
    return data;
  }

  // The object number of the first "/<key> N 0 R" in a dictionary text, or -1.
  static int reference(const std::string& dictionary, const std::string& key) {
    // The blank behind the key keeps a longer key with the same start from matching.
    const size_t at = dictionary.find("/" + key + " ");
    if (at == std::string::npos) return -1;
    // Skips the slash, the key and the blank. For "/Contents 5 0 R" that is 8 + 2 = 10 characters,
    // which leaves "5 0 R", and atoi stops at the blank and returns 5.
    return std::atoi(dictionary.c_str() + at + key.size() + 2);
  }

  // The words after "/<key> [" up to "]".
  static std::vector<double> numbers(const std::string& dictionary, const std::string& key) {
    std::vector<double> out;
    const size_t at = dictionary.find("/" + key + " [");
    if (at == std::string::npos) return out;
    // The start skips the slash, the key, the blank and the bracket: for "/MediaBox [" that is 8 +
    // 3 = 11 characters. The same 11 are taken off the length, so the piece ends just before "]".
    std::istringstream in(dictionary.substr(at + key.size() + 3, dictionary.find(']', at) - at - key.size() - 3));
    for (double d; in >> d;) out.push_back(d);
    return out;
  }

  // Every text the page's content stream draws, with the font resources
  // resolved to their font names.
  std::vector<DrawnText> textsOfPage(int page) const {
    // Works from the page's own dictionary: the font resources must be written out in it, and
    // Contents must be a single reference. Without Contents the number is -1, the stream is empty
    // and no text is found.
    const std::string dict = dictionary(page);
    std::map<std::string, std::string> fontNames;
    const size_t fonts = dict.find("/Font");
    // A page without fonts passes npos on, so the block below is skipped and parseContent()
    // reports the bare resource names.
    const size_t open = fonts == std::string::npos ? fonts : dict.find("<<", fonts);
    if (open != std::string::npos) {
      std::istringstream in(dict.substr(open + 2, dict.find(">>", open) - open - 2));
      // "/F1 7 0 R" entries.
      for (std::string resource, number, zero, r; in >> resource >> number >> zero >> r;) {
        // The number in "/F1 7 0 R" leads to the font's own dictionary; the generation and the R
        // are read only to get past them.
        const std::string font = dictionary(std::stoi(number));
        size_t base = font.find("/BaseFont /");
        if (base == std::string::npos) continue;
        // 11 is the length of "/BaseFont /". The name runs to the next blank, line end or slash
        // and is then trimmed at both ends: "ABCDEF+LiberationSans-Bold,Bold" would become
        // "LiberationSans-Bold".
        std::string name = font.substr(base + 11, font.find_first_of(" \r\n/", base + 11) - base - 11);
        if (size_t plus = name.find('+'); plus != std::string::npos) name = name.substr(plus + 1);
        if (size_t comma = name.find(','); comma != std::string::npos) name = name.substr(0, comma);
        // Stored without the slash, as "F1". parseContent() drops the slash from the Tf operand in
        // the same way before it looks the name up.
        fontNames[resource.substr(1)] = name;
      }
    }
    return parseContent(stream(reference(dict, "Contents")), fontNames);
  }

 private:
  // Cuts the body at the stream keyword, so that searches for keys do not hit chance matches in
  // binary data.
  static std::string dictionaryOf(const std::string& body) {
    const size_t s = body.find("stream");
    return s == std::string::npos ? body : body.substr(0, s);
  }

  // The text operators of a content stream: Tf, BT, Td and Tj, with the
  // string escapes the PDF library writes.
  static std::vector<DrawnText> parseContent(const std::string& content,
                                             const std::map<std::string, std::string>& fontNames) {
    std::vector<DrawnText> out;
    // Content streams put the operands before their operator, so strings, names and numbers gather
    // here until an operator takes them. The font and its size outlive BT, while the position
    // starts again with it.
    std::vector<std::string> operands;
    std::string font;
    double size = 0, x = 0, y = 0;
    size_t i = 0;
    while (i < content.size()) {
      const char c = content[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '(') {
        std::string s;
        // Parentheses may nest unescaped as long as they balance, so the string ends only where
        // the depth returns to 0. "(a(b)c)" yields "a(b)c": the inner pair is kept, the outer one
        // is not.
        int depth = 1;
        for (++i; i < content.size() && depth > 0; ++i) {
          char d = content[i];
          if (d == '\\' && i + 1 < content.size()) {
            char e = content[++i];
            if (e >= '0' && e <= '7') {
              int value = 0;
              // An octal escape has up to three digits. "\374" is 3 * 64 + 7 * 8 + 4 = 252, the
              // byte FC.
              for (int k = 0; k < 3 && i < content.size() && content[i] >= '0' && content[i] <= '7'; ++k, ++i)
                value = value * 8 + (content[i] - '0');
              // The loop above stops one past the last digit, and the enclosing loop steps forward
              // once more; without stepping back, the character after the escape would be lost.
              --i;
              s += static_cast<char>(value);
            } else {
              // An escaped parenthesis or backslash stands for itself and does not touch the
              // depth.
              s += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            }
          } else if (d == '(') {
            ++depth;
            s += d;
          } else if (d == ')') {
            if (--depth > 0) s += d;
          } else {
            s += d;
          }
        }
        operands.push_back(s);
      } else {
        // A token also ends at "(", because a string may follow without a blank. It holds at least
        // the character c, which is neither blank nor "(", so the loop moves on in every round.
        size_t j = i;
        while (j < content.size() && !std::isspace(static_cast<unsigned char>(content[j])) && content[j] != '(') ++j;
        const std::string token = content.substr(i, j - i);
        i = j;
        if (token == "Tf" && operands.size() >= 2) {
          const std::string resource = operands[operands.size() - 2].substr(1);
          // A resource that could not be resolved keeps its own name, which then shows up in the
          // failed comparison instead of an empty font.
          font = fontNames.count(resource) ? fontNames.at(resource) : resource;
          size = std::stod(operands.back());
        } else if (token == "BT") {
          x = y = 0;
        } else if (token == "Td" && operands.size() >= 2) {
          // Td moves relative to the start of the line before, hence the adding up: after a line
          // at y = 600, "0 -12 Td" gives 588.
          x += std::stod(operands[operands.size() - 2]);
          y += std::stod(operands.back());
        } else if (token == "Tj" && !operands.empty()) {
          out.push_back({font, size, x, y, operands.back()});
        } else if (!token.empty() && (token[0] == '/' || std::isdigit(static_cast<unsigned char>(token[0])) ||
                                      token[0] == '-' || token[0] == '.')) {
          // Names begin with a slash and numbers with a digit, a minus or a point. They are kept
          // for the operator to come, and the continue skips the clearing below.
          operands.push_back(token);
          continue;
        }
        // An operator uses up its operands even if it is one this parser ignores; otherwise they
        // would pile up in front of the next operator.
        operands.clear();
      }
    }
    return out;
  }

  std::string bytes_;
  // By object number, the text between "obj" and "endobj", with the stream still compressed.
  std::map<int, std::string> objects_;
};

// Turns the platform's UTF-16 into the UTF-8 that the expected texts use. The length counts 16-bit
// units, so a character outside the basic plane counts as two.
std::string utf8(const std::u16string& s) {
  return text(NSString::stringWithCharacters_length(reinterpret_cast<const uint16_t*>(s.data()),
                                                    static_cast<uint32_t>(s.size())));
}

// ---- the fixture ---------------------------------------------------------------

const char* kNoteSheet =
    " ((name note labelled (Notes)) (field (title labelled Title) as string) (field body as multiline)"
    "  (field due as datepicker) (field (customer labelled Customer) as reference customer (lastName firstName))"
    "  (field supplier as reference customer (lastName)) (field nothing as string))\n"
    " ((name pair) (field a as string) (field (b labelled Bee) as string))\n";

// A stand-in designer in the working directory that appends its argument
// count and arguments, "|"-separated, as one line to designer.log.
void writeStubDesigner() {
  // The count comes first in the line so that a name split at its blanks shows up as more than 2
  // arguments, even where the joined text would look alike.
  writeFile(OxActionOpenReportDesigner::kDesignerProgram, "#!/bin/sh\n"
                                                          "line=\"$#\"\n"
                                                          "for a in \"$@\"; do line=\"$line|$a\"; done\n"
                                                          "echo \"$line\" >> designer.log\n");
  fs::permissions(OxActionOpenReportDesigner::kDesignerProgram, fs::perms::owner_all);
}

// The designer's lines once `count` have arrived (10 s at most).
std::vector<std::string> designerRuns(size_t count) {
  // The designer is a process of its own and may still be running when the press returns, so its
  // log is polled: 1000 attempts, 10 ms apart. When the time runs out, the lines found so far are
  // returned and the caller's comparison fails on them.
  std::vector<std::string> lines;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    lines.clear();
    std::string all = readFile("designer.log");
    // Only text up to a line feed counts, so a line still being written is left for the next
    // attempt.
    for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(all.substr(start, end - start));
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

// The stand-in designer's line for a start on sheet `name`.
std::string designerLine(const std::string& name) { return "2|" + name + "|" + fs::current_path().string(); }

// Prepares the relative folders and fonts that the report actions use, and puts a recorder in the
// place of the document viewer. Tests set up a sheet and a layout file, call press(), and then
// look at `opened`, the message boxes, the log and the PDF.
class ReportTest : public WorkingDirectoryTest {
 protected:
  void SetUp() override {
    WorkingDirectoryTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test reports on missing
    // fonts by accident.
    ASSERT_TRUE(OxReport::installSubstituteFonts("fonts"_ns));
    fs::create_directories("layout");
    fs::create_directories("tmp");
    platform::clearMessageBoxHistory();
    // The opener holds a pointer to this fixture and reads openerAnswer at the time of the call,
    // so a test may change the answer midway.
    platform::setDocumentOpener([this](const std::string& path) {
      opened.push_back(path);
      return openerAnswer;
    });
  }
  void TearDown() override {
    // The opener outlives the test unless it is taken away; it would then point to a destroyed
    // fixture.
    platform::setDocumentOpener(nullptr);
    WorkingDirectoryTest::TearDown();
  }

  // Presses an action button of `sheet` on matrix row `row`: the action
  // class is made by name and sent perform:: as the sheet does.
  void press(const char* actionClass, OxSheet* sheet, int row = 0) {
    Ref<NSObject> action = adopt(OxNewActionObject(str(actionClass)));
    // A fatal failure here leaves only press(); the calling test goes on with its next line.
    ASSERT_NE(action, nullptr) << actionClass;
    send(action, "perform::", NSNumber::numberWithInt(row), sheet->matrix());
  }

  // Writes values of any kind into a new record of `sheet`.
  void addValues(OxSheet* sheet, std::initializer_list<std::pair<const char*, NSObject*>> values) {
    OxMatrix* m = sheet->matrix();
    // The index one past the last row, read once before the first write, so that the fields all
    // land in the same new record.
    const uint32_t row = m->numberOfRows();
    m->beginTransaction();
    for (const auto& [field, value] : values) m->setValue_inRow_column(value, row, str(field));
    m->commitTransaction_(false);
  }

  std::vector<std::string> opened;
  bool openerAnswer = true;
};

// ---- layout files ----------------------------------------------------------------

TEST_F(ReportTest, LayoutFilesAreReadElementByElement) {
  writeFile("layout/full.xml",
            "<tool name=\"note\">\n"
            "<label posx=\"20\" posy=\"40\" width=\"200\" height=\"20\" fontfamily=\"Times New Roman\" "
            "fontsize=\"14\">Gr\xC3\xBC\xC3\x9F"
            "e &amp; more</label>\n"
            "<!-- a comment --><other posx=\"1\">not printed</other>text between\n"
            "<field posx=\" 12px\" posy=\"-5\" fontsize=\"abc\">title</field>\n"
            "<label><![CDATA[<raw>]]></label><label><b>bold</b>tail</label><field/>\n"
            "</tool>\n");
  std::vector<OxLayoutElement> e;
  ASSERT_TRUE(OxLayout::readElements("layout/full.xml"_ns, &e));
  // Three labels and two fields. The comment, the unknown element and the text between elements
  // add nothing.
  ASSERT_EQ(e.size(), 5u);
  EXPECT_FALSE(e[0].isField);
  // The literal is split because a hex escape swallows every hex digit that follows, and the "e"
  // would become part of \x9F.
  EXPECT_EQ(e[0].text, "Gr\xC3\xBC\xC3\x9F"
                       "e & more");
  EXPECT_EQ(e[0].posx, 20);
  EXPECT_EQ(e[0].posy, 40);
  EXPECT_EQ(e[0].width, 200);
  EXPECT_EQ(e[0].height, 20);
  EXPECT_EQ(e[0].fontsize, 14);
  EXPECT_EQ(e[0].fontfamily, "Times New Roman");
  // Integers read as atoi reads them; missing attributes stay missing.
  EXPECT_TRUE(e[1].isField);
  EXPECT_EQ(e[1].text, "title");
  EXPECT_EQ(e[1].posx, 12);
  EXPECT_EQ(e[1].posy, -5);
  // An attribute that is present but holds no number reads as 0. An empty optional would not equal
  // 0, so this also shows that the attribute was seen.
  EXPECT_EQ(e[1].fontsize, 0);
  EXPECT_FALSE(e[1].width.has_value());
  EXPECT_FALSE(e[1].height.has_value());
  EXPECT_FALSE(e[1].fontfamily.has_value());
  // The first child's text only.
  EXPECT_EQ(e[2].text, "<raw>");
  // The first child is the <b> element, not text, so neither "bold" nor "tail" is taken.
  EXPECT_EQ(e[3].text, "");
  EXPECT_TRUE(e[4].isField);
  EXPECT_EQ(e[4].text, "");

  writeFile("layout/empty.xml", "<tool name=\"x\"/>");
  // The vector still holds the five elements of the first file; an empty tool must clear them.
  EXPECT_TRUE(OxLayout::readElements("layout/empty.xml"_ns, &e));
  EXPECT_TRUE(e.empty());
}

TEST_F(ReportTest, MalformedLayoutsAreRefusedWithoutElements) {
  // In order: an empty file, an unclosed root, a wrongly closed child, no element, two roots, an
  // unquoted attribute value and an undefined entity.
  const char* cases[] = {
      "",
      "<tool>",
      "<tool><label posx=\"1\">x</tool>",
      "plain text",
      "<tool/><tool/>",
      "<tool><label posx=1>x</label></tool>",
      "<tool><label>&undefined;</label></tool>",
  };
  for (const char* c : cases) {
    writeFile("layout/bad.xml", c);
    // Starts with one element, so that finding the vector empty proves it was cleared and not
    // merely left alone.
    std::vector<OxLayoutElement> e{OxLayoutElement{}};
    EXPECT_FALSE(OxLayout::readElements("layout/bad.xml"_ns, &e)) << c;
    EXPECT_TRUE(e.empty()) << c;
  }
  std::vector<OxLayoutElement> e;
  EXPECT_FALSE(OxLayout::readElements("layout/missing.xml"_ns, &e));
}

// ---- the default layout and the designer ---------------------------------------

TEST_F(ReportTest, DesignerGetsTheDefaultLayoutOnceAndTheSheetAndDirectoryAsArguments) {
  OxWorkspace* w = makeWorkspace(standardConfiguration(kNoteSheet));
  OxSheet* pair = cast<OxSheet>(w->sheetNamed("pair"_ns));
  writeStubDesigner();

  press("OxActionOpenReportDesigner", pair);
  // Each field of the sheet takes a step of 40 in posy, with its label 200 to the left. Field a
  // declares no label, so its name is shown as "A"; b shows its declared "Bee".
  const std::string expected = "<tool name=\"pair\">\n"
                               "<field posx=\"220\" posy=\"20\" width=\"200\" height=\"20\">a</field>\n"
                               "<label posx=\"20\" posy=\"20\" width=\"200\" height=\"20\">A</label>\n"
                               "<field posx=\"220\" posy=\"60\" width=\"200\" height=\"20\">b</field>\n"
                               "<label posx=\"20\" posy=\"60\" width=\"200\" height=\"20\">Bee</label>\n"
                               "</tool>\n";
  EXPECT_EQ(readFile("layout/layout-pair.xml"), expected);
  EXPECT_EQ(designerRuns(1), std::vector<std::string>{designerLine("pair")});

  // The second press keeps the (edited) layout and only starts the designer.
  writeFile("layout/layout-pair.xml", expected + "<!-- edited -->\n");
  {
    CapturedOutput out;
    press("OxActionOpenReportDesigner", pair);
    EXPECT_EQ(out.text(), "XML file exists\n");
  }
  EXPECT_EQ(readFile("layout/layout-pair.xml"), expected + "<!-- edited -->\n");
  EXPECT_EQ(designerRuns(2), (std::vector<std::string>{designerLine("pair"), designerLine("pair")}));

  // The default layout prints (no font named: the first family, size 10).
  addValues(pair, {{"a", "alpha"_ns}, {"b", "beta"_ns}});
  press("OxActionCreatePDF", pair);
  ASSERT_EQ(opened.size(), 1u);
  PdfReader pdf(readFile("tmp/report.pdf"));
  std::vector<DrawnText> texts = pdf.textsOfPage(pdf.objectsOfType("Page").at(0));
  ASSERT_EQ(texts.size(), 4u);
  // The texts come in the order of the layout file, where each field stands before its label.
  EXPECT_EQ(texts[0].bytes, "alpha");
  EXPECT_EQ(texts[0].font, "LiberationSans-Bold");
  EXPECT_EQ(texts[1].bytes, "A");
  EXPECT_EQ(texts[1].font, "LiberationSans-Bold");  // the font before is kept
  EXPECT_DOUBLE_EQ(texts[1].size, 10);
}

TEST_F(ReportTest, DesignerArgumentIsNeverSplitOrInterpreted) {
  OxWorkspace* w = makeWorkspace(standardConfiguration());
  writeStubDesigner();
  // A sheet whose name holds blanks and shell syntax, as a rendered form's
  // name may.
  const char* name = "my notes; touch pwned $(touch pwned2)";
  // The sheet is built from a definition array and entered into the workspace by hand, so the name
  // arrives exactly as written, without passing through configuration text.
  NSMutableArray* definition = NSMutableArray::array();
  definition->addObject(NSArray::arrayWithObjects("name"_ns, str(name), nullptr));
  definition->addObject(NSArray::arrayWithObjects("field"_ns, "text"_ns, "as"_ns, "string"_ns, nullptr));
  Ref<OxSheet> sheet = adopt(OxSheet::alloc()->initWithArray_workspace(definition, w));
  w->sheets()->setObject_forKey(sheet.get(), str(name));

  press("OxActionOpenReportDesigner", sheet);
  const std::string path = std::string("layout/layout-") + name + ".xml";
  EXPECT_TRUE(fileExists(path));
  // The argument count must still be 2. A shell in between would split the name at its blanks and
  // run the two touch commands.
  EXPECT_EQ(designerRuns(1), std::vector<std::string>{designerLine(name)});
  EXPECT_FALSE(fileExists("pwned"));
  EXPECT_FALSE(fileExists("pwned2"));
}

TEST_F(ReportTest, UnwritableDefaultLayoutStillStartsTheDesigner) {
  OxWorkspace* w = makeWorkspace(standardConfiguration(kNoteSheet));
  writeStubDesigner();
  // Without the folder the default layout cannot be written. That is logged, but it must not keep
  // the designer from starting.
  fs::remove_all("layout");
  {
    CapturedOutput out;
    press("OxActionOpenReportDesigner", cast<OxSheet>(w->sheetNamed("pair"_ns)));
    EXPECT_EQ(out.text(), "cannot write XML to file\n");
  }
  EXPECT_EQ(designerRuns(1), std::vector<std::string>{designerLine("pair")});

  // Without a designer program the press only logs.
  fs::remove(OxActionOpenReportDesigner::kDesignerProgram);
  // Brought back so that the layout can be written again and the failed start is the only line in
  // the log.
  fs::create_directories("layout");
  CapturedOutput out;
  press("OxActionOpenReportDesigner", cast<OxSheet>(w->sheetNamed("pair"_ns)));
  EXPECT_EQ(out.text(), "cannot start the report designer oak-report-designer\n");
}

// ---- the PDF -------------------------------------------------------------------------

TEST_F(ReportTest, ReportPrintsTheRecordOnOnePageFollowingTheLayout) {
  OxWorkspace* w = makeWorkspace(standardConfiguration(kNoteSheet));
  NSMutableDictionary* customer = addRecord(w, "customer", {{"lastName", "Novak"}, {"firstName", "Jan"}});
  OxSheet* note = cast<OxSheet>(w->sheetNamed("note"_ns));
  NSDate* due = NSDate::dateWithString("2008-05-05 14:03:09 +0000"_ns);
  addValues(note, {{"title", "Quarterly report"_ns},
                   {"body", "one\rtwo\r\nthree\nfour"_ns},
                   {"due", due},
                   {"customer", customer->objectForKey("__recordId"_ns)},
                   {"supplier", "gone"_ns}});
  // Ten elements, and by chance ten texts: body gives four, while the empty field, the unknown
  // field and the empty label draw nothing.
  writeFile("layout/layout-note.xml",
            "<tool name=\"note\">\n"
            "<label posx=\"400\" posy=\"0\" fontfamily=\"Times New Roman\" fontsize=\"14\">Gr\xC3\xBC\xC3\x9F"
            "e</label>\n"
            "<field posx=\"20\" posy=\"100\" fontfamily=\"Times New Roman\" fontsize=\"11\">title</field>\n"
            "<field posx=\"20\" posy=\"200\" fontfamily=\"times new roman\" fontsize=\"9\">body</field>\n"
            "<label posx=\"20\" posy=\"300\" fontfamily=\"Arial\">Due</label>\n"
            "<field posx=\"220\" posy=\"300\" fontfamily=\"Verdana\" fontsize=\"10\">due</field>\n"
            "<field posx=\"20\" posy=\"400\" fontfamily=\"Tahoma\" fontsize=\"10\">customer</field>\n"
            "<field posx=\"20\" posy=\"440\" fontfamily=\"Tahoma\" fontsize=\"60\">supplier</field>\n"
            "<field posx=\"20\" posy=\"480\" fontfamily=\"Arial\" fontsize=\"10\">nothing</field>\n"
            "<field posx=\"20\" posy=\"500\" fontfamily=\"Arial\" fontsize=\"10\">unknownField</field>\n"
            "<label posx=\"20\" posy=\"520\" fontfamily=\"Arial\" fontsize=\"-3\"></label>\n"
            "</tool>\n");
  press("OxActionCreatePDF", note);
  EXPECT_EQ(opened, std::vector<std::string>{(fs::current_path() / "tmp/report.pdf").string()});
  EXPECT_TRUE(platform::messageBoxHistory().empty());
  // The report shows the record: its owner's alone.
  struct stat info {};
  ASSERT_EQ(::stat("tmp/report.pdf", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  PdfReader pdf(readFile("tmp/report.pdf"));
  const std::vector<int> pages = pdf.objectsOfType("Page");
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pdf.objectsOfType("Pages").size(), 1u);
  EXPECT_NE(pdf.dictionary(pdf.objectsOfType("Pages")[0]).find("/Count 1"), std::string::npos);
  // The content is compressed, and the page has the library's default size.
  const std::string page = pdf.dictionary(pages[0]);
  EXPECT_NE(pdf.dictionary(PdfReader::reference(page, "Contents")).find("/FlateDecode"), std::string::npos);
  const std::vector<double> box = PdfReader::numbers(page, "MediaBox");
  ASSERT_EQ(box.size(), 4u);
  // Layout positions count 800 units across the page and run down from 10 points below its top.
  // With W = 595.3, s is about 0.744: posx 400 lies at 297.7, and posy 100 at 841.9 - 10 - 74.4 =
  // 757.5.
  const double W = box[2], H = box[3], s = W / 800;
  EXPECT_NEAR(W, 595.3, 0.5);
  EXPECT_NEAR(H, 841.9, 1);

  const std::vector<DrawnText> texts = pdf.textsOfPage(pages[0]);
  // Labels use the regular face of a family and fields the bold one. Further lines of a value lie
  // 12 points lower whatever the font size, and a missing fontsize means 10.
  struct Expected {
    const char* bytes;
    const char* font;
    double size, x, y;
  } expected[] = {
      {"Gr\xFC\xDF"
       "e",
       "LiberationSerif", 14, 400 * s, H - 10},  // CP1250 bytes
      {"Quarterly report", "LiberationSerif-Bold", 11, 20 * s, H - 10 - 100 * s},
      // An unknown family (case counts) keeps the font before.
      {"one", "LiberationSerif-Bold", 9, 20 * s, H - 10 - 200 * s},
      {"two", "LiberationSerif-Bold", 9, 20 * s, H - 10 - 200 * s - 12},
      {"three", "LiberationSerif-Bold", 9, 20 * s, H - 10 - 200 * s - 24},
      {"four", "LiberationSerif-Bold", 9, 20 * s, H - 10 - 200 * s - 36},
      {"Due", "LiberationSans", 10, 20 * s, H - 10 - 300 * s},
      {"", "DejaVuSans-Bold", 10, 220 * s, H - 10 - 300 * s},
      {"Novak Jan", "LiberationSansNarrow-Bold", 10, 20 * s, H - 10 - 400 * s},
      {"???", "LiberationSansNarrow-Bold", 60, 20 * s, H - 10 - 440 * s},
  };
  const std::string dueText = text(due->oakDescription());
  ASSERT_EQ(texts.size(), std::size(expected));
  for (size_t i = 0; i < texts.size(); ++i) {
    const Expected& e = expected[i];
    // An empty entry in the table stands for the date, whose text is only known at run time.
    EXPECT_EQ(texts[i].bytes, *e.bytes ? e.bytes : dueText) << i;
    EXPECT_EQ(texts[i].font, e.font) << i;
    EXPECT_DOUBLE_EQ(texts[i].size, e.size) << i;
    EXPECT_NEAR(texts[i].x, e.x, 0.01) << i;
    EXPECT_NEAR(texts[i].y, e.y, 0.01) << i;
  }
  EXPECT_NE(dueText, text(due)) << "the short date form, not the archive form";
}

TEST_F(ReportTest, FailuresShowTheirAlertOrLogLineAndOpenNothing) {
  OxWorkspace* w = makeWorkspace(standardConfiguration(kNoteSheet));
  OxSheet* pair = cast<OxSheet>(w->sheetNamed("pair"_ns));
  addValues(pair, {{"a", "alpha"_ns}});
  const std::string layout = "<tool name=\"pair\"><field posx=\"1\" posy=\"1\" fontfamily=\"Arial\">a</field></tool>";
  // The order of the cases matters, since each one starts from the files the one before has left.
  // The last is the only one that leaves a report behind, which the earlier ones check is absent.
  struct Case {
    const char* situation;
    std::function<void()> arrange;
    const char* log;    // exact, or empty for none
    const char* alert;  // informative text key, or null for none
    bool reportOpened;
    const char* names = nullptr;  // the file the alert names, if it names one
  } cases[] = {
      {"no layout", [] { fs::remove("layout/layout-pair.xml"); }, "", "cannotfindlayoutpdf", false},
      {"malformed layout", [] { writeFile("layout/layout-pair.xml", "<tool><field>a</tool>"); }, "cannot parse XML\n",
       "pdf_badlayout", false, "layout/layout-pair.xml"},
      {"missing font",
       [&] {
         writeFile("layout/layout-pair.xml", layout);
         fs::remove("fonts/timesbold.ttf");
       },
       "ERROR: error_no=1017, detail_no=2\n", "pdf_notwritten", false, OxReport::kReportPath},
      {"missing tmp",
       [] {
         // Puts back the font that the case before removed. Both failures log the same line, so
         // otherwise this case would pass without testing the missing folder.
         OxReport::installSubstituteFonts("fonts"_ns);
         fs::remove_all("tmp");
       },
       "ERROR: error_no=1017, detail_no=2\n", "pdf_notwritten", false, OxReport::kReportPath},
      {"no viewer",
       [this] {
         fs::create_directories("tmp");
         openerAnswer = false;
       },
       "", "cannotlaunchpdf", true},
  };
  for (const Case& c : cases) {
    // Arranged before the output is captured, so that only the press itself can add to the log
    // that is compared.
    c.arrange();
    opened.clear();
    platform::clearMessageBoxHistory();
    CapturedOutput out;
    press("OxActionCreatePDF", pair);
    EXPECT_EQ(out.text(), c.log) << c.situation;
    const std::vector<platform::MessageBoxRecord> boxes = platform::messageBoxHistory();
    if (c.alert) {
      ASSERT_EQ(boxes.size(), 1u) << c.situation;
      EXPECT_EQ(utf8(boxes[0].caption), text(OxLocalizedString("error"))) << c.situation;
      std::string expected = text(c.names ? OxLocalizedStringWith(c.alert, {c.names}) : OxLocalizedString(c.alert));
      // Without a viewer the report is there all the same, and the alert
      // says where.
      if (c.reportOpened) {
        // The localized text holds a "%s" for the path; the filled-in sentence follows the alert's
        // own text after a blank.
        std::string where = text(OxLocalizedString("reportsavedas"));
        where.replace(where.find("%s"), 2, (fs::current_path() / "tmp/report.pdf").string());
        expected += " " + where;
      }
      EXPECT_EQ(utf8(boxes[0].text), expected) << c.situation;
    } else {
      EXPECT_TRUE(boxes.empty()) << c.situation;
    }
    // The recorder notes the path before it answers, so a refused opening counts as one as well.
    EXPECT_EQ(opened.size(), c.reportOpened ? 1u : 0u) << c.situation;
    EXPECT_EQ(fileExists("tmp/report.pdf"), c.reportOpened) << c.situation;
  }
}

TEST_F(ReportTest, EveryCharacterPrintsAndLongValuesContinueOnASecondPage) {
  OxWorkspace* w = makeWorkspace(standardConfiguration(kNoteSheet));
  OxSheet* note = cast<OxSheet>(w->sheetNamed("note"_ns));
  std::string body;
  // A "\r" follows every 40th word, from word39 on, and a blank follows the others. The lines
  // between are far wider than the box and have to wrap.
  for (int i = 0; i < 300; ++i) body += "word" + std::to_string(i) + (i % 40 == 39 ? "\r" : " ");
  addValues(note, {{"title", "Quarterly"_ns}, {"body", str(body)}});
  writeFile(
      "layout/layout-note.xml",
      "<tool name=\"note\">\n"
      "<label posx=\"20\" posy=\"0\" width=\"600\" fontfamily=\"Arial\" fontsize=\"12\">"
      "Preis 12 \xE2\x82\xAC \xF0\x9F\x98\x80</label>\n"
      "<field posx=\"20\" posy=\"40\" width=\"200\" fontfamily=\"Arial\">title</field>\n"
      "<field posx=\"100\" posy=\"900\" width=\"250\" height=\"100\" fontfamily=\"Times New Roman\">body</field>\n"
      "</tool>\n");
  {
    CapturedOutput out;
    press("OxActionCreatePDF", note);
    // The emoji is four bytes in UTF-8 and two units in UTF-16 but is counted as one character.
    // The euro sign has a glyph and is not counted.
    EXPECT_EQ(out.text(), "report: 1 character without a glyph in the report fonts, drawn as \"\xEF\xBF\xBD\"\n");
  }
  ASSERT_EQ(opened.size(), 1u);
  const PdfText pdf = readPdfText("tmp/report.pdf");
  ASSERT_GE(pdf.pages, 2);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix. The
  // emoji is read back as itself although its drawn shape is the replacement character.
  EXPECT_EQ(pdf.textOfPage(0).rfind("Preis 12 \xE2\x82\xAC \xF0\x9F\x98\x80 Quarterly word0 ", 0), 0u)
      << pdf.textOfPage(0);
  // The value wraps inside its box, goes on at the top of the next page,
  // and loses no word.
  const double s = pdf.width / 800;
  int next = 0;
  bool continued = false;
  for (const PdfWord& word : pdf.words) {
    if (word.text.rfind("word", 0) != 0) continue;
    // The running number catches a lost, doubled or misplaced word at once, and its final value of
    // 300 shows that the end was reached too.
    EXPECT_EQ(word.text, "word" + std::to_string(next++));
    // The box ends at posx 100 + width 250 = 350 layout units, about 260 points; half a point is
    // allowed for rounding.
    EXPECT_LE(word.xMax, 350 * s + 0.5) << word.text;
    if (word.page == 1 && !continued) {
      continued = true;
      // Pages count from 0 here and yMin from the top of the page, unlike the y of DrawnText. Only
      // the first word on the second page is tested for its height.
      EXPECT_LT(word.yMin, 20) << word.text;
    }
  }
  EXPECT_EQ(next, 300);
  EXPECT_TRUE(continued);
}

// ---- sheet names that would leave "layout/" ---------------------------------------

TEST_F(ReportTest, SheetNamesThatCouldLeaveTheLayoutFolderNameNoFile) {
  // Blanks are allowed. Both kinds of slash are refused, and so is \"..\" even in the middle of a
  // name, where it would not climb a folder.
  const struct {
    const char* name;
    const char* path;  // null: refused
  } cases[] = {
      {"orders", "layout/layout-orders.xml"},
      {"my notes", "layout/layout-my notes.xml"},
      {"sub/../../outside", nullptr},
      {"a/b", nullptr},
      {"a\\b", nullptr},
      {"..", nullptr},
      {"x..y", nullptr},
  };
  for (const auto& c : cases) {
    CapturedOutput out;
    NSString* path = OxLayout::pathForSheetName(str(c.name));
    // A null path is turned into a marker text, so that refused and accepted names go through the
    // same comparison.
    EXPECT_EQ(path ? text(path) : "<refused>", c.path ? c.path : "<refused>") << c.name;
    EXPECT_EQ(out.text(), c.path ? "" : std::string("sheet name '") + c.name + "' cannot name a layout file\n")
        << c.name;
  }

  // Both actions refuse such a sheet: nothing is written or read outside
  // "layout/", no designer starts and nothing opens.
  OxWorkspace* w = makeWorkspace(standardConfiguration());
  writeStubDesigner();
  // With this folder in place, "layout/layout-sub/../../outside.xml" would resolve to outside.xml
  // in the working directory. Without it the path would lead nowhere, and the checks below would
  // pass even if the name were used.
  fs::create_directories("layout/layout-sub");
  NSMutableArray* definition = NSMutableArray::array();
  definition->addObject(NSArray::arrayWithObjects("name"_ns, "sub/../../outside"_ns, nullptr));
  Ref<OxSheet> sheet = adopt(OxSheet::alloc()->initWithArray_workspace(definition, w));
  ASSERT_NE(sheet->matrix(), nullptr);
  {
    CapturedOutput out;
    press("OxActionOpenReportDesigner", sheet);
    EXPECT_EQ(out.text(), "sheet name 'sub/../../outside' cannot name a layout file\n");
  }
  EXPECT_FALSE(fileExists("outside.xml"));
  // Gives the PDF action a valid layout at the place the name points to, so that following the
  // name would produce a report.
  writeFile("outside.xml", "<tool><label posx=\"1\" posy=\"1\">outside</label></tool>");
  {
    CapturedOutput out;
    press("OxActionCreatePDF", sheet);
    EXPECT_EQ(out.text(), "sheet name 'sub/../../outside' cannot name a layout file\n");
  }
  EXPECT_FALSE(fileExists("tmp/report.pdf"));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(platform::messageBoxHistory().empty());
  // That something does not happen cannot be polled for, so a designer started by mistake gets 200
  // ms to write its log.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fileExists("designer.log"));
}

// ---- the sheet's buttons -----------------------------------------------------------

using ReportButtonTest = AppTest;

TEST_F(ReportButtonTest, TheDesignerButtonNeedsNoSelectedRecordThePdfButtonDoes) {
  // The sheet has a record, so what the Print button misses is a selection and not data.
  storeRecords("data/pair", {record({{"__recordId", "p1"}, {"a", "alpha"}})});
  // A main window as the application has one, and the sheet's own window.
  Ref<NSWindow> mainWindow =
      adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 200, 100), 1, 2, true));
  NSApplication::setMainWindow(mainWindow);
  makeWorkspace(configuration(" ((name pair) (field a as string) (action (Layout) OxActionOpenReportDesigner perform)"
                              "  (action (Print) OxActionCreatePDF perform))\n"));
  writeStubDesigner();
  // This fixture is not ReportTest and makes no layout folder, which the default layout needs.
  fs::create_directories("layout");
  OxSheet* s = showSheetWindow("pair");
  OxSheetForm* form = OxSheetForm::formOfSheet(s);
  ASSERT_EQ(form->sheetTableView()->selectedRow(), -1);
  NSButton* buttons[2] = {};
  int found = 0;
  // Only buttons with an entry in actionInfos are action buttons. They are taken in the order of
  // the form's objects, which has to match the configuration: Layout first, then Print.
  for (NSObject* o : *form->guiObjects())
    if (auto* b = cast<NSButton>(o); b && form->actionInfos()->objectForKey(b) && found < 2) buttons[found++] = b;
  ASSERT_EQ(found, 2);

  // The designer starts on the sheet; nothing asks for a record.
  input::click(handle(buttons[0]));
  pump();
  EXPECT_TRUE(platform::messageBoxHistory().empty());
  EXPECT_EQ(designerRuns(1), std::vector<std::string>{designerLine("pair")});
  EXPECT_TRUE(fileExists("layout/layout-pair.xml"));

  // Printing is of a record: it asks for one.
  input::click(handle(buttons[1]));
  pump();
  ASSERT_EQ(platform::messageBoxHistory().size(), 1u);
  // The caption is the label of the pressed button, which also confirms that the second one found
  // is Print.
  EXPECT_EQ(platform::messageBoxHistory()[0].caption, u"Print");
  EXPECT_FALSE(fileExists("tmp/report.pdf"));
}

// A layout beyond the limits is refused by the PDF action with the limit.
TEST_F(ReportTest, ALayoutBeyondTheLimitsIsNotPrinted) {
  OxWorkspace* w = makeWorkspace(standardConfiguration(kNoteSheet));
  OxSheet* pair = cast<OxSheet>(w->sheetNamed("pair"_ns));
  addValues(pair, {{"a", "alpha"_ns}});
  std::string many = "<tool name=\"pair\">\n";
  // The loop includes its upper bound, so the file holds exactly one element more than the limit.
  for (size_t i = 0; i <= OxLayout::kMaxElements; ++i) many += "<field posx=\"20\" posy=\"20\">a</field>\n";
  writeFile("layout/layout-pair.xml", many + "</tool>\n");
  platform::clearMessageBoxHistory();
  press("OxActionCreatePDF", pair);
  ASSERT_EQ(platform::messageBoxHistory().size(), 1u);
  const std::string limit = std::to_string(OxLayout::kMaxElements);
  // The alert has to name the limit. Its digits are ASCII, so widening them one by one gives the
  // right UTF-16 text to search for.
  EXPECT_NE(platform::messageBoxHistory()[0].text.find(std::u16string(limit.begin(), limit.end())),
            std::u16string::npos);
  EXPECT_FALSE(fileExists("tmp/report.pdf"));
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace oak::testing
