/*
 * Runs a private PostgreSQL server for tests, with its data, socket and log in a temporary folder.
 * start() finds the server programs, creates the cluster, adds its settings, picks a port and
 * hands over to startServer(), which restart() uses again on the same data and port. Every
 * external program goes through run(), which returns its exit status and output; failures of
 * starting and of sql() leave their text in error_.
 */
#include "tests/support/postgres_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace oak::testing {

namespace {

// Binding to port 0 lets the system pick a free port, which getsockname then reports. The socket
// is closed before returning because the server has to bind that port itself. Returns 0 on
// failure.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

std::string findBinDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string best;
  // With the error code given, a missing directory yields an empty loop instead of an exception.
  // Paths compare as text, so of 14 and 16 the folder of 16 wins.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path bin = entry.path() / "bin";
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") && bin.string() > best) best = bin.string();
  }
  return best;
}

}  // namespace

PostgresCluster::~PostgresCluster() {
  // This runs before the members are destroyed, so the server is down before dir_ gives up its
  // folder.
  if (running_) stop();
}

// Returns the program's exit status, 127 when it could not be executed, or -1 when a signal ended
// it or no pipe could be made.
int PostgresCluster::run(const std::vector<std::string>& argv, std::string* output) {
  std::vector<std::string> full;
  if (!runAs_.empty()) full = {"runuser", "-u", runAs_, "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  int pipeFds[2] = {-1, -1};
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // The server must not inherit the test's sanitizer settings or any
    // descriptor of the test.
    std::vector<char*> args;
    for (std::string& s : full) args.push_back(s.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buf[4096];
  // Reads to the end before waiting; a child blocked on a full pipe would otherwise never exit.
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PostgresCluster::start() {
  binDir_ = findBinDir();
  if (binDir_.empty()) {
    error_ = "PostgreSQL's server programs are not installed (/usr/lib/postgresql/*/bin)";
    return false;
  }
  dir_ = std::make_unique<TempDir>("oak-pg");
  root_ = dir_->path();
  if (root_.empty()) {
    error_ = "no temporary folder";
    return false;
  }
  // initdb refuses to run as root, so run() switches to another user from here on. That user must
  // own the folder before initdb creates the data in it.
  if (::geteuid() == 0) {
    runAs_ = ::getpwnam("postgres") ? "postgres" : "nobody";
    const passwd* pw = ::getpwnam(runAs_.c_str());
    if (!pw || ::chown(root_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      error_ = "cannot hand the cluster folder to " + runAs_;
      return false;
    }
  }
  std::string out;
  if (run({binDir_ + "/initdb", "-D", root_ + "/data", "-U", "oak", "-A", "trust", "-E", "UTF8", "--no-sync",
           "--no-instructions"},
          &out) != 0) {
    error_ = "initdb failed: " + out;
    return false;
  }
  {
    // Appended after initdb's own settings, because the last value given for a setting counts.
    std::ofstream conf(root_ + "/data/postgresql.conf", std::ios::app);
    conf << "listen_addresses = '127.0.0.1'\n"
         << "unix_socket_directories = '" << root_ << "'\n"
         << "max_connections = 300\n"
         << "shared_buffers = 64MB\n"
         << "log_min_messages = warning\n";
  }
  // Chosen once and kept, so a uri() handed out earlier still holds after restart().
  port_ = freeLoopbackPort();
  return startServer();
}

bool PostgresCluster::startServer() {
  std::string out;
  // The -l option also keeps the server from holding run()'s pipe open, which would leave the read
  // loop waiting for as long as the server lives.
  const int status = run({binDir_ + "/pg_ctl", "-D", root_ + "/data", "-l", root_ + "/server.log", "-w", "-t", "60",
                          "-o", "-p " + std::to_string(port_), "start"},
                         &out);
  running_ = status == 0;
  if (!running_) {
    std::ifstream log(root_ + "/server.log");
    std::string line, tail;
    while (std::getline(log, line)) tail += line + "\n";
    error_ = "pg_ctl start failed: " + out + tail;
  }
  return running_;
}

bool PostgresCluster::stop() {
  if (!running_) return true;
  std::string out;
  // Fast mode disconnects clients instead of waiting for them to leave. If it fails, running_
  // stays true and the destructor tries again.
  const bool ok = run({binDir_ + "/pg_ctl", "-D", root_ + "/data", "-w", "-t", "60", "-m", "fast", "stop"}, &out) == 0;
  if (ok) running_ = false;
  return ok;
}

bool PostgresCluster::restart() { return stop() && startServer(); }

std::string PostgresCluster::uri(const std::string& database) const {
  return "postgresql://oak@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

bool PostgresCluster::sql(const std::string& text, const std::string& database) {
  std::string out;
  // -X skips the user's psqlrc, so personal settings cannot change the result.
  const int status = run({binDir_ + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                          std::to_string(port_), "-U", "oak", "-d", database, "-c", text},
                         &out);
  if (status != 0) error_ = out;
  return status == 0;
}

}  // namespace oak::testing
