/*
 * Finds an executable by name and starts it with posix_spawn, leaving a detached thread to reap
 * it. Lookup and start are separate steps: findExecutable yields a path or an empty string, and
 * startProgram uses the path it is given without searching.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace oak::platform {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // Directories usually carry the execute bit as well, so access alone would accept them.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name.find('/') == std::string::npos ? "./" + name : name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

std::string findExecutable(const std::string& program, const std::string& directory) {
  if (program.empty()) return {};
  if (program.front() == '/') return isExecutableFile(program) ? program : std::string();
  const std::string local = joinPath(directory, program);
  if (isExecutableFile(local)) return local;
  // A name with a slash is never searched for along PATH.
  if (program.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // `<=` lets the last entry end the loop: its end is dirs.size(), which moves start one past it.
  // Empty entries are skipped.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = joinPath(dir, program);
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

std::string runningProgramDirectory() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length comes from its result.
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  // A program directly under the root keeps the slash: "/tool" gives "/", while "/opt/app/tool"
  // gives "/opt/app".
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

int startProgram(const std::string& path, const std::vector<std::string>& arguments, const std::string& directory) {
  std::vector<std::string> words;
  words.reserve(arguments.size() + 1);
  words.push_back(path);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in `words`, so they are taken once it is complete, and it
  // must stay unchanged until the spawn returns.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Runs in the child, so the caller's own working directory stays as it is.
  if (!directory.empty() && directory != ".") posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait before the child ends, hence the retry.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

}  // namespace oak::platform
