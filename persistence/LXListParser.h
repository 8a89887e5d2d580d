// LXListParser: reads the parenthesised list syntax of the configuration
// into nested arrays of strings.
//
// A document is one list, optionally preceded by white space (blank, tab,
// line feed, carriage return); whatever follows its closing ")" is not
// read. A list is "(" followed by items separated by white space, then ")".
// An item is a nested list or an atom: a maximal run of characters other
// than ")" and white space. A "(" opens a list only where an item starts;
// inside an atom it is an ordinary character. There is no quoting, escaping,
// comment or number syntax: every atom is a string.
//
// Errors are logged and make the whole parse yield null: "'(' expected"
// when the document does not start with "(", and "identifier(s) or ')'"
// once for every list still open when the text ends. Lists nested deeper
// than kMaxDepth are refused ("lists nested too deeply"): arrays nested
// that deep could not even be released without exhausting the stack.
//
// Ownership: listParserWithString: and the parse results are registered in
// the current pool. The parser holds its scanner with one reference.
// Threading: a parser is used by one thread at a time; the class's
// character sets are made once and only read afterwards.
#pragma once

#include "foundation/NSArray.h"
#include "foundation/NSObject.h"
#include "foundation/NSScanner.h"
#include "foundation/NSString.h"

namespace oak {

class LXListParser : public NSObject {
  OAK_CLASS(LXListParser, NSObject)
 public:
  static LXListParser* listParserWithString(NSString* text);
  LXListParser* initWithString(NSString* text);

  // The whole document: parse(true).
  NSMutableArray* parse() { return parse(true); }
  // One list. With `top` set the opening "(" is still to be read (after
  // white space); with it clear the caller has consumed it already.
  NSMutableArray* parse(bool top);

  NSScanner* scanner() const { return scanner_; }

  // The deepest nesting of lists a document may have (the configuration
  // nests a few levels).
  static constexpr size_t kMaxDepth = 1000;

 private:
  void skipWhiteSpace();
  // The character at the scan location; 0 at the end of the text.
  uint16_t current();

  Ref<NSScanner> scanner_;
};

}  // namespace oak
