// NSFileManager: the file-system helper of the start-up code and the
// workspace: whether a path exists, the names in a directory, a whole file's
// bytes, and the few changes start-up makes (create a directory, remove a
// file or tree, copy a file without overwriting).
//
// Ownership: defaultManager is the single instance, created on first use and
// kept for the whole run. The arrays and data objects it returns are new
// objects registered in the current pool.
//
// Threading: the manager has no state; its operations may be called from any
// thread (they are as safe as the file system operations beneath them).
#pragma once

#include "foundation/NSObject.h"

namespace oak {

class NSString;
class NSMutableArray;
class NSMutableData;

class NSFileManager : public NSObject {
  OAK_CLASS(NSFileManager, NSObject)
 public:
  static NSFileManager* defaultManager();

  // False when the path cannot be examined (missing, no permission);
  // otherwise true, and *isDirectory (when given) says whether it is a
  // directory. Symbolic links are followed.
  bool fileExistsAtPath_isDirectory(NSString* path, bool* isDirectory);
  bool fileExistsAtPath(NSString* path) { return fileExistsAtPath_isDirectory(path, nullptr); }

  // The names of the directory's entries in the order the system lists
  // them, leaving out every name that begins with "."; null (and the log
  // line "Couldn't open the directory") when it cannot be opened.
  NSMutableArray* directoryContentsAtPath(NSString* path);

  // The whole file, read in pieces of 65,536 bytes; null when it cannot be
  // opened.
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
};

}  // namespace oak
