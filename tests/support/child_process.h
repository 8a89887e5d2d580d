// A program run as a child process by an end-to-end test: started in a
// working directory of the test's choosing with its standard output and
// error going to a log file there, waited for with a deadline, killed when
// the object ends.
//
// Threading: one thread uses an object at a time. Between fork and exec the
// child makes only calls that are safe in a threaded parent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace oak::testing {

class ChildProcess {
 public:
  // Runs argv[0] with the arguments argv in `directory`; the log file
  // `directory`/`logName` is emptied first.
  ChildProcess(const std::filesystem::path& directory, const std::vector<std::string>& argv,
               const std::string& logName);
  ~ChildProcess() { kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True when the process was started (fork succeeded).
  bool started() const { return started_; }
  // The exit status once the program has ended within `timeout` (128 plus
  // the signal's number when a signal ended it), or -1 while it still runs.
  int wait(std::chrono::milliseconds timeout);
  bool running() { return wait(std::chrono::milliseconds(0)) == -1; }
  // Sends `signal` (SIGKILL by default) and waits until the process has
  // ended; its exit status.
  int kill(int signal = 9);
  // Waits until the log holds `text`; false when the deadline passed or
  // the process ended without writing it.
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout);
  // Everything the program has written so far.
  std::string log() const;

 private:
  std::filesystem::path logPath_;
  pid_t pid_ = -1;
  bool started_ = false;
  int status_ = -1;
};

// The whole contents of a file ("" when it cannot be read).
std::string readWholeFile(const std::filesystem::path& path);

}  // namespace oak::testing
