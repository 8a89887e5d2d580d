/*
 * Two ways to start something outside the process, each recording its result in an autoreleased
 * task: one hands a flat parameter text to the desktop shell, the other looks up an executable and
 * passes it a vector of words. Both return a task even on failure, so callers must check hInstance
 * or processIdentifier.
 */
#include "toolkit/NSTask.h"

#include <string>
#include <vector>

#include "platform/gui_shell.h"
#include "platform/process.h"

namespace oak {

OAK_DEFINE_CLASS(NSTask, NSObject);

NSTask* NSTask::launchedTaskWithLaunchPath_arguments(NSString* path, NSArray* arguments) {
  std::string parameters;
  if (arguments) {
    for (uint32_t i = 0; i < arguments->count(); ++i) {
      if (i > 0) parameters += ' ';
      NSObject* a = arguments->objectAtIndex(i);
      // A null element adds no text but keeps its separator: a, null, b becomes a and b with two
      // blanks between.
      if (a) parameters += a->description()->view();
    }
  }
  NSTask* task = NSTask::alloc();
  task->hInstance_ = platform::shellOpen(path ? std::string(path->view()) : std::string(), parameters, ".");
  return autoreleased(task);
}

NSTask* NSTask::launchedTaskWithProgram_argumentVector(NSString* program, NSArray* arguments) {
  NSTask* task = autoreleased(NSTask::alloc());
  if (!program || program->length() == 0) return task;
  const std::string name(program->view());
  std::string found;
  if (name.find('/') == std::string::npos) {
    found = platform::findExecutable("./" + name, ".");
    const std::string beside = platform::runningProgramDirectory();
    if (found.empty() && !beside.empty()) found = platform::findExecutable(beside + "/" + name, ".");
  }
  if (found.empty()) found = platform::findExecutable(name, ".");
  if (found.empty()) return task;
  std::vector<std::string> words;
  if (arguments) {
    for (uint32_t i = 0; i < arguments->count(); ++i) {
      NSObject* a = arguments->objectAtIndex(i);
      // A null element becomes an empty word, so later arguments keep their positions.
      words.emplace_back(a ? std::string(a->description()->view()) : std::string());
    }
  }
  task->processIdentifier_ = platform::startProgram(found, words, ".");
  return task;
}

}  // namespace oak
