// Internal: text between the toolkit's strings and the native interface.
// Both directions keep every character: the native side takes and gives
// UTF-16 with surrogate pairs, as the strings' UTF-16 form holds them.
#pragma once

#include <string>
#include <string_view>

#include "foundation/NSString.h"

namespace oak::toolkit {

// The string's UTF-16 form (empty for null).
inline std::u16string_view utf16(NSString* s) {
  if (!s) return {};
  return std::u16string_view(reinterpret_cast<const char16_t*>(s->UTF16String()), s->length());
}

// The string's UTF-8 bytes (empty for null).
inline std::string_view utf8(NSString* s) { return s ? s->view() : std::string_view(); }

// New strings, registered in the current pool.
inline NSString* stringFromUTF16(const std::u16string& text) {
  return NSString::stringWithCharacters_length(reinterpret_cast<const uint16_t*>(text.data()),
                                               static_cast<uint32_t>(text.size()));
}
inline NSString* stringFromBytes(const std::string& bytes) {
  return autoreleased(NSString::alloc()->initWithBytes_length(bytes.data(), bytes.size()));
}

}  // namespace oak::toolkit
