#include "foundation/NSString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSLog.h"

namespace oak {

OAK_DEFINE_CLASS(NSString, NSObject,
                 .methods({oak::method("compare:", &NSString::compare), oak::method("trim", &NSString::trim),
                           oak::method("description", &NSString::description),
                           oak::method("lowercaseString", &NSString::lowercaseString),
                           oak::method("capitalizedString", &NSString::capitalizedString),
                           oak::method("intValue", &NSString::intValue),
                           oak::method("length", &NSString::length),
                           oak::method("isEqual:", &NSString::isEqual),
                           oak::method("isEqualToString:", &NSString::isEqualToString),
                           oak::method("stringByAppendingString:", &NSString::stringByAppendingString),
                           oak::method("componentsSeparatedByString:", &NSString::componentsSeparatedByString),
                           oak::method("split", &NSString::split)}));
OAK_DEFINE_CLASS(NSMutableString, NSString,
                 .methods({oak::method("appendString:", &NSMutableString::appendString)}));
OAK_DEFINE_CLASS(NSConstantString, NSString);

namespace {

constexpr size_t kFormatLimit = 100000;        // stringWithFormat:, stringByAppendingFormat:
constexpr size_t kAppendFormatLimit = 1000;    // appendFormat:

// Formats into a string of at most `limit` bytes including the NUL: longer
// results are cut at the limit instead of overrunning a buffer.
std::string formatLimited(size_t limit, const char* format, va_list args) {
  std::string out(limit, '\0');
  int n = std::vsnprintf(out.data(), limit, format, args);
  if (n < 0) return std::string();
  out.resize(std::min(static_cast<size_t>(n), limit - 1));
  return out;
}

}  // namespace

// ---- creation ---------------------------------------------------------------

NSString* NSString::initWithUTF8String(const char* text) {
  text_.assign(text ? text : "");
  textChanged();
  return this;
}

NSString* NSString::initWithBytes_length(const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  size_t n = p ? strnlen(p, length) : 0;
  text_.assign(p ? p : "", n);
  textChanged();
  return this;
}

NSString* NSString::initWithString(NSString* other) {
  text_ = other ? other->text_ : std::string();
  textChanged();
  return this;
}

NSString* NSString::string() { return static_cast<NSString*>(NSString::alloc()->init()->autorelease()); }

NSString* NSString::stringWithUTF8String(const char* text) {
  return static_cast<NSString*>(NSString::alloc()->initWithUTF8String(text)->autorelease());
}

NSString* NSString::stringWithString(NSString* other) {
  return static_cast<NSString*>(NSString::alloc()->initWithString(other)->autorelease());
}

NSString* NSString::stringWithFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatLimited(kFormatLimit, format, args);
  va_end(args);
  NSString* s = NSString::alloc();
  s->text_ = std::move(text);
  return static_cast<NSString*>(s->autorelease());
}

NSString* NSString::stringByAppendingFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatLimited(kFormatLimit, format, args);
  va_end(args);
  NSMutableString* s = NSMutableString::alloc();
  s->text_ = text_ + text;
  return static_cast<NSString*>(s->autorelease());
}

NSString* NSString::stringByAppendingString(NSString* other) {
  NSMutableString* s = NSMutableString::alloc();
  s->text_ = text_;
  if (other) s->text_ += other->text_;
  return static_cast<NSString*>(s->autorelease());
}

// ---- UTF-16 form ------------------------------------------------------------

const uint16_t* NSString::UTF16String() {
  if (!utf16Built_) {
    utf16_.clear();
    utf16_.reserve(text_.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const size_t n = text_.size();
    size_t i = 0;
    while (i < n) {
      // Runs of ASCII convert one unit per byte.
      while (i < n && p[i] < 0x80) utf16_.push_back(static_cast<char16_t>(p[i++]));
      if (i >= n) break;
      unsigned char b = p[i];
      if ((b & 0xE0) == 0xC0) {
        unsigned next = (i + 1 < n) ? p[i + 1] : 0;
        utf16_.push_back(static_cast<char16_t>(((b & 0x1F) << 6) | (next & 0x3F)));
        i += 2;
      } else {
        utf16_.push_back(u'?');
        NSLog("unsupported Unicode character (> 0x07ff)");
        i += 1;
      }
    }
    utf16Built_ = true;
  }
  return reinterpret_cast<const uint16_t*>(utf16_.c_str());
}

uint32_t NSString::length() {
  UTF16String();
  return static_cast<uint32_t>(utf16_.size());
}

uint16_t NSString::characterAtIndex(uint32_t index) {
  UTF16String();
  return index < utf16_.size() ? static_cast<uint16_t>(utf16_[index]) : 0;
}

// ---- comparison -------------------------------------------------------------

bool NSString::isEqual(NSObject* other) {
  if (other == this) return true;
  auto* s = dynamic_cast<NSString*>(other);
  return s && s->text_ == text_;
}

int NSString::compare(NSString* other) const {
  std::string_view a = text_;
  std::string_view b = other ? std::string_view(other->text_) : std::string_view();
  int c = a.compare(b);  // char_traits<char>::compare is memcmp: unsigned bytes
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

uint32_t NSString::hash() {
  uint32_t h = 17;
  for (char c : text_) h = h * 37u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

// ---- copying ----------------------------------------------------------------

NSObject* NSString::copyWithZone(void*) { return retain(); }

NSObject* NSString::mutableCopyWithZone(void*) { return NSMutableString::alloc()->initWithString(this); }

NSObject* NSMutableString::copyWithZone(void*) { return NSMutableString::alloc()->initWithString(this); }

// ---- NSMutableString --------------------------------------------------------

NSMutableString* NSMutableString::string() {
  return static_cast<NSMutableString*>(NSMutableString::alloc()->init()->autorelease());
}

NSMutableString* NSMutableString::stringWithString(NSString* other) {
  return static_cast<NSMutableString*>(NSMutableString::alloc()->initWithString(other)->autorelease());
}

void NSMutableString::appendString(NSString* other) {
  if (!other) return;
  text_ += other->view();
  textChanged();
}

void NSMutableString::appendBytes(const char* bytes, size_t length) {
  if (!bytes) return;
  text_.append(bytes, strnlen(bytes, length));
  textChanged();
}

void NSMutableString::appendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  text_ += formatLimited(kAppendFormatLimit, format, args);
  va_end(args);
  textChanged();
}

// ---- literals ---------------------------------------------------------------

NSConstantString* NSConstantString::make(const char* text, size_t length) {
  NSConstantString* s = NSConstantString::alloc();
  s->text_.assign(text, strnlen(text, length));
  return s;
}

}  // namespace oak

#include <cstdlib>

#include "foundation/NSArray.h"
#include "foundation/NSCharacterSet.h"

namespace oak {

// ---- numbers ------------------------------------------------------------------

int NSString::intValue() const { return std::atoi(text_.c_str()); }

float NSString::floatValue() const { return static_cast<float>(std::atof(text_.c_str())); }

double NSString::doubleValue() const { return floatValue(); }

// ---- case ---------------------------------------------------------------------

NSString* NSString::lowercaseString() {
  NSString* s = NSString::alloc();
  s->text_ = text_;
  for (char& c : s->text_)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return static_cast<NSString*>(s->autorelease());
}

NSString* NSString::capitalizedString() {
  NSString* s = NSString::alloc();
  s->text_ = text_;
  if (!s->text_.empty() && s->text_[0] >= 'a' && s->text_[0] <= 'z') s->text_[0] = static_cast<char>(s->text_[0] - 'a' + 'A');
  return static_cast<NSString*>(s->autorelease());
}

// ---- trimming and splitting ---------------------------------------------------

namespace {
bool isWhite(uint16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

NSString* NSString::trim() {
  // White space is ASCII, so the bytes can be trimmed directly.
  size_t b = 0, e = text_.size();
  while (b < e && isWhite(static_cast<unsigned char>(text_[b]))) ++b;
  while (e > b && isWhite(static_cast<unsigned char>(text_[e - 1]))) --e;
  NSString* s = NSString::alloc();
  s->text_.assign(text_, b, e - b);
  return static_cast<NSString*>(s->autorelease());
}

NSMutableArray* NSString::split() { return splitBy(NSCharacterSet::whitespaceAndNewlineCharacterSet()); }

NSMutableArray* NSString::componentsSeparatedByString(NSString* separators) {
  return splitBy(NSCharacterSet::characterSetWithCharactersInString(separators));
}

NSMutableArray* NSString::splitBy(NSCharacterSet* separators) {
  NSMutableArray* parts = NSMutableArray::array();
  const uint32_t n = length();
  const uint16_t* units = UTF16String();
  uint32_t start = 0;
  // The character at index 0 is never a separator.
  for (uint32_t i = 1; i < n; ++i) {
    if (separators && separators->characterIsMember(units[i])) {
      parts->addObject(stringWithCharacters_length(units + start, i - start)->trim());
      start = i + 1;
    }
  }
  parts->addObject(stringWithCharacters_length(units + std::min(start, n), n - std::min(start, n))->trim());
  return parts;
}

// ---- from UTF-16 units ----------------------------------------------------------

NSString* NSString::initWithCharacters_length(const uint16_t* units, uint32_t length) {
  text_.clear();
  text_.reserve(length);
  for (uint32_t i = 0; units && i < length; ++i) {
    uint16_t u = units[i];
    if (u == 0) break;
    if (u < 0x80) {
      text_.push_back(static_cast<char>(u));
    } else if (u <= 0x7FF) {
      text_.push_back(static_cast<char>(0xC0 | (u >> 6)));
      text_.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      text_.push_back('?');
      NSLog("unsupported Unicode character (> 0x07ff)");
    }
  }
  textChanged();
  return this;
}

NSString* NSString::initWithUTF16String(const uint16_t* units) {
  uint32_t n = 0;
  while (units && units[n]) ++n;
  return initWithCharacters_length(units, n);
}

NSString* NSString::stringWithCharacters_length(const uint16_t* units, uint32_t length) {
  return static_cast<NSString*>(NSString::alloc()->initWithCharacters_length(units, length)->autorelease());
}

NSString* NSString::stringWithUTF16String(const uint16_t* units) {
  return static_cast<NSString*>(NSString::alloc()->initWithUTF16String(units)->autorelease());
}

}  // namespace oak
