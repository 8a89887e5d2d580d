/*
 * Copies a regular file through an owner-only temporary beside the target, then puts it in place
 * by link or rename, so a failed copy leaves the target as it was.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace oak::platform {
namespace {

// write may take only part of the bytes: of 65536, 40000 may go first, and the loop then sends the
// other 25536.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool copyFile(const char* from, const char* to, bool failIfExists) {
  if (!from || !to) return false;
  int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  // Checked on the open descriptor, so the file examined is the file read.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  // Spares a useless copy; link below makes the final decision.
  if (failIfExists && ::access(to, F_OK) == 0) {
    ::close(in);
    return false;
  }
  const std::string tmp = std::string(to) + ".copy-" + std::to_string(::getpid());
  // Owner-only, whatever the source allowed: copies hold records and keys.
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t r = ::read(in, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    if (!writeAll(out, buffer, static_cast<size_t>(r))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // close can report a write error held back until then.
  if (::close(out) != 0) ok = false;
  if (ok && failIfExists) {
    // link() refuses an existing name, so a file that appeared meanwhile wins.
    ok = ::link(tmp.c_str(), to) == 0;
    ::unlink(tmp.c_str());
    return ok;
  }
  if (ok) ok = ::rename(tmp.c_str(), to) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace oak::platform
