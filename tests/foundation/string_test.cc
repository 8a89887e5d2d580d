// Strings: the UTF-8 <-> UTF-16 rules and their log line, CP1250, hash,
// comparison, numbers, case, trimming, splitting, joining, substrings,
// searching, formatting limits, character sets and operations by name.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSCharacterSet.h"
#include "foundation/NSData.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "tests/foundation/capture.h"
#include "tests/support/literal.h"
#include "tests/support/ns_string.h"

using namespace oak;
using oak::testing::str;

namespace {

// The length is passed along with the pointer, so the copy does not depend on the closing 0 unit.
// Both calls need the UTF-16 form, so the first use of this helper on a fresh string is what
// builds it.
std::u16string unitsOf(NSString* s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s->UTF16String()), s->length());
}

// Elements must all be strings: the result of the cast is used unchecked, so a null slot or
// another class in the array would crash the test rather than fail it.
std::vector<std::string> texts(NSArray* a) {
  std::vector<std::string> out;
  for (NSObject* o : *a) out.emplace_back(cast<NSString>(o)->UTF8String());
  return out;
}

NSMutableArray* tokens(std::initializer_list<const char*> words) {
  NSMutableArray* a = NSMutableArray::array();
  for (const char* w : words) a->addObject(NSString::stringWithUTF8String(w));
  return a;
}

// gtest makes a new fixture for each TEST_F, so the pool opens before the body and drains after
// it. Autoreleased strings and arrays can therefore be held as plain pointers to the end of a
// test, but not beyond.
class StringTest : public ::testing::Test {
 protected:
  AutoreleasePool pool;
};

// ---- UTF-8 to UTF-16 and back ---------------------------------------------------

TEST_F(StringTest, UTF16FormKeepsEveryCharacterAndReplacesInvalidBytes) {
  // Some literals are written in two pieces because a hex escape takes in as many hex digits as
  // follow: "\xC3A" would be one oversized escape, while "\xC3" "A" is a byte and a letter. Keep
  // the pieces apart when adding rows whose next letter is a to f or A to F.
  struct Case {
    std::string bytes;
    std::u16string units;
    bool logged;  // "invalid UTF-8 replaced by U+FFFD", once per text
  } cases[] = {
      {"", u"", false},
      {"Abc", u"Abc", false},
      {"\xC3\xBC", u"\u00FC", false},  // one two-byte character
      {"\xDF\xBF", u"\u07FF", false},
      {"M\xC3\xBCller", u"M\u00FCller", false},
      {"\xE0\xA0\x80", u"\u0800", false},      // the smallest three-byte character
      {"5 \xE2\x82\xAC", u"5 \u20AC", false},  // the euro sign
      {"\xEF\xBF\xBF", u"\uFFFF", false},
      {"\xEF\xBF\xBD", u"\uFFFD", false},            // a replacement character of the text's own
      {"\xF0\x9F\x98\x80!", u"\U0001F600!", false},  // an emoji: a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", false},    // the largest character
      {"a\x80z", u"a\uFFFDz", true},                 // continuation byte without a lead
      {"\xC3", u"\uFFFD", true},                     // a lead at the end
      {"\xC3"
       "A",
       u"\uFFFDA", true},                             // the byte after a bad lead is read again
      {"\xC0\x80", u"\uFFFD\uFFFD", true},            // overlong form of U+0000
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD", true},  // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", true},  // an encoded surrogate
      {"\xE2\x82x", u"\uFFFDx", true},                // a sequence cut short: one U+FFFD
      {"\xF0\x9F\x98", u"\uFFFD", true},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", true},  // beyond U+10FFFF
      {"\xFF\xFE", u"\uFFFD\uFFFD", true},
  };
  // Surrogate pairs make the unit count differ from the character count: U+1F600 less 0x10000 is
  // 0xF600, which gives 0xD800 + 0x3D and 0xDC00 + 0x200, so the emoji followed by "!" has three
  // units.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    NSString* s = str(c.bytes);
    // Capturing starts after the string is made and before its UTF-16 form is first asked for. The
    // line expected below thus has to come from building the form, not from making the string.
    CapturedOutput out;
    EXPECT_EQ(unitsOf(s), c.units);
    EXPECT_EQ(s->length(), c.units.size());
    for (uint32_t i = 0; i < c.units.size(); ++i) EXPECT_EQ(s->characterAtIndex(i), c.units[i]) << i;
    EXPECT_EQ(s->UTF16String()[s->length()], 0) << "the form ends with a 0 unit";
    // By now the form has been asked for through the pointer, the length and the single units, so
    // a second build would show up as a second line. The line counts texts, not bytes: "\xC0\x80"
    // gives two U+FFFD but one line.
    EXPECT_EQ(out.text(), c.logged ? "invalid UTF-8 replaced by U+FFFD\n" : "") << "built once, logged once";
    EXPECT_EQ(s->view(), c.bytes) << "the text keeps its bytes";
  }
}

TEST_F(StringTest, FromUTF16UnitsToUTF8) {
  // In a u"" literal an escape such as \xD83D sets one raw unit, which is how a lone half can be
  // written; \U0001F600 yields a proper pair.
  struct Case {
    std::u16string units;
    // Units handed to the call, which may be fewer than the literal holds: 1 of the emoji's 2
    // leaves a lone high half. The row with a 0 unit needs all five units stored, because a string
    // built from the bare literal would stop at the 0 and a count of 5 would read past it.
    uint32_t count;
    std::string bytes;
    bool logged;  // "unpaired UTF-16 surrogate replaced by U+FFFD", once
  } cases[] = {
      {u"Az", 2, "Az", false},
      {u"\u0080\u00FC\u07FF", 3, "\xC2\x80\xC3\xBC\xDF\xBF", false},
      {u"a\u0800b", 3,
       "a\xE0\xA0\x80"
       "b",
       false},
      {u"\u20AC\uFFFF", 2, "\xE2\x82\xAC\xEF\xBF\xBF", false},
      {u"\U0001F600\U0010FFFF", 4, "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", false},
      {u"\xD83Dx", 2, "\xEF\xBF\xBDx", true},                  // a high surrogate alone
      {u"\xDE00", 1, "\xEF\xBF\xBD", true},                    // a low surrogate alone
      {u"\xDE00\xD83D", 2, "\xEF\xBF\xBD\xEF\xBF\xBD", true},  // the halves in the wrong order
      {u"\U0001F600", 1, "\xEF\xBF\xBD", true},                // a pair cut by the count
      {oak::testing::fullLiteral(u"ab\0cd"), 5, "ab", false},  // a 0 unit inside the count ends the text
      {u"abcd", 2, "ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Here the capture has to open before the string is made, because the conversion from UTF-16
    // is part of making it.
    CapturedOutput out;
    NSString* s = NSString::stringWithCharacters_length(reinterpret_cast<const uint16_t*>(c.units.data()), c.count);
    EXPECT_EQ(s->view(), c.bytes);
    EXPECT_EQ(out.text(), c.logged ? "unpaired UTF-16 surrogate replaced by U+FFFD\n" : "");
  }
  // No count is given for this array, so the 0 unit alone ends it and the x behind it must not
  // appear. The two units before the 0 are a pair and become one four-byte sequence.
  const uint16_t zeroEnded[] = {'h', 0xFC, 'i', 0xD83D, 0xDE00, 0, 'x'};
  EXPECT_STREQ(NSString::stringWithUTF16String(zeroEnded)->UTF8String(), "h\xC3\xBCi\xF0\x9F\x98\x80");
}

// The text includes U+D7FF and U+E000, the last character before the surrogate range and the first
// after it, so a range check that is off by one would turn one of them into U+FFFD.
TEST_F(StringTest, EveryCharacterSurvivesTheRoundTripThroughUTF16) {
  // One character of every UTF-8 length and the edges between them.
  const std::string text = "A\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
                           "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  NSString* s = str(text);
  EXPECT_EQ(s->length(), 15u);  // nine characters of one unit, three of two
  NSString* back = NSString::stringWithCharacters_length(s->UTF16String(), s->length());
  EXPECT_EQ(back->view(), text);
  EXPECT_TRUE(back->isEqual(s));
  // The hash is taken over the UTF-8 bytes, so it can only match if the round trip restored the
  // same bytes.
  EXPECT_EQ(back->hash(), s->hash());
}

TEST_F(StringTest, ChangingAMutableStringRebuildsItsUTF16Form) {
  NSMutableString* s = NSMutableString::stringWithString(str("ab"));
  // Asking for the length builds the UTF-16 form before the first change. Without this step the
  // checks below would pass even if appending left an old form in place.
  ASSERT_EQ(s->length(), 2u);
  s->appendString(str("\xC3\xBC"));
  EXPECT_EQ(s->length(), 3u);
  EXPECT_EQ(s->characterAtIndex(2), 0xFC);
  s->appendFormat("%d", 42);
  EXPECT_EQ(s->length(), 5u);
  // Index 3 is the "4" because the two-byte letter counts as one unit; in bytes the "4" sits at 4.
  EXPECT_EQ(s->substringFromIndex(3)->view(), "42");
  // The second argument is a byte count, so the z is left out.
  s->appendBytes("xyz", 2);
  EXPECT_EQ(unitsOf(s), u"ab\u00FC42xy");
}

TEST_F(StringTest, CharacterAtIndexPastTheEndIsZero) {
  NSString* s = str("ab");
  EXPECT_EQ(s->characterAtIndex(1), 'b');
  EXPECT_EQ(s->characterAtIndex(2), 0);
  // The largest index is tried because adding one to it wraps to 0, which would slip past a bounds
  // check written as index + 1 <= length.
  EXPECT_EQ(s->characterAtIndex(0xFFFFFFFFu), 0);
}

// A plain TEST without the fixture, so no pool is opened here for the main thread or for the two
// others.
TEST(StringThreads, ALiteralIsReadOnlyForThreadsThatShareIt) {
  // Both threads use the literal for the first time at once; its UTF-16 form
  // was built when it was made, so they only read it (checked by the
  // thread sanitizer configuration).
  auto use = [] {
    // The text has 22 ASCII characters and then one two-byte letter: 24 bytes but 23 units, with
    // the letter at index 22.
    NSString* s = "shared by two threads \xC3\xBC"_ns;
    EXPECT_EQ(s->length(), 23u);
    EXPECT_EQ(s->characterAtIndex(22), 0xFC);
  };
  std::thread a(use), b(use);
  // Both joins are needed: destroying a std::thread that is still joinable ends the whole program.
  a.join();
  b.join();
}

// ---- creation from data ---------------------------------------------------------

TEST_F(StringTest, InitWithDataTakesTheBytesUpToTheFirstNul) {
  // The last row gives its length explicitly, since a std::string made from the bare literal would
  // already stop at the NUL and the row would test nothing.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""}, {"(sheet a)\r\n", "(sheet a)\r\n"}, {"M\xC3\xBC", "M\xC3\xBC"}, {std::string("ab\0cd", 5), "ab"}};
  for (const Case& c : cases) {
    // The data object receives the full size, 5 for the row with a NUL, so the cut to "ab" has to
    // happen when the string is initialised from it.
    NSData* d = NSData::dataWithBytes_length(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    Ref<NSString> s = adopt(NSString::alloc()->initWithData_encoding(d, 4));
    EXPECT_EQ(s->view(), c.text);
  }
  // Null data gives an empty string, not a null one, so the result can be used without a check.
  Ref<NSString> none = adopt(NSString::alloc()->initWithData_encoding(nullptr, 4));
  EXPECT_EQ(none->view(), "");
}

// ---- CP1250 -----------------------------------------------------------------------

TEST_F(StringTest, CP1250MapsTheSevenGermanLettersAndCopiesEverythingElse) {
  // A mapped letter shrinks from two bytes to one. In "\xC3\xC3\xBC" the first C3 is not followed
  // by a byte that completes a letter, so it is copied alone and the scan goes on at the next
  // byte, where C3 BC becomes FC.
  struct Case {
    std::string utf8;
    std::string cp1250;
  } cases[] = {
      {"M\xC3\xBCller", "M\xFCller"},
      {"Stra\xC3\x9F", "Stra\xDF"},  // ends in sharp s, and stops there
      {"\xC3\xBC\xC3\xB6\xC3\xA4\xC3\x9F\xC3\x9C\xC3\x96\xC3\x84", "\xFC\xF6\xE4\xDF\xDC\xD6\xC4"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},        // other two-byte letters pass through
      {"5 \xE2\x82\xAC", "5 \xE2\x82\xAC"},  // so do longer sequences
      {"x\xC3", "x\xC3"},                    // a lead at the end
      {"\xC3\xC3\xBC", "\xC3\xFC"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(std::string(str(c.utf8)->CP1250String()), c.cp1250);
  }
}

TEST_F(StringTest, CP1250BufferBelongsToTheCurrentPool) {
  NSString* s = str("M\xC3\xBCller");
  // The string was made under the fixture's pool, and the new pool becomes the current one from
  // here. What it counts after the conversion is therefore the buffer alone.
  NSAutoreleasePool* inner = NSAutoreleasePool::alloc()->init();
  const char* bytes = s->CP1250String();
  EXPECT_EQ(inner->objectCount(), 1u);
  EXPECT_EQ(std::string(bytes), "M\xFCller");
  // The pointer in bytes is dead after this line, while the string lives on in the outer pool.
  // Callers that need the CP1250 text for longer than the current pool must copy it.
  inner->release();  // frees the buffer; LeakSanitizer would report it otherwise
}

// ---- hash, equality, comparison ---------------------------------------------------

TEST_F(StringTest, HashCountsBytesAsSignedValues) {
  // The hash starts at 17 and takes h * 37 + byte for each byte: "a" is 629 + 97 = 726, and "ab"
  // is 726 * 37 + 98 = 26960. Bytes from 0x80 up count as negative; read as unsigned, C3 BC would
  // give 30676 instead of 20948. Long texts wrap at 32 bits.
  struct Case {
    std::string text;
    uint32_t hash;
  } cases[] = {
      {"", 17u},
      {"a", 726u},
      {"ab", 26960u},
      {"\xC3\xBC", 20948u},  // 17*37 - 61, then *37 - 68
      {"Hello, world", 1170539737u},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       4204545152u},
      {"__recordId", 2721566647u},
      // Beyond U+07FF the hash is still that of the UTF-8 bytes.
      {"\xE2\x82\xAC", 815285u},
      {"\xF0\x9F\x98\x80", 30913520u},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC\xF0\x9F\x98\x80",
       3049170583u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(c.text)->hash(), c.hash) << c.text;
    // A mutable string equals an immutable one with the same bytes, so the two must also share a
    // hash or lookups by key would miss.
    EXPECT_EQ(NSMutableString::stringWithString(str(c.text))->hash(), c.hash) << "mutable: " << c.text;
  }
}

// Equality looks at the bytes and not at whether a string is mutable, a literal or made at run
// time. Another class is unequal even if it would print the same, and an empty string is not equal
// to null.
TEST_F(StringTest, IsEqualComparesTheBytesOfStringsOnly) {
  EXPECT_TRUE(str("abc")->isEqual(NSMutableString::stringWithString(str("abc"))));
  EXPECT_TRUE("abc"_ns->isEqual(str("abc")));
  EXPECT_FALSE(str("abc")->isEqual(str("abC")));
  EXPECT_FALSE(str("1")->isEqual(NSNumber::numberWithInt(1)));
  EXPECT_FALSE(str("")->isEqual(nullptr));
}

TEST_F(StringTest, CompareIsUnsignedByteOrder) {
  // Results are compared exactly, so compare must answer -1, 0 or 1 and not just any signed
  // difference. The last row fixes the byte order as unsigned: 0x80 is 128 and sorts after 0x7F,
  // whereas as a signed value it would sort before. The hash reads the same bytes as signed.
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"B", "a", -1},   {"a", "B", 1}, {"abc", "abc", 0},    {"", "", 0},           {"ab", "abc", -1},
      {"abc", "ab", 1}, {"", "a", -1}, {"\xC3\xBC", "z", 1}, {"Z\x80", "Z\x7F", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(str(c.a)->compare(str(c.b)), c.result) << c.a << " vs " << c.b;
}

// ---- numbers ----------------------------------------------------------------------

TEST_F(StringTest, NumbersFollowTheCLibraryAndSinglePrecision) {
  // The integer and the float are parsed separately, each stopping at the first character it can't
  // use: "1e3" is 1 as an integer because e ends it, but 1000 as a float. A space between the sign
  // and the digits leaves no number, so "- 5" is 0.
  struct Case {
    const char* text;
    int i;
    float f;
  } cases[] = {
      {"12abc", 12, 12.0f},  {"abc", 0, 0.0f},    {"", 0, 0.0f},       {"  -7", -7, -7.0f}, {"+3", 3, 3.0f},
      {"\t42\n", 42, 42.0f}, {"3.75x", 3, 3.75f}, {"1e3", 1, 1000.0f}, {"0.1", 0, 0.1f},    {"- 5", 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NSString* s = str(c.text);
    EXPECT_EQ(s->intValue(), c.i);
    EXPECT_EQ(s->floatValue(), c.f);
    // The double is expected to equal the widened float exactly, so "0.1" gives the float nearest
    // to 0.1, not the closer double.
    EXPECT_EQ(s->doubleValue(), static_cast<double>(c.f));
  }
  EXPECT_NE(str("0.1")->doubleValue(), 0.1) << "doubleValue is the single-precision value widened";
}

// ---- case ---------------------------------------------------------------------------

TEST_F(StringTest, CaseChangesOnlyASCIILetters) {
  // Capitalizing touches the first character only: the second word of "hello world" stays small,
  // and the capitals in "ABC" are not lowered.
  struct Case {
    std::string text;
    std::string capitalized;
    std::string lower;
  } cases[] = {
      {"hello world", "Hello world", "hello world"},
      {"Hello World", "Hello World", "hello world"},
      {"\xC3\xBC"
       "ber",
       "\xC3\xBC"
       "ber",
       "\xC3\xBC"
       "ber"},  // non-ASCII first letter: unchanged
      {"1st", "1st", "1st"},
      {"ABC \xC3\x9C", "ABC \xC3\x9C", "abc \xC3\x9C"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(c.text)->capitalizedString()->view(), c.capitalized) << c.text;
    EXPECT_EQ(str(c.text)->lowercaseString()->view(), c.lower) << c.text;
  }
}

// ---- trimming, splitting, joining -------------------------------------------------

TEST_F(StringTest, TrimDropsSpaceTabLineFeedAndCarriageReturnAtBothEnds) {
  // White space inside the text stays, and a text of nothing but white space becomes an empty
  // string rather than null.
  struct Case {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"  x y  ", "x y"},         {"   ", ""},          {"", ""},
      {"\t\r\nab\r\n", "ab"},     {"\fab\f", "\fab\f"},  // form feed is not white space
      {" \xC3\xBC ", "\xC3\xBC"},
  };
  for (const Case& c : cases) EXPECT_EQ(str(c.text)->trim()->view(), c.trimmed) << "[" << c.text << "]";
}

TEST_F(StringTest, SplittingNeverSeparatesAtIndexZeroAndTrimsEveryPart) {
  // Parts are cut first and trimmed afterwards, and a separator at index 0 stays in the first
  // part. So ",," gives "," and "": the first comma is text, the second separates. In "a, b,c" cut
  // at commas and spaces, the space directly after the first comma closes an empty part, which is
  // kept.
  struct Case {
    std::string text;
    std::string separators;  // empty: split (white space)
    std::vector<std::string> parts;
  } cases[] = {
      {"a,b", ",", {"a", "b"}},
      {",a", ",", {",a"}},
      {"a,,b", ",", {"a", "", "b"}},
      {"a, b ", ",", {"a", "b"}},
      {"", ",", {""}},
      {"a,", ",", {"a", ""}},
      {",,", ",", {",", ""}},
      {"a, b,c", ", ", {"a", "", "b", "c"}},  // every comma and every space separates
      {"a;b:c", ";:", {"a", "b", "c"}},
      {"x\xC3\xBCy", "\xC3\xBC", {"x", "y"}},
      {"one two\tthree\nfour", "", {"one", "two", "three", "four"}},
      {" lead", "", {"lead"}},  // index 0 is no separator; the part is trimmed
      {"a  b", "", {"a", "", "b"}},
      {"x\xE2\x82\xACy\xE2\x82\xAC", "\xE2\x82\xAC", {"x", "y", ""}},
      // An emoji separates as one character, and its halves never do.
      {"a\xF0\x9F\x98\x80"
       "b",
       "\xF0\x9F\x98\x80",
       {"a", "b"}},
      {"\xF0\x9F\x98\x80"
       "b",
       "\xF0\x9F\x98\x80",
       {"\xF0\x9F\x98\x80"
        "b"}},  // the first character never
      {"a\xF0\x9F\x98\x80"
       "b",
       "\xF0\x9F\x98\x81",
       {"a\xF0\x9F\x98\x80"
        "b"}},  // same high half, other low
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " by [" + c.separators + "]");
    NSString* s = str(c.text);
    // An empty separators field picks split(), so this table can't express a call with an empty
    // separator string.
    NSMutableArray* parts = c.separators.empty() ? s->split() : s->componentsSeparatedByString(str(c.separators));
    EXPECT_EQ(texts(parts), c.parts);
  }
  NSMutableArray* bySet = str("k=v")->splitBy(NSCharacterSet::characterSetWithCharactersInString("="_ns));
  EXPECT_EQ(texts(bySet), (std::vector<std::string>{"k", "v"}));
  // With no set there is nothing to cut at, and the whole text comes back as a single part.
  EXPECT_EQ(texts(str("a b")->splitBy(nullptr)), (std::vector<std::string>{"a b"}));
}

TEST_F(StringTest, StringWithArrayJoinsTokensAsProse) {
  // A space goes between two tokens unless the earlier one is an opener or the later one is a
  // closer. The double quote counts as both, so it joins on both sides. "(" is not a closer, so
  // "x" followed by "(" gets its space. Only single-character tokens have these roles, which is
  // why "((" is spaced like a word.
  struct Case {
    std::initializer_list<const char*> words;
    const char* omit;
    std::string text;
  } cases[] = {
      {{"Name", "(", "first", ")", ":"}, nullptr, "Name (first):"},
      {{"Export", "as", "CSV"}, nullptr, "Export as CSV"},
      {{"Why", "?", "Yes", "!"}, nullptr, "Why? Yes!"},  // "?" closes only
      {{"a", "[", "{", "<", "b", ">", "}", "]", "c"}, nullptr, "a [{<b>}] c"},
      {{"say", "\"", "hi", "\""}, nullptr, "say\"hi\""},  // the quote is in both sets
      {{"it", "'", "s"}, nullptr, "it's"},
      {{"a", ",", "b", ".", "c", ";", "d"}, nullptr, "a, b. c; d"},
      {{"(", "x", "("}, nullptr, "(x ("},
      {{"a", "-", "b", "((", "c"}, nullptr, "a - b (( c"},  // longer tokens are words
      {{"Save", "_", "record"}, "_", "Save record"},
      {{"_", "(", "_", "x"}, "_", "(x"},  // an omitted token leaves the previous one in effect
      {{}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A null omit drops no token. When one is given, dropped tokens are skipped entirely: in "_",
    // "(", "_", "x" the "x" still follows "(" and gets no space.
    NSString* omit = c.omit ? str(c.omit) : nullptr;
    EXPECT_EQ(NSString::stringWithArray_omit(tokens(c.words), omit)->view(), c.text);
  }
  EXPECT_EQ(NSString::stringWithArray(tokens({"x", ":", "y"}))->view(), "x: y");
}

// ---- substrings and searching -----------------------------------------------------

TEST_F(StringTest, SubstringsCountCharactersAndClampRangesPastTheEnd) {
  NSString* s = str("M\xC3\xBCller");                      // 6 characters, 7 bytes
  NSString* emoji = str("\xE2\x82\xAC\xF0\x9F\x98\x80!");  // 4 units, 8 bytes
  // The capture must be declared ahead of the table, because the substring calls run while the
  // table is being filled. Its text is not checked here.
  CapturedOutput out;                                      // the halves of a cut pair log their line
  // The results are plain pointers into the fixture's pool, taken before the loop runs. In the
  // wrapping row 3 + 0xFFFFFFFF is 2 in 32 bits, an end before the start, so the length has to be
  // limited to the 6 - 3 = 3 units that are left, which gives "ler".
  struct Case {
    NSString* result;
    std::string text;
  } cases[] = {
      {s->substringToIndex(2), "M\xC3\xBC"},
      {s->substringToIndex(0), ""},
      {s->substringToIndex(6), "M\xC3\xBCller"},
      {s->substringToIndex(100), "M\xC3\xBCller"},
      {s->substringFromIndex(1), "\xC3\xBCller"},
      {s->substringFromIndex(6), ""},
      {s->substringFromIndex(0xFFFFFFFFu), ""},
      {s->substringWithRange(NSMakeRange(1, 1)), "\xC3\xBC"},
      {s->substringWithRange(NSMakeRange(2, 3)), "lle"},
      {s->substringWithRange(NSMakeRange(4, 100)), "er"},
      {s->substringWithRange(NSMakeRange(3, 0xFFFFFFFFu)), "ler"},  // location + length wraps
      {s->substringWithRange(NSMakeRange(9, 2)), ""},
      {s->substringWithRange(NSMakeRange(NSNotFound, 0)), ""},
      {str("")->substringWithRange(NSMakeRange(0, 5)), ""},
      // An emoji is two units: taken whole, or split into U+FFFD halves.
      {emoji->substringToIndex(3), "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {emoji->substringFromIndex(3), "!"},
      {emoji->substringWithRange(NSMakeRange(1, 2)), "\xF0\x9F\x98\x80"},
      {emoji->substringToIndex(2), "\xE2\x82\xAC\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result->view(), c.text);
}

TEST_F(StringTest, RangeOfStringMatchesBytesAndReportsCharacters) {
  // Location and length are in UTF-16 units although the match is made on bytes. In the row with
  // the euro sign the match begins at byte 5, but the emoji counts 2 and the space 1, so the
  // location is 3.
  struct Case {
    std::string text;
    std::string needle;
    uint32_t location;
    uint32_t length;
  } cases[] = {
      {"hello world", "world", 6, 5},
      {"hello world", "o", 4, 1},
      {"M\xC3\xBCller", "ller", 2, 4},  // byte 3, character 2
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "\xC3\x9F"
       "e",
       3, 2},
      {"\xF0\x9F\x98\x80 \xE2\x82\xAC 5", "\xE2\x82\xAC", 3, 1},  // the emoji counts two units
      {"a\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 1, 2},
      {"abc", "abcd", NSNotFound, 0},
      {"abc", "C", NSNotFound, 0},  // no case folding
      {"abc", "", 0, 0},
      {"", "a", NSNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.needle);
    NSRange r = str(c.text)->rangeOfString(str(c.needle));
    EXPECT_EQ(r.location, c.location);
    EXPECT_EQ(r.length, c.length);
  }
  // A null needle is reported as not found, unlike an empty one, which is found at 0 with length
  // 0.
  NSRange none = str("abc")->rangeOfString(nullptr);
  EXPECT_EQ(none.location, NSNotFound);
  EXPECT_EQ(none.length, 0u);
}

// ---- formatting -----------------------------------------------------------------------

TEST_F(StringTest, FormattingFollowsPrintf) {
  // %05.1f rounds to 3.1 and fills up with zeros to five characters, and %lf prints six decimals
  // as %f does.
  EXPECT_EQ(
      NSString::stringWithFormat("%d|%s|%lf|%ld|%c|%x|%05.1f", -3, "t\xC3\xBC", 2.5, 7L, 'q', 255, 3.14159)->view(),
      "-3|t\xC3\xBC|2.500000|7|q|ff|003.1");
  NSString* joined = str("a")->stringByAppendingFormat("-%d", 1);
  EXPECT_EQ(joined->view(), "a-1");
  // Both appending calls are declared to return a plain string but hand back a mutable one, and
  // this check keeps it that way for code that casts the result.
  EXPECT_TRUE(joined->isKindOfClass(NSMutableString::classObject()));
  NSString* both = str("x")->stringByAppendingString(str("y"));
  EXPECT_EQ(both->view(), "xy");
  EXPECT_TRUE(both->isKindOfClass(NSMutableString::classObject()));
}

TEST_F(StringTest, FormattedTextIsCutAtItsLimit) {
  // Longer than the limits tested below, and made of one letter so that a cut leaves something
  // easy to check.
  const std::string big(250000, 'x');
  struct Case {
    // A copy of the result's bytes, so the loop does not depend on the string object. The limit
    // applies to the formatted part alone: in the last row the two bytes already there come on top
    // of the 99999.
    std::string text;
    size_t expected;
  } cases[] = {
      {NSString::stringWithFormat("%s", big.c_str())->UTF8String(), 99999},
      {NSString::stringWithFormat("%s", big.substr(0, 99999).c_str())->UTF8String(), 99999},
      {NSString::stringWithFormat("%s", big.substr(0, 600).c_str())->UTF8String(), 600},  // past the first buffer
      {str("ab")->stringByAppendingFormat("%s", big.c_str())->UTF8String(), 2 + 99999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text.size(), c.expected);
    // Beyond the size, this makes sure that nothing but the given letters got in, such as stray
    // bytes at the cut.
    EXPECT_EQ(c.text.find_first_not_of("abx"), std::string::npos);
  }

  NSMutableString* m = NSMutableString::stringWithString(str("ab"));
  m->appendFormat("%s", big.c_str());
  // Appending in place has a much lower limit than the calls above: 999 bytes for one call, not
  // for the whole string. The second append is exactly 999 long and goes in uncut, for 2000 in
  // all.
  EXPECT_EQ(m->byteLength(), 2u + 999u);
  m->appendFormat("%s", big.substr(0, 999).c_str());
  EXPECT_EQ(m->byteLength(), 2u + 999u + 999u);
  EXPECT_EQ(m->length(), 2u + 999u + 999u);
}

TEST_F(StringTest, AFormattedNulEndsTheText) {
  // printf counts the NUL and the c behind it, so the formatted length is 4, but the string must
  // end at the NUL with 2 bytes. Taking the length from the formatter's return value would break
  // this.
  EXPECT_EQ(NSString::stringWithFormat("ab%cc", 0)->byteLength(), 2u);
  const std::string long600(600, 'y');  // longer than the first formatting buffer
  EXPECT_EQ(NSString::stringWithFormat("%s%cz", long600.c_str(), 0)->byteLength(), 600u);
  // The same rule holds when appending: the NUL and the y after it are not added.
  NSMutableString* m = NSMutableString::string();
  m->appendFormat("x%cy", 0);
  EXPECT_EQ(m->view(), "x");
}

// ---- copies -------------------------------------------------------------------------

TEST_F(StringTest, CopiesOfMutableStringsAreNewMutableStrings) {
  NSString* s = str("abc");
  // Copying an immutable string hands back the same object with one more reference, which adopt
  // takes over and releases at the end of the scope.
  Ref<NSObject> same = adopt(s->copy());
  EXPECT_EQ(same.get(), s) << "immutable strings are shared";
  Ref<NSObject> m = adopt(s->mutableCopy());
  // This asks for the exact class and stops the test if it differs, which makes the unchecked
  // static_cast on the next line valid.
  ASSERT_TRUE(m->isMemberOfClass(NSMutableString::classObject()));
  auto* ms = static_cast<NSMutableString*>(m.get());
  Ref<NSObject> c = adopt(ms->copy());
  EXPECT_NE(c.get(), m.get());
  EXPECT_TRUE(c->isMemberOfClass(NSMutableString::classObject()));
  // The original is changed only after the copy was made, so a copy that shared its bytes would
  // now read "abcd".
  ms->appendString(str("d"));
  EXPECT_EQ(cast<NSString>(c.get())->view(), "abc");
  EXPECT_EQ(ms->view(), "abcd");
}

// ---- character sets ---------------------------------------------------------------

TEST_F(StringTest, CharacterSets) {
  NSCharacterSet* white = NSCharacterSet::whitespaceAndNewlineCharacterSet();
  for (uint16_t c : {u' ', u'\t', u'\n', u'\r'}) EXPECT_TRUE(white->characterIsMember(c)) << c;
  // The 0 character must not be a member: characterAtIndex answers 0 past the end, so a scan for
  // white space would otherwise take the end of a text for more of it.
  for (uint16_t c : {u'\f', u'\v', u'\u00A0', u'x', u'\0'}) EXPECT_FALSE(white->characterIsMember(c)) << c;
  EXPECT_NE(NSCharacterSet::whitespaceAndNewlineCharacterSet(), white) << "a new set on every call";

  NSString* members = str("a\xC3\xBC");
  NSCharacterSet* set = NSCharacterSet::characterSetWithCharactersInString(members);
  EXPECT_EQ(set->characters(), members) << "retained, not copied";
  EXPECT_TRUE(set->characterIsMember(0xFC));
  // Membership goes by character and not by byte: 0xC3 is only the first byte of the letter in the
  // set.
  EXPECT_FALSE(set->characterIsMember(0xC3));

  // A character beyond U+FFFF can't be passed to characterIsMember, which is asked about single
  // units here, so such members are found through longCharacterIsMember with the whole code point.
  NSCharacterSet* wide = NSCharacterSet::characterSetWithCharactersInString(str("\xE2\x82\xAC\xF0\x9F\x98\x80"));
  EXPECT_TRUE(wide->characterIsMember(0x20AC));
  EXPECT_TRUE(wide->longCharacterIsMember(0x1F600));
  EXPECT_FALSE(wide->characterIsMember(0xD83D)) << "half of a member pair is no member";
  EXPECT_FALSE(wide->characterIsMember(0xDE00));
  EXPECT_FALSE(wide->longCharacterIsMember(0x1F601));

  Ref<NSMutableCharacterSet> m = adopt(NSMutableCharacterSet::alloc()->init());
  EXPECT_FALSE(m->characterIsMember('a'));
  m->addCharactersInString(str("ab"));
  m->addCharactersInString(str("ba)"));
  // Added characters go at the end without removing duplicates, so "ab" and then "ba)" are kept as
  // "abba)".
  EXPECT_EQ(m->characters()->view(), "abba)");
  EXPECT_TRUE(m->characterIsMember(')'));
  EXPECT_FALSE(m->characterIsMember('c'));
}

// ---- operations by name -------------------------------------------------------------

TEST_F(StringTest, StringOperationsAnswerByName) {
  // The answer to a call by name is read from the field that suits the operation's result: object
  // for strings and arrays, integer for counts, comparisons and truth values, real for doubles.
  NSString* s = str("  42 apples ");
  EXPECT_EQ(cast<NSString>(send(s, "trim").object)->view(), "42 apples");
  EXPECT_EQ(send(s, "intValue").integer, 42);
  EXPECT_EQ(send(s, "length").integer, 12);
  // A string describes itself: the same object comes back, not a copy.
  EXPECT_EQ(send(s, "description").object, s);
  EXPECT_EQ(send(str("B"), "compare:", str("a")).integer, -1);
  EXPECT_EQ(send(str("b"), "compare:", str("a")).integer, 1);
  EXPECT_EQ(send(str("0.5"), "doubleValue").real, 0.5);
  EXPECT_EQ(send(str("a"), "hash").integer, 726);
  EXPECT_EQ(send(str("ab"), "isEqual:", str("ab")).integer, 1);
  EXPECT_EQ(cast<NSString>(send(str("hi"), "capitalizedString").object)->view(), "Hi");
  EXPECT_EQ(texts(cast<NSArray>(send(str("a,b"), "componentsSeparatedByString:", str(",")).object)),
            (std::vector<std::string>{"a", "b"}));
  NSMutableString* m = NSMutableString::string();
  send(m, "appendString:", str("z"));
  EXPECT_EQ(m->view(), "z");
  EXPECT_TRUE(s->respondsToSelector("substringFromIndex:"));

  // The sort finds compare: by its name on the elements, so it relies on the operation being
  // registered and on the byte order checked above, where capitals come before small letters.
  NSMutableArray* words = tokens({"pear", "Apple", "fig"});
  EXPECT_EQ(texts(words->sortedArrayUsingSelector("compare:")), (std::vector<std::string>{"Apple", "fig", "pear"}));
}

}  // namespace
