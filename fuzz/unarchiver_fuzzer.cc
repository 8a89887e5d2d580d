// Fuzz target: the archive reader on arbitrary bytes. Whatever the bytes,
// reading must not crash, read past the end or allocate beyond what the
// bytes can hold; and whatever it yields must write back to an archive that
// reads again.
//
// Writing is also stable from the second round on: the first reading may
// lose something (a dictionary whose count was larger than its distinct
// keys, so that it was read with more buckets than it is written back with),
// but an archive the writer made reads back to the same bytes. Two things
// are exempt: dates (a date is read from its text at fixed positions, so a
// text that is no date need not come back the same), and dictionaries or
// sets keyed by objects whose hash is their address (data, for one), whose
// order changes from one reading to the next.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"

namespace {

// Whether every dictionary key and set member in the graph is a string, a
// number or the null object, whose hashes follow from their values.
bool keyedByValue(oak::NSObject* o) {
  using namespace oak;
  if (auto* d = cast<NSDictionary>(o)) {
    bool ok = true;
    d->forEach([&](NSObject* k, NSObject* v) {
      Class* c = k->isa();
      ok = ok &&
           (c == NSString::classObject() || c == NSMutableString::classObject() || c == NSNumber::classObject() ||
            c == NSNull::classObject()) &&
           keyedByValue(v);
    });
    return ok;
  }
  if (auto* s = cast<NSSet>(o)) return !s->dictionary() || keyedByValue(s->dictionary());
  if (auto* a = cast<NSArray>(o)) {
    for (NSObject* e : *a)
      if (e && !keyedByValue(e)) return false;
  }
  return true;
}

bool same(oak::NSData* a, oak::NSData* b) {
  return a->length() == b->length() && std::memcmp(a->constBytes(), b->constBytes(), a->length()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace oak;
  if (size > UINT32_MAX) return 0;
  AutoreleasePool pool;
  NSObject* object = NSUnarchiver::unarchiveObjectWithBytes_length(data, static_cast<uint32_t>(size));
  if (!object) return 0;
  NSMutableData* first = NSArchiver::archivedDataWithRootObject(object);
  NSObject* again = NSUnarchiver::unarchiveObjectWithData(first);
  if (!again) std::abort();  // the writer wrote what the reader refuses
  static const char kDate[] = "NSDate";
  if (memmem(first->constBytes(), first->length(), kDate, sizeof kDate)) return 0;
  if (!keyedByValue(again)) return 0;
  NSMutableData* second = NSArchiver::archivedDataWithRootObject(again);
  NSObject* third = NSUnarchiver::unarchiveObjectWithData(second);
  if (!third || !same(second, NSArchiver::archivedDataWithRootObject(third))) std::abort();  // not stable
  return 0;
}
