// LXFileSystem: the file operations of the data objects, the file manager
// and the persistence layer behind a small interface, so that tests can put
// a layer underneath them (NSData, NSFileManager, the archiver, the
// container) that fails chosen operations or simulates a crash that loses
// unflushed writes. It lives in the foundation, the lowest layer that
// writes files; its name is the one the persistence layer gave it.
//
// LXFileSystem::standard() is the real one (POSIX files). Every path is a
// plain byte string, relative to the working directory or absolute.
//
// Files are created readable and writable by their owner only (0600): they
// hold records, deltas and the journal; a file opened for writing is made
// owner-only also when it existed with a wider mode. The few writers that
// need a C stream (appended texts, exports) open it with openOwnerOnly, the
// folders the programs make are made with makeOwnerOnlyDirectories (0700),
// and a file that a library writes by name is narrowed with
// restrictToOwner.
//
// Ownership: open() hands the caller the open file; closing is destroying
// it (and gives up its lock). The standard file system lives for the whole
// run.
//
// Threading: the standard file system and its files are safe to use from
// any thread, also one open file from several threads at once (reads,
// writes at offsets and flushes do not share a file position). Other
// implementations say what they allow (the test layers are locked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace oak {

// One open file.
class LXFile {
 public:
  virtual ~LXFile() = default;
  // Reads exactly `length` bytes at `offset`; false on an error or when the
  // file ends first.
  virtual bool readAt(uint64_t offset, void* buffer, size_t length) = 0;
  // Writes all `length` bytes at `offset`, growing the file when needed.
  virtual bool writeAt(uint64_t offset, const void* bytes, size_t length) = 0;
  // The file's current size in bytes, or -1 when it cannot be told.
  virtual int64_t size() = 0;
  // Flushes the file's bytes to stable storage.
  virtual bool sync() = 0;
  // Flushes the file's bytes, and of its attributes only what reading them
  // back needs (its size). Layers without the distinction flush it all.
  virtual bool syncData() { return sync(); }
  // Hands the file's written bytes to its device and waits until the device
  // has them, without asking it to flush its cache and without the file's
  // attributes: they are durable once a later flush of the same device
  // (syncData of another file there) has returned. False when the layer
  // cannot do that; the caller flushes the file instead.
  virtual bool writeOut() { return false; }
  // The device the file lies on, for writeOut; 0 when it cannot be told.
  virtual uint64_t device() { return 0; }
  // Cuts the file to `length` bytes. Layers that cannot answer false.
  virtual bool truncate(uint64_t length) {
    (void)length;
    return false;
  }

  enum class Lock {
    Locked,  // this file is held exclusively until it is closed
    Busy,    // another process holds it
    Stale,   // locked, but `path` names another file by now: open it again
    Failed,  // the lock could not be taken (an error)
  };
  // Whether `path` still names this open file (it was not removed or
  // replaced). Layers that cannot tell answer true.
  virtual bool isNamedBy(const std::string& path) {
    (void)path;
    return true;
  }
  // Takes the operating system's exclusive lock on the open file without
  // waiting, and checks that `path` (the name it was opened by) still names
  // it. A lock held by a process that ended is gone with it. File systems
  // that are no real files have nothing to lock and answer Locked.
  virtual Lock lockExclusive(const std::string& path) {
    (void)path;
    return Lock::Locked;
  }
};

class LXFileSystem {
 public:
  enum class Mode {
    Read,       // an existing file, read only
    Update,     // an existing file, read and write ("rb+")
    Create,     // created, or emptied when it exists, read and write ("wb")
    CreateNew,  // created; fails when the file exists, read and write ("wbx")
  };

  // What an atomic replacement achieved.
  enum class Replace {
    Failed,   // nothing changed: the old file (if any) is still in place
    Done,     // the new bytes are in place and on stable storage
    InDoubt,  // the new bytes are in place, but flushing the directory
              // failed: after a power cut either version may be found
  };

  virtual ~LXFileSystem() = default;

  // The real file system.
  static LXFileSystem* standard();

  // The open file, or null when it cannot be opened in that mode.
  virtual std::unique_ptr<LXFile> open(const std::string& path, Mode mode) = 0;
  virtual bool exists(const std::string& path) = 0;
  // Moves `from` over `to` in one step, replacing `to` when it exists.
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  virtual bool remove(const std::string& path) = 0;
  // Flushes the directory's entries (creations, renames) to stable storage.
  virtual bool syncDirectory(const std::string& directory) = 0;

  // ---- built on the operations above ----

  // The whole file into `out`; false when it cannot be opened or read.
  bool readFile(const std::string& path, std::vector<uint8_t>* out);
  // What a failed replacement does with its ".tmp" file.
  enum class Leftover {
    Remove,  // removed
    Keep,    // left as far as it was written, for the caller to look at
  };
  // Replaces `path` with the bytes: writes them to `path` + ".tmp", flushes
  // that file, renames it over `path` and flushes the directory. A crash at
  // any moment leaves the old or the new file under `path`, never a missing
  // or partial one.
  Replace replaceFile(const std::string& path, const void* bytes, size_t length, Leftover leftover = Leftover::Remove);

  // The directory part of `path` ("." when it has none).
  static std::string directoryOf(const std::string& path);

  // ---- owner-only files of the real file system ----

  // A C stream on `path` for writing: "wb" empties or creates it, "ab"
  // appends. The file is created 0600, and made 0600 when it existed with
  // another mode. Null when it cannot be opened.
  static std::FILE* openOwnerOnly(const std::string& path, const char* mode);
  // Gives the file the mode 0600; false when it cannot.
  static bool restrictToOwner(const std::string& path);
  // Makes `path` and every missing folder above it with the mode 0700
  // (folders that exist keep theirs). True when `path` is a folder after.
  static bool makeOwnerOnlyDirectories(const std::string& path);
};

}  // namespace oak
