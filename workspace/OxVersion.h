// OxVersion and OxVersionExt: the application's version number and release
// state, shown in the login window's version label and window titles.
//
// Ownership: every text answered is a literal that lives for the whole run.
// Threading: stateless; any thread.
#pragma once

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class OxVersion : public NSObject {
  OAK_CLASS(OxVersion, NSObject)
 public:
  NSString* version() { return "3.0"_ns; }
  bool isAlpha() { return true; }
  bool isBeta() { return false; }
  bool isReleaseCandidate() { return false; }
  // The extended version object: the receiver itself.
  OxVersion* ext() { return this; }
};

class OxVersionExt : public OxVersion {
  OAK_CLASS(OxVersionExt, OxVersion)
 public:
  NSString* APIVersion() { return "1.0"_ns; }
};

}  // namespace oak
