// Checked archive bodies for the synchronisation classes, which read bytes
// that arrive from other machines: every record is checked for its class
// before it is kept, and a missing reference is written as the null object.
#pragma once

#include "foundation/NSCoder.h"
#include "foundation/NSNull.h"
#include "foundation/NSObject.h"

namespace oak::sync_detail {

// Writes `object`, or the null object when it is missing: the archive has no
// encoding for a null reference.
inline void encodeOrNull(NSCoder* coder, NSObject* object) { coder->encodeObject(object ? object : NSNull::null()); }

// Reads one record that must be a T or the null object. Sets *ok to false
// when the record cannot be read or is of another class; yields null for
// the null object. The result is held by the reader.
template <class T>
T* decodeAs(NSCoder* coder, bool* ok) {
  NSObject* o = coder->decodeObject();
  if (!o) {
    *ok = false;
    return nullptr;
  }
  if (o == NSNull::null()) return nullptr;
  T* t = cast<T>(o);
  if (!t) *ok = false;
  return t;
}

}  // namespace oak::sync_detail
