/*
 * Writes an object as a run of length-prefixed byte strings: its class name first, then what its
 * encodeWithCoder emits through this same archiver. Nested objects that come back through
 * encodeObject are therefore written in place, depth first. The file operations build the whole
 * archive in memory before they hand it to the file system.
 */
#include "persistence/NSArchiver.h"

#include <cstring>

#include "foundation/LXFileSystem.h"
#include "foundation/NSNull.h"
#include "foundation/coding.h"

namespace oak {

OAK_DEFINE_CLASS(NSArchiver, NSCoder,
                 .methods({oak::method("encodeObject:", &NSArchiver::encodeObject),
                           oak::method("encodeRootObject:", &NSArchiver::encodeRootObject),
                           oak::method("archiverData", &NSArchiver::archiverData)}));

NSArchiver* NSArchiver::initForWritingWithMutableData(NSMutableData* data) {
  data_ = data;
  return this;
}

void NSArchiver::encodeObject(NSObject* object) {
  // A null is written as the NSNull object, so it still takes its place in the sequence.
  if (!object) object = NSNull::null();
  // The class name as a string body: its UTF-8 bytes and one zero byte.
  const char* name = object->isa()->name();
  // No list of written objects is kept here, so one passed twice is written twice. A class named
  // "NSNull" gets length 7: six letters and the zero byte.
  encodeBytes_length(name, static_cast<uint32_t>(std::strlen(name) + 1));
  object->encodeWithCoder(this);
}

void NSArchiver::encodeBytes_length(const void* bytes, uint32_t length) {
  // Without a data object the call writes nothing and reports nothing.
  if (!data_) return;
  uint8_t le[4];
  coding::putU32(le, length);
  data_->appendBytes_length(le, 4);
  // A zero length leaves just the four length bytes, and `bytes` is not touched.
  if (length > 0) data_->appendBytes_length(bytes, length);
}

NSMutableData* NSArchiver::archivedDataWithRootObject(NSObject* root) {
  NSMutableData* data = NSMutableData::data();
  Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(data));
  archiver->encodeRootObject(root);
  return data;
}

bool NSArchiver::archiveRootObject_toFile(NSObject* root, NSString* path) {
  return archiveRootObject_toFile_fileSystem(root, path, LXFileSystem::standard());
}

bool NSArchiver::archiveRootObject_toFile_fileSystem(NSObject* root, NSString* path, LXFileSystem* fs) {
  if (!path || !fs) return false;
  Ref<NSMutableData> data = adopt(NSMutableData::alloc()->init());
  Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(data));
  archiver->encodeRootObject(root);
  // Any outcome other than Done counts as failure and yields false.
  return fs->replaceFile(std::string(path->view()), data->constBytes(), data->length()) == LXFileSystem::Replace::Done;
}

}  // namespace oak
