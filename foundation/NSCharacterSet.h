// NSCharacterSet and NSMutableCharacterSet: a handful of characters held as
// a string and searched linearly. The members are the characters of that
// string: a surrogate pair is one member (a character beyond U+FFFF), not
// two units.
//
// Ownership: class operations return sets registered in the current pool.
// A set retains its member string; it does not copy it.
//
// Threading: a set is used by one thread at a time; sets over literals may
// be shared, since membership only reads the literal.
#pragma once

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class NSCharacterSet : public NSObject {
  OAK_CLASS(NSCharacterSet, NSObject)
 public:
  // The string is retained, not copied.
  static NSCharacterSet* characterSetWithCharactersInString(NSString* characters);
  NSCharacterSet* initWithCharactersInString(NSString* characters);
  // Space, tab, line feed and carriage return; a new set on every call.
  static NSCharacterSet* whitespaceAndNewlineCharacterSet();
  // Linear search of the members; false for a set without members. A
  // single unit: never one half of a member that is a surrogate pair.
  bool characterIsMember(uint16_t c) { return longCharacterIsMember(c); }
  // The same for any character (a code point up to U+10FFFF).
  bool longCharacterIsMember(char32_t c);
  NSString* characters() { return characters_; }

 protected:
  Ref<NSString> characters_;
};

class NSMutableCharacterSet : public NSCharacterSet {
  OAK_CLASS(NSMutableCharacterSet, NSCharacterSet)
 public:
  // An empty set.
  NSMutableCharacterSet* init();
  // The members become the old members followed by the new characters.
  void addCharactersInString(NSString* characters);
};

}  // namespace oak
