// The oak-relay program as a child process: started in a working directory
// of the test's choosing with its output in a log file there, stopped with
// a signal.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace oak::testing {

class RelayProcess {
 public:
  // Starts the program in `directory` with `arguments`, its standard output
  // and error going to `directory`/`logName`, and waits until it listens
  // (or has ended).
  RelayProcess(const std::filesystem::path& directory, const std::string& logName,
               const std::vector<std::string>& arguments = {});
  ~RelayProcess() { kill(9); }
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // True once the program logged that it listens on its port.
  bool ready() const { return ready_; }
  // The port it listens on, from its log; 0 before it listens.
  int port() const { return port_; }
  // Sends `signal` and waits until the process has ended; its wait status.
  int kill(int signal);
  // Waits at most `seconds` for the process to end by itself; its wait
  // status, or -1 when it still runs.
  int waitFor(double seconds);
  // Everything the program has written so far.
  std::string log() const;
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path logPath_;
  pid_t pid_ = -1;
  bool ready_ = false;
  int port_ = 0;
  int status_ = -1;
};

}  // namespace oak::testing
