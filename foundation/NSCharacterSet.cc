/*
 * Membership tests walk the set's member string from the start on each call, decoding one
 * character at a time; nothing is cached, so replacing the string is all a change to a set needs.
 * Class constructors hand out pooled sets.
 */
#include "foundation/NSCharacterSet.h"

namespace oak {

OAK_DEFINE_CLASS(NSCharacterSet, NSObject,
                 .methods({oak::method("characterIsMember:", &NSCharacterSet::characterIsMember),
                           oak::method("characters", &NSCharacterSet::characters)}));
OAK_DEFINE_CLASS(NSMutableCharacterSet, NSCharacterSet,
                 .methods({oak::method("addCharactersInString:", &NSMutableCharacterSet::addCharactersInString)}));

NSCharacterSet* NSCharacterSet::characterSetWithCharactersInString(NSString* characters) {
  return autoreleased(NSCharacterSet::alloc()->initWithCharactersInString(characters));
}

NSCharacterSet* NSCharacterSet::initWithCharactersInString(NSString* characters) {
  characters_ = characters;
  return this;
}

NSCharacterSet* NSCharacterSet::whitespaceAndNewlineCharacterSet() {
  return characterSetWithCharactersInString(" \t\n\r"_ns);
}

bool NSCharacterSet::longCharacterIsMember(char32_t c) {
  if (!characters_) return false;
  const uint16_t* units = characters_->UTF16String();
  const uint32_t n = characters_->length();
  for (uint32_t i = 0; i < n;) {
    // Stepping by the decoded width keeps a surrogate pair whole: units D83D DE00 at i = 0 decode
    // to U+1F600 and i moves to 2, so DE00 is never tested alone.
    const NSUnicodeCharacter member = NSCharacterAtUnit(units, n, i);
    if (member.value == c) return true;
    i += member.units;
  }
  return false;
}

NSMutableCharacterSet* NSMutableCharacterSet::init() {
  // Made with alloc, so that an empty set needs no pool.
  characters_ = adopt(NSString::alloc()->init());
  return this;
}

void NSMutableCharacterSet::addCharactersInString(NSString* characters) {
  // Joined in a new string because characters_ may be the caller's own object, retained without a
  // copy; appending in place would change it.
  Ref<NSMutableString> joined = adopt(NSMutableString::alloc()->initWithString(characters_));
  joined->appendString(characters);
  characters_ = joined;
}

}  // namespace oak
