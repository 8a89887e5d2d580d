#include "foundation/NSString.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSCharacterSet.h"
#include "foundation/NSData.h"
#include "foundation/NSLog.h"

namespace oak {

OAK_DEFINE_CLASS(
    NSString, NSObject,
    .methods({oak::method("compare:", &NSString::compare), oak::method("trim", &NSString::trim),
              oak::method("description", &NSString::description), oak::method("hash", &NSString::hash),
              oak::method("lowercaseString", &NSString::lowercaseString),
              oak::method("capitalizedString", &NSString::capitalizedString),
              oak::method("intValue", &NSString::intValue), oak::method("floatValue", &NSString::floatValue),
              oak::method("doubleValue", &NSString::doubleValue), oak::method("length", &NSString::length),
              oak::method("characterAtIndex:", &NSString::characterAtIndex),
              oak::method("isEqual:", &NSString::isEqual), oak::method("isEqualToString:", &NSString::isEqualToString),
              oak::method("substringToIndex:", &NSString::substringToIndex),
              oak::method("substringFromIndex:", &NSString::substringFromIndex),
              oak::method("stringByAppendingString:", &NSString::stringByAppendingString),
              oak::method("componentsSeparatedByString:", &NSString::componentsSeparatedByString),
              oak::method("splitBy:", &NSString::splitBy), oak::method("split", &NSString::split)}));
OAK_DEFINE_CLASS(NSMutableString, NSString, .methods({oak::method("appendString:", &NSMutableString::appendString)}));
OAK_DEFINE_CLASS(NSConstantString, NSString);

namespace {

constexpr size_t kFormatLimit = 100000;      // stringWithFormat:, stringByAppendingFormat:
constexpr size_t kAppendFormatLimit = 1000;  // appendFormat:

// Formats into a text of at most `limit` bytes including the NUL. Longer
// results are cut at the limit instead of running past a buffer, and the
// text ends at the first NUL the format produced ("%c" with 0), since a
// string never holds one.
std::string formatLimited(size_t limit, const char* format, va_list args) {
  if (!format) return std::string();
  char small[512];
  const size_t first = std::min(sizeof small, limit);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, first, format, again);
  va_end(again);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < first) return std::string(small, strnlen(small, static_cast<size_t>(n)));
  const size_t size = std::min(static_cast<size_t>(n) + 1, limit);
  std::string out(size, '\0');
  std::vsnprintf(out.data(), size, format, args);
  out.resize(strnlen(out.data(), size - 1));
  return out;
}

bool isWhite(uint16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Appends the UTF-8 form of one character (at most U+10FFFF).
void appendUTF8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// One character decoded from UTF-8 and the bytes it took.
struct DecodedUTF8 {
  char32_t value;
  uint32_t bytes;
  bool valid = true;
};

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The character that starts at p[i] (i < n, p[i] not ASCII). The valid
// sequences are those of the Unicode standard's table of well-formed UTF-8:
// no overlong forms, no encoded surrogates, nothing beyond U+10FFFF. Any
// other byte sequence is U+FFFD for its longest beginning that could still
// have become a valid sequence (at least one byte), so decoding resumes at
// the first byte that cannot belong to it.
DecodedUTF8 decodeUTF8(const unsigned char* p, size_t n, size_t i) {
  const unsigned char b = p[i];
  const size_t left = n - i;
  constexpr DecodedUTF8 kOneBad{NSReplacementCharacter, 1, false};
  if (b >= 0xC2 && b <= 0xDF) {
    if (left < 2 || !isContinuation(p[i + 1])) return kOneBad;
    return {static_cast<char32_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F)), 2};
  }
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    if (left < 2 || p[i + 1] < lo || p[i + 1] > hi) return kOneBad;
    if (left < 3 || !isContinuation(p[i + 2])) return {NSReplacementCharacter, 2, false};
    return {static_cast<char32_t>(((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F)), 3};
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    if (left < 2 || p[i + 1] < lo || p[i + 1] > hi) return kOneBad;
    if (left < 3 || !isContinuation(p[i + 2])) return {NSReplacementCharacter, 2, false};
    if (left < 4 || !isContinuation(p[i + 3])) return {NSReplacementCharacter, 3, false};
    return {static_cast<char32_t>(((b & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) |
                                  (p[i + 3] & 0x3F)),
            4};
  }
  return kOneBad;  // a continuation byte without a lead, C0, C1, F5-FF
}

// The buffer behind CP1250String: a small object so that the current pool
// owns it and frees it when the pool ends.
class NSCP1250Buffer : public NSObject {
  OAK_CLASS(NSCP1250Buffer, NSObject)
 public:
  std::string bytes;
};

}  // namespace

OAK_DEFINE_ABSTRACT_CLASS(NSCP1250Buffer, NSObject);

// ---- creation ---------------------------------------------------------------

NSString* NSString::initWithUTF8String(const char* text) {
  text_.assign(text ? text : "");
  textChanged();
  return this;
}

NSString* NSString::initWithBytes_length(const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  text_.assign(p ? p : "", p ? strnlen(p, length) : 0);
  textChanged();
  return this;
}

NSString* NSString::initWithString(NSString* other) {
  text_ = other ? other->text_ : std::string();
  textChanged();
  return this;
}

NSString* NSString::initWithData_encoding(NSData* data, int) {
  if (!data) return initWithBytes_length(nullptr, 0);
  return initWithBytes_length(data->constBytes(), data->length());
}

NSString* NSString::initWithCharacters_length(const uint16_t* units, uint32_t length) {
  text_.clear();
  text_.reserve(length);
  bool unpaired = false;
  for (uint32_t i = 0; units && i < length;) {
    if (units[i] == 0) break;
    const NSUnicodeCharacter c = NSCharacterAtUnit(units, length, i);
    i += c.units;
    char32_t v = c.value;
    if (v >= 0xD800 && v <= 0xDFFF) {
      // Half of a pair without its other half: no character of its own.
      v = NSReplacementCharacter;
      unpaired = true;
    }
    appendUTF8(&text_, v);
  }
  if (unpaired) NSLog("unpaired UTF-16 surrogate replaced by U+FFFD");
  textChanged();
  return this;
}

NSString* NSString::initWithUTF16String(const uint16_t* units) {
  uint32_t n = 0;
  while (units && units[n]) ++n;
  return initWithCharacters_length(units, n);
}

NSString* NSString::string() { return make<NSString>(); }

NSString* NSString::stringWithUTF8String(const char* text) {
  return autoreleased(NSString::alloc()->initWithUTF8String(text));
}

NSString* NSString::stringWithString(NSString* other) { return autoreleased(NSString::alloc()->initWithString(other)); }

NSString* NSString::stringWithCharacters_length(const uint16_t* units, uint32_t length) {
  return autoreleased(NSString::alloc()->initWithCharacters_length(units, length));
}

NSString* NSString::stringWithUTF16String(const uint16_t* units) {
  return autoreleased(NSString::alloc()->initWithUTF16String(units));
}

NSString* NSString::stringWithFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatLimited(kFormatLimit, format, args);
  va_end(args);
  NSString* s = NSString::alloc();
  s->text_ = std::move(text);
  return autoreleased(s);
}

// ---- the UTF-16 form ----------------------------------------------------------

void NSString::buildUTF16() {
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const size_t n = text_.size();
  // Never more units than bytes: one to three bytes give one unit, four
  // bytes two, and each byte of an invalid sequence at most one.
  auto form = std::make_unique<std::u16string>(n, u'\0');
  char16_t* out = form->data();
  size_t i = 0, k = 0;
  bool invalid = false;
  while (i < n) {
    // Runs of ASCII become one unit per byte: find the run eight bytes at a
    // time, then widen it in one straight loop.
    size_t j = i;
    while (j + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + j, 8);
      if (w & 0x8080808080808080ull) break;
      j += 8;
    }
    while (j < n && p[j] < 0x80) ++j;
    const unsigned char* run = p + i;
    char16_t* to = out + k;
    for (size_t m = 0, len = j - i; m < len; ++m) to[m] = run[m];
    k += j - i;
    i = j;
    if (i >= n) break;
    const unsigned char b = p[i];
    if (b >= 0xC2 && b <= 0xDF && i + 1 < n && isContinuation(p[i + 1])) {
      // The letters of most European languages: two bytes, decoded here.
      out[k++] = static_cast<char16_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
      i += 2;
      continue;
    }
    const DecodedUTF8 d = decodeUTF8(p, n, i);
    i += d.bytes;
    if (!d.valid) invalid = true;
    if (d.value >= 0x10000) {
      out[k++] = static_cast<char16_t>(0xD800 + ((d.value - 0x10000) >> 10));
      out[k++] = static_cast<char16_t>(0xDC00 + ((d.value - 0x10000) & 0x3FF));
    } else {
      out[k++] = static_cast<char16_t>(d.value);
    }
  }
  if (invalid) NSLog("invalid UTF-8 replaced by U+FFFD");
  form->resize(k);
  form->shrink_to_fit();
  utf16_ = std::move(form);
}

const uint16_t* NSString::UTF16String() {
  if (!utf16_) buildUTF16();
  return reinterpret_cast<const uint16_t*>(utf16_->c_str());
}

uint32_t NSString::length() {
  if (!utf16_) buildUTF16();
  return static_cast<uint32_t>(utf16_->size());
}

uint16_t NSString::characterAtIndex(uint32_t index) {
  if (!utf16_) buildUTF16();
  return index < utf16_->size() ? static_cast<uint16_t>((*utf16_)[index]) : 0;
}

// ---- CP1250 -------------------------------------------------------------------

const char* NSString::CP1250String() {
  NSCP1250Buffer* buffer = NSCP1250Buffer::alloc();
  std::string& out = buffer->bytes;
  out.reserve(text_.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const size_t n = text_.size();
  for (size_t i = 0; i < n; ++i) {
    // C3 BC, B6, A4, 9F, 9C, 96, 84 (u, o, a umlaut, sharp s, U, O, A umlaut)
    // are the code page bytes FC, F6, E4, DF, DC, D6, C4: the second byte
    // plus 0x40. Every other byte passes through unchanged.
    if (p[i] == 0xC3 && i + 1 < n) {
      const unsigned char c = p[i + 1];
      if (c == 0xBC || c == 0xB6 || c == 0xA4 || c == 0x9F || c == 0x9C || c == 0x96 || c == 0x84) {
        out.push_back(static_cast<char>(c + 0x40));
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(p[i]));
  }
  const char* result = out.c_str();
  buffer->autorelease();  // without a pool this logs and the buffer leaks
  return result;
}

// ---- numbers ------------------------------------------------------------------

int NSString::intValue() const { return std::atoi(text_.c_str()); }

float NSString::floatValue() const { return static_cast<float>(std::atof(text_.c_str())); }

double NSString::doubleValue() const { return floatValue(); }

// ---- comparison ---------------------------------------------------------------

bool NSString::isEqual(NSObject* other) {
  if (other == this) return true;
  auto* s = dynamic_cast<NSString*>(other);
  return s && s->text_ == text_;
}

int NSString::compare(NSString* other) const {
  std::string_view a = text_;
  std::string_view b = other ? std::string_view(other->text_) : std::string_view();
  int c = a.compare(b);  // char_traits<char> compares bytes as unsigned values
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

uint32_t NSString::hash() {
  uint32_t h = hash_.load(std::memory_order_relaxed);
  if (h) return h;
  h = 17;
  for (char c : text_) h = h * 37u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  hash_.store(h, std::memory_order_relaxed);
  return h;
}

// ---- derivation ---------------------------------------------------------------

NSString* NSString::substringWithRange(NSRange range) {
  const uint32_t n = length();
  const uint32_t from = std::min(range.location, n);
  const uint32_t count = std::min(range.length, n - from);
  return stringWithCharacters_length(UTF16String() + from, count);
}

NSString* NSString::substringToIndex(uint32_t n) { return substringWithRange(NSMakeRange(0, n)); }

NSString* NSString::substringFromIndex(uint32_t i) { return substringWithRange(NSMakeRange(i, NSNotFound)); }

NSString* NSString::stringByAppendingString(NSString* other) {
  NSMutableString* s = NSMutableString::alloc();
  s->text_ = text_;
  if (other) s->text_ += other->text_;
  return autoreleased(s);
}

NSString* NSString::stringByAppendingFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatLimited(kFormatLimit, format, args);
  va_end(args);
  NSMutableString* s = NSMutableString::alloc();
  s->text_ = text_ + text;
  return autoreleased(s);
}

NSString* NSString::lowercaseString() {
  NSString* s = NSString::alloc();
  s->text_ = text_;
  for (char& c : s->text_)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return autoreleased(s);
}

NSString* NSString::capitalizedString() {
  NSString* s = NSString::alloc();
  s->text_ = text_;
  if (!s->text_.empty() && s->text_[0] >= 'a' && s->text_[0] <= 'z')
    s->text_[0] = static_cast<char>(s->text_[0] - 'a' + 'A');
  return autoreleased(s);
}

NSString* NSString::trim() {
  // The white-space characters are ASCII and no byte of a longer sequence
  // is ASCII, so trimming the bytes drops exactly the white characters.
  size_t b = 0, e = text_.size();
  while (b < e && isWhite(static_cast<unsigned char>(text_[b]))) ++b;
  while (e > b && isWhite(static_cast<unsigned char>(text_[e - 1]))) --e;
  NSString* s = NSString::alloc();
  s->text_.assign(text_, b, e - b);
  return autoreleased(s);
}

NSRange NSString::rangeOfString(NSString* other) {
  if (!other) return NSMakeRange(NSNotFound, 0);
  const size_t at = std::string_view(text_).find(other->text_);
  if (at == std::string_view::npos) return NSMakeRange(NSNotFound, 0);
  // The byte offset as an index of UTF-16 units, counted by the same steps
  // as the UTF-16 form.
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  uint32_t units = 0;
  for (size_t i = 0; i < at;) {
    if (p[i] < 0x80) {
      ++i;
      ++units;
      continue;
    }
    const DecodedUTF8 d = decodeUTF8(p, text_.size(), i);
    i += d.bytes;
    units += d.value >= 0x10000 ? 2 : 1;
  }
  return NSMakeRange(units, other->length());
}

// ---- splitting and joining ------------------------------------------------------

namespace {

// The units [b, e) without leading and trailing white space, as a new
// string registered in the current pool.
NSString* trimmedPart(const uint16_t* units, uint32_t b, uint32_t e) {
  while (b < e && isWhite(units[b])) ++b;
  while (e > b && isWhite(units[e - 1])) --e;
  return NSString::stringWithCharacters_length(units + b, e - b);
}

}  // namespace

NSMutableArray* NSString::split() {
  Ref<NSCharacterSet> white = adopt(NSCharacterSet::alloc()->initWithCharactersInString(" \t\n\r"_ns));
  return splitBy(white);
}

NSMutableArray* NSString::componentsSeparatedByString(NSString* separators) {
  Ref<NSCharacterSet> set = adopt(NSCharacterSet::alloc()->initWithCharactersInString(separators));
  return splitBy(set);
}

NSMutableArray* NSString::splitBy(NSCharacterSet* separators) {
  NSMutableArray* parts = NSMutableArray::array();
  const uint32_t n = length();
  const uint16_t* units = UTF16String();
  uint32_t start = 0;
  // The first character is never a separator. A surrogate pair is one
  // character: it separates when the set holds that character.
  uint32_t i = n ? NSCharacterAtUnit(units, n, 0).units : 0;
  while (i < n) {
    const NSUnicodeCharacter c = NSCharacterAtUnit(units, n, i);
    if (separators && separators->longCharacterIsMember(c.value)) {
      parts->addObject(trimmedPart(units, start, i));
      start = i + c.units;
    }
    i += c.units;
  }
  parts->addObject(trimmedPart(units, std::min(start, n), n));
  return parts;
}

namespace {

// The one-character tokens after which no space follows, and before which
// none is put. Only ASCII: see stringWithArray_omit.
constexpr std::u16string_view kOpening = u"([{'<\"";
constexpr std::u16string_view kClosing = u",.;:)]}'>!?\"";

bool inSet(std::u16string_view set, uint16_t c) { return c != 0 && set.find(static_cast<char16_t>(c)) != set.npos; }

}  // namespace

NSString* NSString::stringWithArray(NSArray* tokens) { return stringWithArray_omit(tokens, nullptr); }

// The sets hold only the ASCII marks. Code page quotation marks cannot occur
// as characters of a UTF-8 text (their bytes are not valid UTF-8), and
// typographic quotation marks are left as words of their own, as the
// configuration's texts have always been joined.
NSString* NSString::stringWithArray_omit(NSArray* tokens, NSString* omit) {
  Ref<NSMutableString> joined = adopt(NSMutableString::alloc()->init());
  uint16_t previous = 0;
  const uint32_t count = tokens ? tokens->count() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    NSObject* o = tokens->objectAtIndex(i);
    NSString* w = cast<NSString>(o);
    if (!w && o) w = o->description();
    if (!w) continue;
    if (omit && omit->isEqual(w)) continue;
    const uint16_t c = w->length() == 1 ? w->characterAtIndex(0) : 0;
    if (!inSet(kOpening, previous) && !inSet(kClosing, c)) joined->appendBytes(" ", 1);
    joined->appendString(w);
    previous = c;
  }
  return joined->trim();
}

// ---- copying ----------------------------------------------------------------

NSObject* NSString::copyWithZone(void*) { return retain(); }

NSObject* NSString::mutableCopyWithZone(void*) { return NSMutableString::alloc()->initWithString(this); }

// ---- NSMutableString --------------------------------------------------------

NSObject* NSMutableString::copyWithZone(void*) { return NSMutableString::alloc()->initWithString(this); }

NSMutableString* NSMutableString::string() { return make<NSMutableString>(); }

NSMutableString* NSMutableString::stringWithString(NSString* other) {
  return autoreleased(NSMutableString::alloc()->initWithString(other));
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

// ---- shared keys ------------------------------------------------------------

NSObject* NSString::sharedKey(NSObject* key) {
  constexpr size_t kMaxKeyBytes = 64;
  constexpr size_t kMaxKeys = 8192;
  auto* s = dynamic_cast<NSString*>(key);
  if (!s || s->isa() != NSString::classObject() || s->text_.size() > kMaxKeyBytes) return key;
  static std::mutex mutex;
  static auto* table = new std::unordered_map<std::string_view, NSString*>;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = table->find(s->view());
  if (it != table->end()) return it->second;
  if (table->size() >= kMaxKeys) return key;
  // The table keeps one reference for the whole run. The forms a string
  // keeps lazily are made now, so threads may share the key.
  NSString* shared = NSString::alloc()->initWithString(s);
  shared->buildUTF16();
  shared->hash();
  table->emplace(shared->view(), shared);
  return shared;
}

// ---- literals ---------------------------------------------------------------

NSConstantString* NSConstantString::make(const char* text, size_t length) {
  NSConstantString* s = NSConstantString::alloc();
  s->text_.assign(text, strnlen(text, length));
  // Literals are shared between threads: everything kept lazily is made now.
  s->buildUTF16();
  s->hash();
  return s;
}

}  // namespace oak
