// NSNull: the single object that stands for an absent value inside
// containers. It lives for the whole run; retain and release change nothing.
#pragma once

#include "foundation/NSObject.h"

namespace oak {

class NSNull : public NSObject {
  OAK_CLASS(NSNull, NSObject)
 public:
  // The single instance, created when first asked for.
  static NSNull* null();

  NSObject* retain() override { return this; }
  void release() override {}
  NSObject* autorelease() override { return this; }
  NSString* description() override;
  void encodeWithCoder(NSCoder* coder) override;
};

}  // namespace oak
