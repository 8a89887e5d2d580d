// NSScanner: reads a string from a location onwards, taking runs of
// characters that are (or are not) members of a character set. The list
// syntax parser is built on it.
//
// Fields in order: the string scanned (retained), the scan location (index
// of the next UTF-16 unit) and the skip set (retained). The skip set is only
// stored: the scan operations never skip anything by themselves. A
// surrogate pair is scanned as one character, taken or left whole.
//
// Ownership: scannerWithString: and the strings stored into the out
// parameters are registered in the current pool.
//
// Threading: a scanner is used by one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/NSCharacterSet.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class NSScanner : public NSObject {
  OAK_CLASS(NSScanner, NSObject)
 public:
  static NSScanner* scannerWithString(NSString* string);
  // Location 0.
  NSScanner* initWithString(NSString* string);

  uint32_t scanLocation() const { return scanLocation_; }
  // Any location may be set; past the end nothing more is taken.
  void setScanLocation(uint32_t location) { scanLocation_ = location; }
  NSString* string() const { return string_; }
  void setCharactersToBeSkipped(NSCharacterSet* set) { skipSet_ = set; }
  NSCharacterSet* charactersToBeSkipped() const { return skipSet_; }

  // From the location on, takes characters while they are members of
  // `set`, moving the location past each. Stores the taken text (possibly
  // empty) into `*into` when `into` is given; true if anything was taken.
  bool scanCharactersFromSet_intoString(NSCharacterSet* set, NSString** into);
  // The same, taking characters while they are not members of `set`.
  bool scanUpToCharactersFromSet_intoString(NSCharacterSet* set, NSString** into);

 private:
  bool scan(NSCharacterSet* set, bool members, NSString** into);

  Ref<NSString> string_;
  uint32_t scanLocation_ = 0;
  Ref<NSCharacterSet> skipSet_;
};

}  // namespace oak
