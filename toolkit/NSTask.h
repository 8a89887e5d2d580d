// NSTask: starting another program, or opening a document, as the
// desktop's "open" does. Nothing waits for the program.
//
// The arguments' descriptions are joined with single blanks, without
// quoting, into one parameter text; the program receives that text split at
// blanks as its words (no shell is involved), in the working directory ".".
// A path that is no program is opened with the desktop's default
// application for it.
//
// launchedTaskWithProgram_argumentVector starts a program from an argument
// vector instead: every element is one argument, passed on unchanged.
//
// Ownership: the class operations answer a task registered in the current
// pool. Threading: any thread.
#pragma once

#include "foundation/NSArray.h"
#include "foundation/NSString.h"

namespace oak {

class NSTask : public NSObject {
  OAK_CLASS(NSTask, NSObject)
 public:
  static NSTask* launchedTaskWithLaunchPath_arguments(NSString* path, NSArray* arguments);
  // Starts the program named `program`, found in the working directory,
  // then beside the running program, then along PATH, with the
  // descriptions of `arguments` as its arguments, in the working directory
  // ".". The task's processIdentifier is -1 when none was found or it could
  // not be started.
  static NSTask* launchedTaskWithProgram_argumentVector(NSString* program, NSArray* arguments);
  int processIdentifier() const { return processIdentifier_; }

  // What the shell answered (greater than 32 when it started something);
  // failure to start is not reported otherwise.
  int hInstance() const { return hInstance_; }

 private:
  int hInstance_ = 0;
  int processIdentifier_ = -1;
};

}  // namespace oak
