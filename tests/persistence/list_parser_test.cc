// The list syntax parser: documents against their nested arrays, and the
// two error messages with their counts.
#include <gtest/gtest.h>

#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSString.h"
#include "persistence/LXListParser.h"
#include "tests/foundation/capture.h"
#include "tests/persistence/helpers.h"

using namespace oak;
using oak::testing::S;

namespace {

// The parse as text: lists in brackets, atoms in quotes, so that the
// boundaries of every atom show; "null" for a failed parse.
std::string shape(NSObject* o) {
  if (!o) return "null";
  if (auto* s = cast<NSString>(o)) return "'" + std::string(s->view()) + "'";
  auto* a = cast<NSArray>(o);
  if (!a) return "?";
  std::string out = "[";
  for (uint32_t i = 0; i < a->count(); ++i) {
    if (i) out += " ";
    out += shape(a->objectAtIndex(i));
  }
  return out + "]";
}

TEST(ListParser, Documents) {
  AutoreleasePool pool;
  struct Case {
    const char* text;
    const char* parsed;
  } cases[] = {
      {"(sheet (a b) c)", "['sheet' ['a' 'b'] 'c']"},
      {"()", "[]"},
      {"  \r\n(x)", "['x']"},
      {"(a(b c))", "['a(b' 'c']"},  // the "(" inside an atom opens nothing
      {"(a) b c", "['a']"},         // text after the document is not read
      {"(a))))(", "['a']"},
      {"(\"two words\")", "['\"two' 'words\"']"},
      {"( ( ) (()) )", "[[] [[]]]"},
      {"(\ta\t\tb\r\nc )", "['a' 'b' 'c']"},
      {"(a\fb c\xC2\xA0"
       "d)",
       "['a\fb' 'c\xC2\xA0"
       "d']"},  // form feed and no-break space are atom characters
      {"(# comment-like (x))", "['#' 'comment-like' ['x']]"},
      {"(a'b \"c)", "['a'b' '\"c']"},
  };
  for (const Case& c : cases) {
    CapturedOutput out;
    EXPECT_EQ(shape(LXListParser::listParserWithString(S(c.text))->parse()), c.parsed) << c.text;
    EXPECT_EQ(out.text(), "") << c.text;
  }
  // The result and nested lists are mutable arrays.
  NSMutableArray* r = LXListParser::listParserWithString(S("((a))"))->parse();
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->className()->UTF8String(), "NSMutableArray");
  EXPECT_STREQ(r->objectAtIndex(0)->className()->UTF8String(), "NSMutableArray");
}

TEST(ListParser, Errors) {
  AutoreleasePool pool;
  const std::string open = "identifier(s) or ')'\n";
  struct Case {
    const char* text;
    std::string log;
  } cases[] = {
      {"", "'(' expected\n"}, {"   ", "'(' expected\n"}, {")", "'(' expected\n"},     {"x (a)", "'(' expected\n"},
      {"((a)", open},         {"((a", open + open},      {"(((", open + open + open}, {"(a b", open},
  };
  for (const Case& c : cases) {
    CapturedOutput out;
    EXPECT_EQ(LXListParser::listParserWithString(S(c.text))->parse(), nullptr) << c.text;
    EXPECT_EQ(out.text(), c.log) << c.text;
  }
}

TEST(ListParser, NestingIsBounded) {
  AutoreleasePool pool;
  auto nested = [](size_t depth) { return std::string(depth, '(') + std::string(depth, ')'); };
  NSObject* r = LXListParser::listParserWithString(S(nested(LXListParser::kMaxDepth).c_str()))->parse();
  for (size_t i = 1; i < LXListParser::kMaxDepth && r; ++i) r = cast<NSArray>(r)->objectAtIndex(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(cast<NSArray>(r)->count(), 0u);

  CapturedOutput out;
  EXPECT_EQ(LXListParser::listParserWithString(S(nested(LXListParser::kMaxDepth + 1).c_str()))->parse(), nullptr);
  EXPECT_EQ(out.text(), "lists nested too deeply\n");
}

TEST(ListParser, InnerListWithTheOpeningAlreadyRead) {
  AutoreleasePool pool;
  LXListParser* p = LXListParser::listParserWithString(S("(a (b)) rest"));
  p->scanner()->setScanLocation(1);
  EXPECT_EQ(shape(p->parse(false)), "['a' ['b']]");
  EXPECT_EQ(p->scanner()->scanLocation(), 7u);
}

TEST(ListParser, CharactersBeyondTwoBytesAreKept) {
  AutoreleasePool pool;
  CapturedOutput out;
  // U+20AC (three UTF-8 bytes) and an emoji (a surrogate pair) are atoms'
  // characters like any other.
  EXPECT_EQ(shape(LXListParser::listParserWithString(S("(\xE2\x82\xAC \xF0\x9F\x98\x80x)"))->parse()),
            "['\xE2\x82\xAC' '\xF0\x9F\x98\x80x']");
  EXPECT_EQ(out.text(), "");
}

}  // namespace
