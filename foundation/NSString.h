// NSString, NSMutableString and NSConstantString: text held as NUL-terminated
// UTF-8 with a UTF-16 form built on first need. Every Unicode character is
// kept: characters beyond U+FFFF take a surrogate pair (two units) in the
// UTF-16 form and four bytes in the UTF-8 text. Indices, lengths and ranges
// count UTF-16 units unless a byte count is stated. Bytes that are not
// valid UTF-8 stay in the text as they are; the UTF-16 form shows each such
// sequence as U+FFFD.
//
// Ownership: class operations return strings registered in the current
// pool. String literals ("text"_ns) are NSConstantString objects that live
// for the whole run.
//
// Threading: a string is used by one thread at a time; literals are safe to
// share because they never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <atomic>
#include <memory>

#include "foundation/NSObject.h"

namespace oak {

class NSArray;
class NSMutableArray;
class NSData;
class NSCharacterSet;

// A range of UTF-16 units (or bytes, where stated). "Not found" is the
// location NSNotFound with length 0.
struct NSRange {
  uint32_t location = 0;
  uint32_t length = 0;
};
constexpr uint32_t NSNotFound = 0xFFFFFFFFu;
inline NSRange NSMakeRange(uint32_t location, uint32_t length) { return NSRange{location, length}; }

// The replacement character that stands for text that cannot be decoded.
constexpr char32_t NSReplacementCharacter = 0xFFFD;

// One character of a UTF-16 text: its code point and how many units it
// takes.
struct NSUnicodeCharacter {
  char32_t value = 0;
  uint32_t units = 0;
};

// The character that starts at units[index] of a text of `count` units
// (index < count): a high surrogate followed by a low one is one character
// of two units; every other unit, an unpaired surrogate too, is one
// character of its own.
inline NSUnicodeCharacter NSCharacterAtUnit(const uint16_t* units, uint32_t count, uint32_t index) {
  const uint16_t u = units[index];
  if (u >= 0xD800 && u <= 0xDBFF && index + 1 < count) {
    const uint16_t low = units[index + 1];
    if (low >= 0xDC00 && low <= 0xDFFF)
      return {static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)), 2};
  }
  return {u, 1};
}

class NSString : public NSObject {
  OAK_CLASS(NSString, NSObject)
 public:
  // ---- creation ----
  NSString* init() { return this; }
  NSString* initWithUTF8String(const char* text);
  NSString* initWithCString(const char* text) { return initWithUTF8String(text); }
  NSString* initWithCString_encoding(const char* text, int) { return initWithUTF8String(text); }
  // The first `length` bytes of `bytes` (a NUL among them ends the text).
  NSString* initWithBytes_length(const void* bytes, size_t length);
  NSString* initWithString(NSString* other);
  // The data's bytes as text (the encoding is ignored); a NUL among them
  // ends the text.
  NSString* initWithData_encoding(NSData* data, int encoding);
  // UTF-16 units to UTF-8: a surrogate pair becomes one four-byte
  // character; an unpaired surrogate becomes U+FFFD and logs "unpaired
  // UTF-16 surrogate replaced by U+FFFD" (once per text); a 0 unit ends the
  // text.
  NSString* initWithCharacters_length(const uint16_t* units, uint32_t length);
  // As above, up to the first 0 unit.
  NSString* initWithUTF16String(const uint16_t* units);

  static NSString* string();
  static NSString* stringWithUTF8String(const char* text);
  static NSString* stringWithCString(const char* text) { return stringWithUTF8String(text); }
  static NSString* stringWithCString_encoding(const char* text, int) { return stringWithUTF8String(text); }
  static NSString* stringWithString(NSString* other);
  static NSString* stringWithCharacters_length(const uint16_t* units, uint32_t length);
  static NSString* stringWithUTF16String(const uint16_t* units);
  // printf rules; the result is limited to 100,000 bytes including the NUL.
  static NSString* stringWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // ---- conversion and inspection ----
  const char* UTF8String() const { return text_.c_str(); }
  const char* cString() const { return text_.c_str(); }
  const char* cStringUsingEncoding(int) const { return text_.c_str(); }
  // The UTF-8 text as a view (byte count without the NUL).
  std::string_view view() const { return text_; }
  size_t byteLength() const { return text_.size(); }
  // The cached UTF-16 form, ending in a 0 unit. Built on first need; a byte
  // sequence that is not valid UTF-8 (a stray continuation byte, an
  // overlong or cut-short sequence, an encoded surrogate, a code beyond
  // U+10FFFF) becomes U+FFFD for its longest valid beginning, and the text
  // logs "invalid UTF-8 replaced by U+FFFD" once.
  const uint16_t* UTF16String();
  // A single-byte text for the PDF fonts: the seven German letters become
  // their code page 1250 bytes, every other byte is copied. The buffer is
  // owned by the current pool and valid until that pool ends.
  const char* CP1250String();
  // The number of UTF-16 units (a character beyond U+FFFF counts two).
  uint32_t length();
  // The unit at `index` (half of a surrogate pair for a character beyond
  // U+FFFF); 0 past the end.
  uint16_t characterAtIndex(uint32_t index);
  NSString* description() override { return this; }
  // atoi of the text; atof narrowed to single precision; that value widened.
  int intValue() const;
  float floatValue() const;
  double doubleValue() const;

  // ---- comparison ----
  bool isEqual(NSObject* other) override;
  bool isEqualToString(NSString* other) const { return other && other->text_ == text_; }
  int compare(NSString* other) const;
  uint32_t hash() override;

  // ---- derivation (results registered in the current pool) ----
  // Indices and ranges count UTF-16 units. Ranges that run past the end are
  // cut at the end (a location past the end gives the empty string).
  NSString* substringToIndex(uint32_t n);
  NSString* substringFromIndex(uint32_t i);
  NSString* substringWithRange(NSRange range);
  // A new mutable string holding both texts.
  NSString* stringByAppendingString(NSString* other);
  // The formatted text (at most 100,000 bytes including the NUL) appended.
  NSString* stringByAppendingFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // ASCII "A"-"Z" to "a"-"z"; every other byte unchanged.
  NSString* lowercaseString();
  // Only the first character, and only an ASCII "a"-"z", becomes upper case.
  NSString* capitalizedString();
  // Without leading and trailing space, tab, line feed and carriage return.
  NSString* trim();
  // The first byte-exact occurrence of `other`: location in characters,
  // length `other`'s length; {NSNotFound, 0} when absent.
  NSRange rangeOfString(NSString* other);
  // Splits at every member of the set, except at index 0; every part is
  // trimmed. split uses the white-space set; componentsSeparatedByString:
  // the set of the separator's characters. New mutable arrays.
  NSMutableArray* split();
  NSMutableArray* splitBy(NSCharacterSet* separators);
  NSMutableArray* componentsSeparatedByString(NSString* separators);
  // Joins tokens as prose: single spaces, none after a one-character opening
  // token ( [ { ' < " and none before a one-character closing token
  // , . ; : ) ] } ' > ! ? ". Tokens equal to `omit` are left out.
  static NSString* stringWithArray(NSArray* tokens);
  static NSString* stringWithArray_omit(NSArray* tokens, NSString* omit);

  NSObject* copyWithZone(void* zone) override;
  NSObject* mutableCopyWithZone(void* zone) override;

  // For dictionary keys read from archives: a short immutable string is
  // replaced by one shared string with the same text, kept for the whole
  // run, so
  // that the thousands of records of a sheet hold one copy of each field
  // name. The table is bounded; other objects are returned unchanged.
  static NSObject* sharedKey(NSObject* key);

  void encodeWithCoder(NSCoder* coder) override;
  NSObject* initWithCoder(NSCoder* coder) override;

 protected:
  // The text changed: the UTF-16 form must be built again.
  void textChanged() {
    utf16_.reset();
    hash_.store(0, std::memory_order_relaxed);
  }
  std::string text_;

 private:
  void buildUTF16();
  // The UTF-16 form, built on first need and dropped when the text changes.
  std::unique_ptr<std::u16string> utf16_;
  // The hash, kept once computed (0: not yet, or a text whose hash is 0).
  // Relaxed atomics: two threads reading one shared key may both store it.
  std::atomic<uint32_t> hash_{0};

  friend class NSConstantString;
};

class NSMutableString : public NSString {
  OAK_CLASS(NSMutableString, NSString)
 public:
  static NSMutableString* string();
  static NSMutableString* stringWithString(NSString* other);
  NSMutableString* init() {
    NSString::init();
    return this;
  }
  NSMutableString* initWithString(NSString* other) {
    NSString::initWithString(other);
    return this;
  }
  NSMutableString* initWithCString(const char* text) {
    NSString::initWithUTF8String(text);
    return this;
  }
  void appendString(NSString* other);
  // Appends text of at most `length` bytes (a NUL among them ends it).
  void appendBytes(const char* bytes, size_t length);
  // printf rules; the formatted text is limited to 1,000 bytes.
  void appendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  NSObject* copyWithZone(void* zone) override;
};

// String literals. `"text"_ns` is one static NSConstantString per text. A
// literal's UTF-16 form is built when it is made, so that threads sharing a
// literal only ever read it.
class NSConstantString : public NSString {
  OAK_CLASS(NSConstantString, NSString)
 public:
  static NSConstantString* make(const char* text, size_t length);
  NSObject* retain() override { return this; }
  void release() override {}
  NSObject* autorelease() override { return this; }
  int32_t retainCount() const override { return 1; }
  NSObject* copyWithZone(void*) override { return this; }
};

namespace detail {
template <size_t N>
struct LiteralText {
  char text[N];
  constexpr LiteralText(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};
}  // namespace detail

template <detail::LiteralText S>
NSString* operator""_ns() {
  static NSConstantString* literal = NSConstantString::make(S.text, sizeof(S.text) - 1);
  return literal;
}

}  // namespace oak
