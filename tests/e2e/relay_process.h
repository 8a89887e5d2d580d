// The oak-relay program as a child process: started in a working directory
// of the test's choosing with its output in a log file there, stopped with
// a signal.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace oak::testing {

class RelayProcess {
 public:
  // Starts the program in `directory`, its standard output and error going
  // to `directory`/`logName`, and waits until it listens (or has ended).
  RelayProcess(const std::filesystem::path& directory, const std::string& logName);
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // True once the program logged that it listens on its port.
  bool ready() const { return ready_; }
  // Sends `signal` and waits until the process has ended.
  void kill(int signal) { process_.kill(signal); }
  // Everything the program has written so far.
  std::string log() const { return process_.log(); }

 private:
  ChildProcess process_;
  bool ready_ = false;
};

}  // namespace oak::testing
