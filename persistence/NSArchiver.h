// NSArchiver: the archive writer. It turns one root object (and everything
// it holds, depth first) into the system's single byte encoding of objects,
// appended to a growable buffer. The layout is in docs/archive_format.md:
// no header, one object record per object, each record the class name as a
// byte block followed by the class's body.
//
// Ownership: the archiver holds one reference to its buffer. The class
// operations return results registered in the current pool.
//
// Threading: an archiver is used by one thread at a time; the class
// operations may be called from any thread.
#pragma once

#include <cstdint>

#include "foundation/NSCoder.h"
#include "foundation/NSData.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class LXFileSystem;

class NSArchiver : public NSCoder {
  OAK_CLASS(NSArchiver, NSCoder)
 public:
  // Starts writing at the end of `data` (held with one reference).
  NSArchiver* initForWritingWithMutableData(NSMutableData* data);

  // Appends the object's record: its class name (the name of its actual
  // class, so a mutable array is written as "NSMutableArray") as a string
  // body, then the body the object writes with encodeWithCoder:. A null
  // reference has no encoding; it is written as the null object, the
  // system's absent value.
  void encodeObject(NSObject* object) override;
  void encodeRootObject(NSObject* object) { encodeObject(object); }
  // Appends 4 length bytes (little-endian), then the bytes.
  void encodeBytes_length(const void* bytes, uint32_t length) override;

  // The buffer written to.
  NSMutableData* archiverData() const { return data_; }

  // The archive of `root` as a new buffer (registered in the current pool).
  static NSMutableData* archivedDataWithRootObject(NSObject* root);
  // Writes the archive of `root` to `path`, replacing the file atomically
  // and durably (see LXFileSystem::replaceFile). False when the file cannot
  // be written or its replacement could not be confirmed on disk.
  static bool archiveRootObject_toFile(NSObject* root, NSString* path);
  // The same through another file system (tests inject faults with it).
  static bool archiveRootObject_toFile_fileSystem(NSObject* root, NSString* path, LXFileSystem* fs);

 private:
  Ref<NSMutableData> data_;
};

}  // namespace oak
