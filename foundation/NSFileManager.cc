#include "foundation/NSFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSData.h"
#include "foundation/NSLog.h"
#include "foundation/NSString.h"

namespace oak {

OAK_DEFINE_CLASS(NSFileManager, NSObject);

namespace {

constexpr size_t kContentsPiece = 65536;

bool removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  bool ok = true;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      ok = removeTree(path + "/" + name) && ok;
    }
    ::closedir(dir);
  } else {
    ok = false;
  }
  return ::rmdir(path.c_str()) == 0 && ok;
}

bool writeAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

NSFileManager* NSFileManager::defaultManager() {
  static NSFileManager* const manager = NSFileManager::alloc();
  return manager;
}

bool NSFileManager::fileExistsAtPath_isDirectory(NSString* path, bool* isDirectory) {
  struct stat st;
  if (!path || ::stat(path->UTF8String(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

NSMutableArray* NSFileManager::directoryContentsAtPath(NSString* path) {
  DIR* dir = path ? ::opendir(path->UTF8String()) : nullptr;
  if (!dir) {
    NSLog("Couldn't open the directory");
    return nullptr;
  }
  NSMutableArray* names = NSMutableArray::array();
  while (struct dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    names->addObject(NSString::stringWithUTF8String(entry->d_name));
  }
  ::closedir(dir);
  return names;
}

NSMutableData* NSFileManager::contentsAtPath(NSString* path) {
  std::FILE* f = path ? std::fopen(path->UTF8String(), "rb") : nullptr;
  if (!f) return nullptr;
  NSMutableData* data = NSMutableData::data();
  std::string piece(kContentsPiece, '\0');
  size_t n;
  while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0) data->appendBytes_length(piece.data(), static_cast<uint32_t>(n));
  std::fclose(f);
  return data;
}

bool NSFileManager::createDirectoryAtPath(NSString* path) {
  if (!path || path->byteLength() == 0) return false;
  const std::string full(path->view());
  // Every prefix that ends before a "/" is a parent to make first.
  for (size_t slash = full.find('/', 1); slash != std::string::npos; slash = full.find('/', slash + 1))
    ::mkdir(full.substr(0, slash).c_str(), 0700);
  ::mkdir(full.c_str(), 0700);
  bool isDirectory = false;
  return fileExistsAtPath_isDirectory(path, &isDirectory) && isDirectory;
}

bool NSFileManager::removeFileAtPath(NSString* path) { return path && removeTree(std::string(path->view())); }

bool NSFileManager::copyPath_toPath(NSString* source, NSString* destination) {
  if (!source || !destination) return false;
  int in = ::open(source->UTF8String(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  // O_EXCL: an existing destination makes the copy fail, never overwritten.
  // Owner-only, whatever the source allowed: copies hold records and keys.
  int out = ::open(destination->UTF8String(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  std::string piece(kContentsPiece, '\0');
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!writeAll(out, piece.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(destination->UTF8String());
  return ok;
}

}  // namespace oak
