// NSInvocation: the record of one operation invoked by name, with its
// target, its arguments and its return value. The root class builds one for
// every operation a class does not answer and hands it to
// forwardInvocation:, which does nothing by default (so the result is null);
// the collecting, each and continuation intermediaries capture calls this way.
#pragma once

#include <string>
#include <vector>

#include "foundation/NSObject.h"

namespace oak {

class NSMethodSignature : public NSObject {
  OAK_CLASS(NSMethodSignature, NSObject)
 public:
  static NSMethodSignature* signatureWithSelector(SEL selector);
  const char* selector() const { return selector_.c_str(); }

 private:
  std::string selector_;
};

class NSInvocation : public NSObject {
  OAK_CLASS(NSInvocation, NSObject)
 public:
  static NSInvocation* invocationWithMethodSignature(NSMethodSignature* signature);
  NSMethodSignature* methodSignature() { return signature_; }
  const char* selector() const { return signature_ ? signature_->selector() : ""; }
  void setArguments(const Word* args, int argc) { args_.assign(args, args + argc); }
  const std::vector<Word>& arguments() const { return args_; }
  void setTarget(NSObject* target) { target_ = target; }
  NSObject* target() { return target_; }
  // Performs the operation on the target with the recorded arguments.
  void invoke();
  Word getReturnValue() const { return returnValue_; }
  void setReturnValue(Word value) { returnValue_ = value; }

 private:
  Ref<NSMethodSignature> signature_;
  std::vector<Word> args_;
  Ref<NSObject> target_;
  Word returnValue_;
};

}  // namespace oak
