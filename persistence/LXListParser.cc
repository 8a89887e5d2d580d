#include "persistence/LXListParser.h"

#include <vector>

#include "foundation/NSCharacterSet.h"
#include "foundation/NSLog.h"

namespace oak {

OAK_DEFINE_CLASS(LXListParser, NSObject,
                 .methods({oak::lambda("parse", [](LXListParser* p) { return p->parse(); }),
                           oak::lambda("parse:", [](LXListParser* p, bool top) { return p->parse(top); })}));

namespace {

// The characters that end an atom, in the order the parser has always
// listed them.
NSCharacterSet* atomStopSet() {
  static NSCharacterSet* set = NSCharacterSet::alloc()->initWithCharactersInString(") \t\r\n"_ns);
  return set;
}

// The scanner skips nothing by itself; the parser skips white space where
// the syntax allows it.
NSCharacterSet* emptySkipSet() {
  static NSCharacterSet* set = NSCharacterSet::alloc()->initWithCharactersInString(""_ns);
  return set;
}

// Blank, tab, line feed and carriage return: the members of
// whitespaceAndNewlineCharacterSet, made once rather than on every skip.
NSCharacterSet* whiteSpace() {
  static NSCharacterSet* set = NSCharacterSet::alloc()->initWithCharactersInString(" \t\n\r"_ns);
  return set;
}

}  // namespace

LXListParser* LXListParser::listParserWithString(NSString* text) {
  return autoreleased(LXListParser::alloc()->initWithString(text));
}

LXListParser* LXListParser::initWithString(NSString* text) {
  scanner_ = adopt(NSScanner::alloc()->initWithString(text ? text : ""_ns));
  scanner_->setCharactersToBeSkipped(emptySkipSet());
  return this;
}

void LXListParser::skipWhiteSpace() { scanner_->scanCharactersFromSet_intoString(whiteSpace(), nullptr); }

uint16_t LXListParser::current() {
  NSString* s = scanner_->string();
  return s ? s->characterAtIndex(scanner_->scanLocation()) : 0;
}

NSMutableArray* LXListParser::parse(bool top) {
  // The lists still open, innermost last. The parser keeps its own stack
  // rather than recursing and behaves as a recursive parser would: a nested
  // list is appended to its parent when its ")" is read.
  std::vector<Ref<NSMutableArray>> open;
  open.push_back(adopt(NSMutableArray::alloc()->init()));

  if (top) {
    skipWhiteSpace();
    if (current() != '(') {
      NSLog("'(' expected");
      return nullptr;
    }
    scanner_->setScanLocation(scanner_->scanLocation() + 1);
  }

  for (;;) {
    skipWhiteSpace();
    if (current() == '(') {
      if (open.size() >= kMaxDepth) {
        NSLog("lists nested too deeply");
        return nullptr;
      }
      scanner_->setScanLocation(scanner_->scanLocation() + 1);
      open.push_back(adopt(NSMutableArray::alloc()->init()));
      continue;
    }
    NSString* atom = nullptr;
    if (scanner_->scanUpToCharactersFromSet_intoString(atomStopSet(), &atom)) {
      open.back()->addObject(atom);
      continue;
    }
    // Nothing taken: the list ends here, at a ")" or at the end of the text.
    skipWhiteSpace();
    if (current() != ')') {
      // The text has ended: every open list fails, innermost first.
      for (size_t i = 0; i < open.size(); ++i) NSLog("identifier(s) or ')'");
      return nullptr;
    }
    scanner_->setScanLocation(scanner_->scanLocation() + 1);
    Ref<NSMutableArray> done = std::move(open.back());
    open.pop_back();
    if (open.empty()) return autoreleased(std::move(done));
    open.back()->addObject(done);
  }
}

}  // namespace oak
