/*
 * Runs a child program and follows it through its log file. The constructor forks, then polls the
 * log for the listening line, while kill and waitFor reap the child. Reaping sets pid_ to -1 and
 * keeps the wait status, so later calls return that status without touching a process.
 */
#include "tests/support/relay_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace oak::testing {

RelayProcess::RelayProcess(const std::filesystem::path& directory, const std::string& logName,
                           const std::vector<std::string>& arguments)
    : logPath_(directory / logName) {
  const std::string dir = directory.string();
  const std::string log = logPath_.string();
  const char* program = OAK_RELAY_PROGRAM;
  // Built before the fork, since allocating in the child of a threaded parent could deadlock.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only calls that are safe between fork and exec in a threaded parent.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The log is opened before chdir, so a relative directory still resolves against the parent's
    // working directory.
    if (fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = this->log();
    const size_t at = text.find("listening on port ");
    // Waiting for the newline avoids reading half a number, such as 54 of 5432; the prefix is 18
    // characters long.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      port_ = std::atoi(text.c_str() + at + 18);
      ready_ = true;
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // ended before listening
      status_ = status;
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int RelayProcess::kill(int signal) {
  // Passing -1 to ::kill would signal every process we may signal.
  if (pid_ <= 0) return status_;
  ::kill(pid_, signal);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  status_ = status;
  return status;
}

int RelayProcess::waitFor(double seconds) {
  if (pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = status;
      return status;
    }
    // Tested after waitpid, so even zero seconds polls once.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string RelayProcess::log() const {
  std::ifstream in(logPath_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace oak::testing
