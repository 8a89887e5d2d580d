// A workspace driver program (tests/e2e/workspace_driver.cc) as a child
// process of an end-to-end test, in a working directory of its own.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oak::testing {

using namespace std::chrono_literals;

// One workspace driver process: commands go to its standard input, its
// standard output is collected line by line, its standard error goes to a
// log file in its directory.
class DriverProcess {
 public:
  // `arguments` go to the driver's command line ("--password WORD").
  explicit DriverProcess(const std::filesystem::path& directory, const std::vector<std::string>& arguments = {})
      : directory_(directory) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    const std::string dir = directory.string();
    const std::string errors = (directory / "driver-stderr.log").string();
    const char* program = OAK_WORKSPACE_DRIVER;
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(fd, 2);
      ::close(in[1]);
      ::close(out[0]);
      ::execv(program, argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { readOutput(fd); });
  }
  ~DriverProcess() { stop(); }

  // Sends a command and waits for its answer line ("@@ <first word> ...").
  std::string command(const std::string& line, std::chrono::seconds timeout = 60s) {
    std::string word = line.substr(0, line.find(' '));
    static const std::map<std::string, std::string> answers = {
        {"save", "saved"},          {"local", "saved"},     {"remove", "removed"}, {"get", "record"},
        {"stored", "stored"},       {"queued", "queued"},   {"answer", "answer"},  {"alerts", "alerts"},
        {"conflicts", "conflicts"}, {"refused", "refused"}, {"issue", "issued"},   {"quit", "bye"},
        {"held", "held"},           {"forge", "forged"},    {"count", "count"},    {"push", "pushed"},
        {"exchanges", "exchanges"}, {"told", "told"}};
    const std::string expected = "@@ " + answers.at(word);
    const size_t from = lineCount();
    write(line);
    return waitForLine([&](const std::string& l) { return l.rfind(expected, 0) == 0 || l.rfind("@@ error", 0) == 0; },
                       from, timeout);
  }

  // Repeats a command until its answer satisfies `done`; the last answer.
  std::string eventually(const std::string& line, const std::function<bool(const std::string&)>& done,
                         std::chrono::seconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = command(line);
      if (done(last)) return last;
      std::this_thread::sleep_for(300ms);
    }
    ADD_FAILURE() << "timed out waiting for '" << line << "', last answer: " << last << "\n" << output();
    return last;
  }

  // Waits for an output line (from line `from` on) that satisfies `match`.
  std::string waitForLine(const std::function<bool(const std::string&)>& match, size_t from = 0,
                          std::chrono::seconds timeout = 60s) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    const bool ok = changed_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < lines_.size(); ++i)
        if (match(lines_[i])) {
          found = lines_[i];
          return true;
        }
      return closed_;
    });
    if (!ok || found.empty())
      ADD_FAILURE() << "no such line in the output of " << directory_ << ":\n" << outputLocked();
    return found;
  }

  // Sends a command without waiting for its answer (many commands in a row).
  void sendOnly(const std::string& line) { write(line); }

  // The number of output lines starting with `prefix`, and the last of them.
  size_t countLinesStartingWith(const std::string& prefix, std::string* last = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const std::string& l : lines_)
      if (l.rfind(prefix, 0) == 0) {
        ++n;
        if (last) *last = l;
      }
    return n;
  }

  size_t countLines(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const std::string& l : lines_)
      if (l == text) ++n;
    return n;
  }

  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputLocked();
  }

  // Ends the process at once, as a power cut would (SIGKILL), and reaps it.
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    wait();
  }
  // Waits for the process to end; its exit status (-1 if killed).
  int wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

  void stop() {
    if (input_ >= 0) {
      ::close(input_);
      input_ = -1;
    }
    if (pid_ > 0) {
      // Closing its input makes the driver quit; give it a moment.
      for (int i = 0; i < 100 && pid_ > 0; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else {
          std::this_thread::sleep_for(50ms);
        }
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
      }
    }
    if (reader_.joinable()) reader_.join();
  }

 private:
  size_t lineCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }
  void write(const std::string& line) {
    const std::string text = line + "\n";
    if (input_ >= 0) (void)!::write(input_, text.data(), text.size());
  }
  void readOutput(int fd) {
    std::string partial;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      partial.append(buffer, static_cast<size_t>(n));
      size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        lines_.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
      }
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  std::string outputLocked() {
    std::string out;
    for (const std::string& l : lines_) out += "  | " + l + "\n";
    return out;
  }

  std::filesystem::path directory_;
  pid_t pid_ = -1;
  int status_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

}  // namespace oak::testing
