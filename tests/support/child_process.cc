/*
 * Starts a program with fork and exec, sends its output to a log file, and reaps it by polling or
 * after a signal. The process id stays positive until the child is reaped; from then on the wait
 * and kill paths only return the stored status. Watching the log relies on the same polling, so it
 * can reap the child too.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace oak::testing {

ChildProcess::ChildProcess(const std::filesystem::path& directory, const std::vector<std::string>& argv,
                           const std::string& logName)
    : logPath_(directory / logName) {
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls.
  const std::string dir = directory.string();
  const std::string log = logPath_.string();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // With no program to run nothing is forked, and started() stays false.
  if (argv.empty()) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    // Opened before chdir, so a relative `directory` is resolved against the parent's working
    // directory for both calls.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  // A failed exec still counts as started; it shows up later as exit status 127.
  started_ = pid_ > 0;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      // An exit code of 3 gives 3; death by SIGKILL gives 128 + 9 = 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      break;
    }
    if (ended < 0 && errno != EINTR) {  // not our child any more: nothing to wait for
      pid_ = -1;
      break;
    }
    // Checked after waitpid, so a zero timeout still polls once, which running() depends on.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

int ChildProcess::kill(int signal) {
  // Once reaped, the id may belong to another process, so no signal is sent.
  if (pid_ <= 0) return status_;
  ::kill(pid_, signal);
  int status = 0;
  pid_t ended;
  while ((ended = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (ended == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  return status_;
}

bool ChildProcess::waitForLog(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (log().find(text) != std::string::npos) return true;
    // Read once more after the end: the last words may come with it.
    if (!running()) return log().find(text) != std::string::npos;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ChildProcess::log() const { return readWholeFile(logPath_); }

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace oak::testing
