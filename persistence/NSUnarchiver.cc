#include "persistence/NSUnarchiver.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/LXFileSystem.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "foundation/coding.h"
#include "persistence/LXManagedObject.h"

namespace oak {

OAK_DEFINE_CLASS(NSUnarchiver, NSCoder,
                 .methods({oak::method("decodeObject", &NSUnarchiver::decodeObject),
                           oak::method("addToDecodedObjects:", &NSUnarchiver::addToDecodedObjects)}));

namespace {

// The class names the reader accepts and the class each creates. The
// classes of this layer and below are named directly, so that reading never
// depends on which object files the linker kept; the pool, user and delta of
// the synchronisation layer are found in the class registry by name (they
// are unknown when that layer is not linked in).
struct ArchivableName {
  std::string_view name;
  Class* (*cls)();
};
const ArchivableName kArchivable[] = {
    {"NSString", &NSString::classObject},
    {"NSMutableString", &NSMutableString::classObject},
    {"NSConstantString", &NSString::classObject},  // string constants are read as strings
    {"NSNumber", &NSNumber::classObject},
    {"NSData", &NSData::classObject},
    {"NSMutableData", &NSMutableData::classObject},
    {"NSDate", &NSDate::classObject},
    {"NSArray", &NSArray::classObject},
    {"NSMutableArray", &NSMutableArray::classObject},
    {"NSDictionary", &NSDictionary::classObject},
    {"NSMutableDictionary", &NSMutableDictionary::classObject},
    {"LXManagedObject", &LXManagedObject::classObject},
    {"NSSet", &NSSet::classObject},
    {"NSMutableSet", &NSMutableSet::classObject},
    {"NSCountedSet", &NSCountedSet::classObject},
    {"LXPool", nullptr},
    {"LXUser", nullptr},
    {"LXDelta", nullptr},
};

// Classes without a body of their own: reading one logs
// "initWithCoder -- abstract!" and yields null.
const ArchivableName kBodiless[] = {{"NSObject", &NSObject::classObject}, {"NSValue", &NSValue::classObject}};

Class* archivableClass(std::string_view name) {
  for (const ArchivableName& a : kArchivable) {
    if (a.name == name) return a.cls ? a.cls() : classNamed(name);
  }
  return nullptr;
}

Class* bodilessClass(std::string_view name) {
  for (const ArchivableName& b : kBodiless)
    if (b.name == name) return b.cls();
  return nullptr;
}

}  // namespace

NSUnarchiver* NSUnarchiver::initForReadingWithData(NSData* data) {
  data_ = data;
  pos_ = 0;
  decoded_.reserve(100);
  return this;
}

NSUnarchiver::~NSUnarchiver() {
  // First decoded, first released, as the list would release them.
  for (Ref<NSObject>& o : decoded_) o = nullptr;
}

NSMutableArray* NSUnarchiver::decodedObjects() {
  if (!decodedObjects_) {
    decodedObjects_ = adopt(NSMutableArray::alloc()->initWithCapacity(
        static_cast<uint32_t>(decoded_.size() > 100 ? decoded_.size() : 100)));
    for (Ref<NSObject>& o : decoded_) {
      decodedObjects_->addObject(o);
      o = nullptr;
    }
    decoded_.clear();
  }
  return decodedObjects_;
}

int64_t NSUnarchiver::bytesRemaining() const {
  const uint32_t size = data_ ? data_->length() : 0;
  return pos_ < size ? static_cast<int64_t>(size - pos_) : 0;
}

NSObject* NSUnarchiver::fail() {
  failed_ = true;
  return nullptr;
}

bool NSUnarchiver::readBlock(const uint8_t** bytes, uint32_t* length) {
  if (failed_ || bytesRemaining() < 4) {
    failed_ = true;
    return false;
  }
  const uint8_t* base = data_->constBytes();
  const uint32_t n = coding::getU32(base + pos_);
  if (static_cast<int64_t>(n) > bytesRemaining() - 4) {
    failed_ = true;
    return false;
  }
  *bytes = base + pos_ + 4;
  *length = n;
  pos_ += 4 + n;
  return true;
}

void* NSUnarchiver::decodeBytesWithReturnedLength(uint32_t* length) {
  if (length) *length = 0;
  const uint8_t* bytes;
  uint32_t n;
  if (!readBlock(&bytes, &n)) return nullptr;
  void* copy = std::malloc(n ? n : 1);
  if (!copy) {
    failed_ = true;
    return nullptr;
  }
  if (n) std::memcpy(copy, bytes, n);
  if (length) *length = n;
  return copy;
}

const uint8_t* NSUnarchiver::decodeBytesInPlace(uint32_t* length) {
  *length = 0;
  const uint8_t* bytes;
  uint32_t n;
  if (!readBlock(&bytes, &n)) return nullptr;
  *length = n;
  return bytes;
}

NSObject* NSUnarchiver::addToDecodedObjects(NSObject* object) {
  if (!object) return nullptr;
  Ref<NSObject> created = adopt(object);  // the reference from its creation
  if (decodedObjects_)
    decodedObjects_->addObject(created);
  else
    decoded_.push_back(std::move(created));
  return object;
}

NSObject* NSUnarchiver::decodeObject() {
  if (failed_ || !data_) return fail();

  // The class name: a string body, its text up to the first zero byte.
  const uint8_t* bytes;
  uint32_t n;
  if (!readBlock(&bytes, &n)) return nullptr;
  if (n == 0 || bytes[n - 1] != 0) return fail();
  const std::string_view name(reinterpret_cast<const char*>(bytes));
  if (depth_ >= kMaxDepth) return fail();

  // The null object: its body is one record (the number 0), read and
  // thrown away.
  if (name == "NSNull") {
    ++depth_;
    NSObject* discarded = decodeObject();
    --depth_;
    if (!discarded) return fail();
    return addToDecodedObjects(NSNull::null());
  }

  // The class registered under the name.
  Class* cls = archivableClass(name);
  if (!cls) {
    if (Class* base = bodilessClass(name)) {
      if (NSObject* instance = base->createInstance()) {
        instance->initWithCoder(this);  // logs that the class has no body
        instance->release();
      }
    }
    return fail();
  }

  // A new instance reads its body; the result may be another object.
  NSObject* instance = cls->createInstance();
  if (!instance) return fail();
  ++depth_;
  NSObject* object = instance->initWithCoder(this);
  --depth_;
  if (!object) return fail();
  if (failed_) {
    // A body that read past a failure without noticing: the enclosing
    // readers must not see a half-read object.
    object->release();
    return nullptr;
  }

  // The reader keeps it in its list of decoded objects.
  return addToDecodedObjects(object);
}

NSObject* NSUnarchiver::unarchiveObjectWithFile(NSString* path) {
  return unarchiveObjectWithFile_fileSystem(path, LXFileSystem::standard());
}

NSObject* NSUnarchiver::unarchiveObjectWithFile_fileSystem(NSString* path, LXFileSystem* fs) {
  if (!path || !fs) return nullptr;
  std::vector<uint8_t> bytes;
  if (!fs->readFile(std::string(path->view()), &bytes) || bytes.empty()) return nullptr;
  return unarchiveObjectWithBytes_length(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

NSObject* NSUnarchiver::unarchiveObjectWithData(NSData* data) {
  if (!data || data->length() == 0) return nullptr;
  Ref<NSUnarchiver> reader = adopt(NSUnarchiver::alloc()->initForReadingWithData(data));
  NSObject* object = reader->decodeObject();
  // The object outlives the reader.
  return keepUntilPoolEnds(object);
}

NSObject* NSUnarchiver::unarchiveObjectWithBytes_length(const void* bytes, uint32_t length) {
  if (!bytes || length == 0) return nullptr;
  Ref<NSData> data = adopt(NSData::alloc()->initWithBytes_length(bytes, length));
  if (data->length() != length) return nullptr;  // could not be held
  return unarchiveObjectWithData(data);
}

}  // namespace oak
