#include "toolkit/NSTask.h"

#include <string>

#include "platform/gui.h"

namespace oak {

OAK_DEFINE_CLASS(NSTask, NSObject);

NSTask* NSTask::launchedTaskWithLaunchPath_arguments(NSString* path, NSArray* arguments) {
  std::string parameters;
  if (arguments) {
    for (uint32_t i = 0; i < arguments->count(); ++i) {
      if (i > 0) parameters += ' ';
      NSObject* a = arguments->objectAtIndex(i);
      if (a) parameters += a->description()->view();
    }
  }
  NSTask* task = NSTask::alloc();
  task->hInstance_ = platform::shellOpen(path ? std::string(path->view()) : std::string(), parameters, ".");
  return static_cast<NSTask*>(task->autorelease());
}

}  // namespace oak
