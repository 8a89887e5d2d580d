// The scanner: taking runs of members and non-members from the scan
// location, what it stores into the out parameter, and that the skip set is
// never applied.
#include <gtest/gtest.h>

#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSCharacterSet.h"
#include "foundation/NSScanner.h"
#include "foundation/NSString.h"

using namespace oak;

namespace {

class ScannerTest : public ::testing::Test {
 protected:
  // Owns the autoreleased scanners, sets and strings of a test until the test ends.
  AutoreleasePool pool;
};

TEST_F(ScannerTest, ScansRunsFromTheLocation) {
  // Each row gives the text, the start and the set, then the expected return value, the text
  // stored and the location afterwards. A scan that takes nothing returns false and leaves the
  // location where it was, even at 10 in a text of 3.
  struct Case {
    const char* text;
    uint32_t from;
    const char* set;
    bool members;  // scanCharactersFromSet: / scanUpToCharactersFromSet:
    bool taken;
    const char* into;
    uint32_t location;
  } cases[] = {
      {"  (a b)", 0, " \t\r\n", true, true, "  ", 2},
      {"  (a b)", 2, " \t\r\n", true, false, "", 2},
      {"sheet (a b) c)", 0, ") \t\r\n", false, true, "sheet", 5},
      {"a(b c))", 0, ") \t\r\n", false, true, "a(b", 3},  // "(" inside an atom is ordinary
      {"x)", 1, ") \t\r\n", false, false, "", 1},
      {"abc", 0, ") ", false, true, "abc", 3},  // stops at the end of the text
      {"abc", 3, ") ", false, false, "", 3},
      {"abc", 10, "abc", true, false, "", 10},  // a location past the end takes nothing
      {"", 0, "a", false, false, "", 0},
      {"\xC3\xBC\xC3\xBCx", 0, "\xC3\xBC", true, true, "\xC3\xBC\xC3\xBC", 2},  // locations count characters
      {"ab\xC3\xBC", 1, "", false, true, "b\xC3\xBC", 3},
      // Beyond U+FFFF: a surrogate pair is one character, taken or left whole.
      {"\xF0\x9F\x98\x80\xE2\x82\xAC)", 0, ")", false, true, "\xF0\x9F\x98\x80\xE2\x82\xAC", 3},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80x", 0, "\xF0\x9F\x98\x80", true, true, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 4},
      {"\xF0\x9F\x98\x81", 0, "\xF0\x9F\x98\x80", true, false, "", 0},  // the same high half is no match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.from));
    NSScanner* scanner = NSScanner::scannerWithString(NSString::stringWithUTF8String(c.text));
    scanner->setScanLocation(c.from);
    NSCharacterSet* set = NSCharacterSet::characterSetWithCharactersInString(NSString::stringWithUTF8String(c.set));
    // Starts with a text that no row expects, so a scan that failed to store anything would be
    // noticed. When nothing is taken, an empty string is stored, not null.
    NSString* into = "unset"_ns;
    bool taken = c.members ? scanner->scanCharactersFromSet_intoString(set, &into)
                           : scanner->scanUpToCharactersFromSet_intoString(set, &into);
    EXPECT_EQ(taken, c.taken);
    ASSERT_NE(into, nullptr);
    EXPECT_EQ(into->view(), c.into) << "the out parameter is stored in every case";
    EXPECT_EQ(scanner->scanLocation(), c.location);
  }
}

TEST_F(ScannerTest, TheSkipSetIsStoredButNeverApplied) {
  NSString* text = " a"_ns;
  Ref<NSScanner> scanner = adopt(NSScanner::alloc()->initWithString(text));
  // Compares pointers, not contents.
  EXPECT_EQ(scanner->string(), text) << "retained, not copied";
  EXPECT_EQ(scanner->scanLocation(), 0u);
  NSCharacterSet* white = NSCharacterSet::whitespaceAndNewlineCharacterSet();
  scanner->setCharactersToBeSkipped(white);
  EXPECT_EQ(scanner->charactersToBeSkipped(), white);
  // The location is on a space, which is a member, so there is nothing to take. Had the skip set
  // been applied, the scanner would have moved to the letter and taken it.
  EXPECT_FALSE(scanner->scanUpToCharactersFromSet_intoString(white, nullptr));
  EXPECT_EQ(scanner->scanLocation(), 0u);
  // The space the skip set would have swallowed is still there to be scanned. Null is accepted
  // when the text is not wanted.
  EXPECT_TRUE(scanner->scanCharactersFromSet_intoString(white, nullptr));
  EXPECT_EQ(scanner->scanLocation(), 1u);
}

TEST_F(ScannerTest, AlternatingScansWalkATextToItsEnd) {
  NSCharacterSet* white = NSCharacterSet::whitespaceAndNewlineCharacterSet();
  NSScanner* scanner = NSScanner::scannerWithString("one  two\tthree\n"_ns);
  std::string words;
  NSString* word = nullptr;
  while (true) {
    // The result is ignored because a word may start right at the location, as the first one does.
    scanner->scanCharactersFromSet_intoString(white, nullptr);
    // After white space has been passed, the next character is a word or the text is over, so
    // false can only mean the end. The scan needs both steps in this order to make progress on
    // every round.
    if (!scanner->scanUpToCharactersFromSet_intoString(white, &word)) break;
    words += std::string(word->view()) + "|";
  }
  EXPECT_EQ(words, "one|two|three|");
  EXPECT_EQ(scanner->scanLocation(), scanner->string()->length());
  // The last scan, the one that failed after the final line feed, overwrote the word with an empty
  // string.
  EXPECT_EQ(word->view(), "");
}

TEST_F(ScannerTest, OperationsByName) {
  NSScanner* scanner = NSScanner::scannerWithString("abc"_ns);
  // The plain integer is passed as the argument, and the location comes back in the integer
  // member.
  send(scanner, "setScanLocation:", 2);
  EXPECT_EQ(send(scanner, "scanLocation").integer, 2);
  EXPECT_EQ(send(scanner, "string").object, "abc"_ns);
}

}  // namespace
