/*
 * Walks a string's UTF-16 units from a stored location, taking characters while their membership
 * in a set matches what the caller asked for. Both public scan operations share scan() and differ
 * only in the flag they pass; each leaves the location after the run it took.
 */
#include "foundation/NSScanner.h"

namespace oak {

OAK_DEFINE_CLASS(NSScanner, NSObject,
                 .methods({oak::method("scanLocation", &NSScanner::scanLocation),
                           oak::method("setScanLocation:", &NSScanner::setScanLocation),
                           oak::method("string", &NSScanner::string),
                           oak::method("setCharactersToBeSkipped:", &NSScanner::setCharactersToBeSkipped)}));

NSScanner* NSScanner::scannerWithString(NSString* string) {
  return autoreleased(NSScanner::alloc()->initWithString(string));
}

NSScanner* NSScanner::initWithString(NSString* string) {
  string_ = string;
  scanLocation_ = 0;
  return this;
}

bool NSScanner::scanCharactersFromSet_intoString(NSCharacterSet* set, NSString** into) { return scan(set, true, into); }

bool NSScanner::scanUpToCharactersFromSet_intoString(NSCharacterSet* set, NSString** into) {
  return scan(set, false, into);
}

bool NSScanner::scan(NSCharacterSet* set, bool members, NSString** into) {
  const uint32_t n = string_ ? string_->length() : 0;
  const uint16_t* units = string_ ? string_->UTF16String() : nullptr;
  const uint32_t start = scanLocation_;
  uint32_t i = start;
  // A null set has no members. A surrogate pair is one character: it is
  // taken, or not, whole.
  while (i < n) {
    const NSUnicodeCharacter c = NSCharacterAtUnit(units, n, i);
    // For "12ab" and a set of digits, scanning members from 0 stops at 2 and yields "12".
    if ((set && set->longCharacterIsMember(c.value)) != members) break;
    i += c.units;
  }
  const uint32_t taken = i > start ? i - start : 0;
  scanLocation_ = i;
  // When nothing was taken, a null pointer goes in with length 0, so no address past the text is
  // formed.
  if (into) *into = NSString::stringWithCharacters_length(taken ? units + start : nullptr, taken);
  return taken > 0;
}

}  // namespace oak
