// NSFileManager: the file-system helper of the start-up code and the
// workspace: whether a path exists, the names in a directory, a whole file's
// bytes, and the few changes start-up makes (create a directory, remove a
// file or tree, copy a file without overwriting). A file's bytes (reading,
// copying) go through the manager's file layer (foundation/LXFileSystem.h);
// the directory operations go to the operating system.
//
// Ownership: defaultManager is the single instance over the real file
// system, created on first use and kept for the whole run; a manager made
// with initWithFileSystem: does not own its file system, which must outlive
// it. The arrays and data objects it returns are new objects registered in
// the current pool.
//
// Threading: a manager holds nothing but its file system; its operations may
// be called from any thread (they are as safe as the file system operations
// beneath them).
#pragma once

#include "foundation/LXFileSystem.h"
#include "foundation/NSObject.h"

namespace oak {

class NSString;
class NSMutableArray;
class NSMutableData;

class NSFileManager : public NSObject {
  OAK_CLASS(NSFileManager, NSObject)
 public:
  static NSFileManager* defaultManager();
  NSFileManager* initWithFileSystem(LXFileSystem* fs) {
    fileSystem_ = fs;
    return this;
  }

  // False when the path cannot be examined (missing, no permission);
  // otherwise true, and *isDirectory (when given) says whether it is a
  // directory. Symbolic links are followed.
  bool fileExistsAtPath_isDirectory(NSString* path, bool* isDirectory);
  bool fileExistsAtPath(NSString* path) { return fileExistsAtPath_isDirectory(path, nullptr); }

  // The names of the directory's entries in the order the system lists
  // them, leaving out every name that begins with "."; null (and the log
  // line "Couldn't open the directory") when it cannot be opened.
  NSMutableArray* directoryContentsAtPath(NSString* path);

  // The whole file; null when it cannot be opened or read whole.
  NSMutableData* contentsAtPath(NSString* path);

  // Creates the directory and any missing parents. True when the path is a
  // directory afterwards (including when it already was one). New
  // directories are the owner's alone (0700): they hold records and keys.
  bool createDirectoryAtPath(NSString* path);

  // Removes a file, or a directory with everything in it (symbolic links
  // are removed, not followed). False when the path does not exist or
  // something could not be removed.
  bool removeFileAtPath(NSString* path);

  // Copies the regular file `source` to `destination`, which must not exist
  // yet: an existing destination is left alone and the copy fails. A copy
  // that fails midway removes what it wrote.
  bool copyPath_toPath(NSString* source, NSString* destination);

 private:
  LXFileSystem* fileSystem_ = LXFileSystem::standard();
};

}  // namespace oak
