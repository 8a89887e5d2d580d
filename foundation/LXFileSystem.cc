/*
 * Carries out the file operations of LXFileSystem with POSIX calls. PosixFileSystem::open turns a
 * path into a descriptor and hands it to a PosixFile, which reads and writes at explicit offsets
 * and closes the descriptor when destroyed. readFile and replaceFile go only through the virtual
 * operations, so another layer put underneath gets them unchanged. The static owner-only helpers
 * call the system directly and bypass such a layer. Failures come back as return values, and an
 * interrupted read, write or file flush is repeated.
 */
#include "foundation/LXFileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oak {

namespace {

class PosixFile final : public LXFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  // pread may deliver less than asked, so the loop moves on by what came: of 600 bytes, a first
  // read of 512 leaves 88 to fetch at offset + 512. After false the buffer may be partly filled; a
  // length of 0 succeeds without a call.
  bool readAt(uint64_t offset, void* buffer, size_t length) override {
    auto* p = static_cast<uint8_t*>(buffer);
    while (length > 0) {
      ssize_t n = ::pread(fd_, p, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // an error, or the file ended first
      p += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<size_t>(n);
    }
    return true;
  }

  // After false a leading part of the bytes may already be in the file, so a caller that needs all
  // or nothing goes through replaceFile.
  bool writeAt(uint64_t offset, const void* bytes, size_t length) override {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
      ssize_t n = ::pwrite(fd_, p, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<size_t>(n);
    }
    return true;
  }

  int64_t size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
  }

  bool sync() override {
    int r;
    do {
      r = ::fsync(fd_);
    } while (r != 0 && errno == EINTR);
    return r == 0;
  }

  bool syncData() override {
    int r;
    do {
      r = ::fdatasync(fd_);
    } while (r != 0 && errno == EINTR);
    return r == 0;
  }

  bool writeOut() override {
    int r;
    do {
      // Offset 0 with length 0 means the whole file to its end. The flags wait for writes already
      // under way, start the remaining ones and wait for those too.
      r = ::sync_file_range(fd_, 0, 0,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    } while (r != 0 && errno == EINTR);
    return r == 0;
  }

  uint64_t device() override {
    struct stat st;
    // The 1 added keeps a real device number 0 apart from the answer 0, which means unknown.
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_dev) + 1 : 0;
  }

  bool truncate(uint64_t length) override { return ::ftruncate(fd_, static_cast<off_t>(length)) == 0; }

  bool isNamedBy(const std::string& path) override {
    struct stat mine, named;
    // Inode numbers are unique only within one device, so both numbers must match.
    return ::fstat(fd_, &mine) == 0 && ::stat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
  }

  // The lock is taken first and the name checked after it; the other way round, the file could be
  // replaced between the two. On Stale the lock stays on this descriptor until the file is
  // destroyed.
  Lock lockExclusive(const std::string& path) override {
    int r;
    do {
      r = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return errno == EWOULDBLOCK ? Lock::Busy : Lock::Failed;
    // The file may have been replaced under its name between opening and
    // locking (by the holder before it let go): then this lock guards
    // nothing.
    struct stat mine, named;
    if (::fstat(fd_, &mine) != 0) return Lock::Failed;
    if (::stat(path.c_str(), &named) != 0 || mine.st_dev != named.st_dev || mine.st_ino != named.st_ino)
      return Lock::Stale;
    return Lock::Locked;
  }

 private:
  int fd_;
};

class PosixFileSystem final : public LXFileSystem {
 public:
  std::unique_ptr<LXFile> open(const std::string& path, Mode mode) override {
    // Without O_CLOEXEC a program started from this process would inherit the descriptor, and with
    // it keep a lock alive after the file is closed here.
    int flags = O_CLOEXEC;
    switch (mode) {
      case Mode::Read: flags |= O_RDONLY; break;
      case Mode::Update: flags |= O_RDWR; break;
      // O_TRUNC empties the file during the open, before lockExclusive can be called on it.
      case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
      case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    }
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    // A file written here holds records, settings or keys: owner-only, also
    // one that an earlier version left readable by others.
    if (mode != Mode::Read) (void)::fchmod(fd, 0600);
    return std::make_unique<PosixFile>(fd);
  }

  bool exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  bool rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  bool syncDirectory(const std::string& directory) override {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int r;
    do {
      r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    ::close(fd);
    return r == 0;
  }
};

}  // namespace

LXFileSystem* LXFileSystem::standard() {
  // Never deleted, so it can still be used while other static objects are being destroyed.
  static PosixFileSystem* fs = new PosixFileSystem();
  return fs;
}

// "conf/cro.oak" gives "conf", "/a" gives "/" and "a" gives ".".
std::string LXFileSystem::directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// On every failure `out` is left empty. The size is taken once: a file that shrinks before the
// read fails, one that grows is read up to the old size.
bool LXFileSystem::readFile(const std::string& path, std::vector<uint8_t>* out) {
  out->clear();
  std::unique_ptr<LXFile> f = open(path, Mode::Read);
  if (!f) return false;
  const int64_t size = f->size();
  if (size < 0 || size > static_cast<int64_t>(UINT32_MAX)) return false;
  out->resize(static_cast<size_t>(size));
  if (size > 0 && !f->readAt(0, out->data(), out->size())) {
    out->clear();
    return false;
  }
  return true;
}

LXFileSystem::Replace LXFileSystem::replaceFile(const std::string& path, const void* bytes, size_t length,
                                                Leftover leftover) {
  // Beside the target, so the rename stays within one file system. The name is fixed, so two
  // replacements of the same path must not overlap.
  const std::string temporary = path + ".tmp";
  {
    std::unique_ptr<LXFile> f = open(temporary, Mode::Create);
    if (!f) return Replace::Failed;
    // The bytes must reach the disk before the name points at them, or a
    // power cut could leave an empty or partial file under the name.
    if ((length > 0 && !f->writeAt(0, bytes, length)) || !f->sync()) {
      f.reset();
      if (leftover == Leftover::Remove) remove(temporary);
      return Replace::Failed;
    }
  }
  // rename replaces the old file in one step; the old file is never deleted
  // first, so there is no moment without a file under the name.
  if (!rename(temporary, path)) {
    if (leftover == Leftover::Remove) remove(temporary);
    return Replace::Failed;
  }
  // The rename itself is durable only once the directory is.
  if (!syncDirectory(directoryOf(path))) return Replace::InDoubt;
  return Replace::Done;
}

std::FILE* LXFileSystem::openOwnerOnly(const std::string& path, const char* mode) {
  // Only the first letter counts: any mode not starting with 'a', null included, empties the file.
  const bool append = mode && mode[0] == 'a';
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  // The mode given to open applies only to a file it creates; an existing one is narrowed here,
  // before any byte is written through the stream.
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
  // fdopen takes over the descriptor only on success.
  if (!file) ::close(fd);
  return file;
}

bool LXFileSystem::restrictToOwner(const std::string& path) { return ::chmod(path.c_str(), 0600) == 0; }

bool LXFileSystem::makeOwnerOnlyDirectories(const std::string& path) {
  if (path.empty()) return false;
  // The search starts at 1 to skip a leading slash: "/x/y" makes "/x", then "/x/y".
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
    if (!part.empty() && part != "." && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  // EEXIST is also reported when a plain file has the name, so the end result is checked here.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace oak
