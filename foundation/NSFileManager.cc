/*
 * Answers path questions and makes file changes for one manager. Directory listing, creation and
 * removal call POSIX functions directly, while file contents pass through fileSystem_. Copying
 * uses both: stat decides whether the source qualifies, then the file layer moves the bytes.
 * Failures come back as false or null.
 */
#include "foundation/NSFileManager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSData.h"
#include "foundation/NSLog.h"
#include "foundation/NSString.h"

namespace oak {

OAK_DEFINE_CLASS(NSFileManager, NSObject);

namespace {

constexpr size_t kContentsPiece = 65536;

// Deletes depth first, because rmdir accepts only an empty directory. lstat reports a link itself,
// so a link to a directory is unlinked and its target stays untouched.
bool removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  bool ok = true;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // The recursive call stands left of && so that one failure does not stop the remaining
      // entries from being removed.
      ok = removeTree(path + "/" + name) && ok;
    }
    ::closedir(dir);
  } else {
    ok = false;
  }
  return ::rmdir(path.c_str()) == 0 && ok;
}

}  // namespace

NSFileManager* NSFileManager::defaultManager() {
  static NSFileManager* const manager = NSFileManager::alloc()->initWithFileSystem(LXFileSystem::standard());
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
  std::vector<uint8_t> bytes;
  if (!path || !fileSystem_->readFile(std::string(path->view()), &bytes)) return nullptr;
  return NSMutableData::dataWithBytes_length(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool NSFileManager::createDirectoryAtPath(NSString* path) {
  if (!path || path->byteLength() == 0) return false;
  // For "/a/b/c" the loop makes "/a" and "/a/b", then the last mkdir makes the full path.
  // Searching from position 1 skips the leading slash, which would give an empty prefix.
  const std::string full(path->view());
  // Every prefix that ends before a "/" is a parent to make first.
  for (size_t slash = full.find('/', 1); slash != std::string::npos; slash = full.find('/', slash + 1))
    ::mkdir(full.substr(0, slash).c_str(), 0700);
  ::mkdir(full.c_str(), 0700);
  // The mkdir results are ignored, since an existing directory also makes mkdir fail; this final
  // check decides the answer.
  bool isDirectory = false;
  return fileExistsAtPath_isDirectory(path, &isDirectory) && isDirectory;
}

bool NSFileManager::removeFileAtPath(NSString* path) { return path && removeTree(std::string(path->view())); }

bool NSFileManager::copyPath_toPath(NSString* source, NSString* destination) {
  if (!source || !destination) return false;
  // Only a regular file is copied; what kind of file a path names is the
  // operating system's to say.
  struct stat st;
  if (::stat(source->UTF8String(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::unique_ptr<LXFile> in = fileSystem_->open(std::string(source->view()), LXFileSystem::Mode::Read);
  if (!in) return false;
  // CreateNew: an existing destination makes the copy fail, never
  // overwritten. Owner-only, whatever the source allowed: copies hold
  // records and keys.
  const std::string target(destination->view());
  std::unique_ptr<LXFile> out = fileSystem_->open(target, LXFileSystem::Mode::CreateNew);
  if (!out) return false;
  std::string piece(kContentsPiece, '\0');
  const int64_t size = in->size();
  // A negative size counts as failure. Size 0 skips the loop and leaves an empty destination,
  // which is a success.
  bool ok = size >= 0;
  for (int64_t at = 0; ok && at < size; at += static_cast<int64_t>(piece.size())) {
    // The last piece may be shorter: 150000 bytes are copied as 65536, 65536 and 18928.
    const size_t n = static_cast<size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(piece.size())));
    ok = in->readAt(static_cast<uint64_t>(at), piece.data(), n) &&
         out->writeAt(static_cast<uint64_t>(at), piece.data(), n);
  }
  // Let go of the destination before it may be removed.
  out.reset();
  // Reached only after CreateNew succeeded, so this removes the partial copy and not a file that
  // was there before.
  if (!ok) fileSystem_->remove(target);
  return ok;
}

}  // namespace oak
