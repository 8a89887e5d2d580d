// OxFieldTimes: the per-field modification stamps of one record container,
// which let every instance settle concurrent changes the same way whatever
// order they arrive in. A stamp is the sender's modification time
// ("__modified" of the change) and the sender's unique identifier; of two
// changes to one field the later time wins, equal times go to the greater
// identifier. A removed record keeps a removal mark (with who removed it and
// when it was learnt of): a removal wins over every change, before or after.
//
// The stamps live beside the record container in a file of their own
// ("data/<name>.times"), so the record containers keep their layout. The
// file is a header and a run of appended entries; loading replays them and
// rewrites the file compactly when most entries are superseded. Byte layout:
// docs/field_times_format.md. An entry that does not fit the file or fails
// its check (a torn last write) ends the replay; everything before it is
// kept.
//
// Ownership: created by the primary matrix, shared by every matrix over the
// same container. Stamps are returned by value.
//
// Threading: main thread only, like the matrix.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

// Who changed a field and when. The null stamp (no user, time 0) loses to
// every real one; it stands for values taken over whole from a new record
// and for values from before stamps were kept.
struct OxStamp {
  double time = 0;
  std::string user;

  bool isNull() const { return user.empty() && time == 0; }
  // -1, 0 or 1: later time first, then the greater user identifier.
  int compare(const OxStamp& other) const {
    if (time != other.time) return time < other.time ? -1 : 1;
    const int c = user.compare(other.user);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  bool operator==(const OxStamp& other) const { return compare(other) == 0; }
};

class OxFieldTimes : public NSObject {
  OAK_CLASS(OxFieldTimes, NSObject)
 public:
  // Opens (or creates on the first write) the stamp file `path` and replays
  // it.
  OxFieldTimes* initWithPath(NSString* path);
  ~OxFieldTimes() override;

  // The stamp of a field of a record; the null stamp when none is known.
  OxStamp stampOf(std::string_view recordId, std::string_view field) const;
  // Records the stamp (in memory and appended to the file).
  void setStamp(std::string_view recordId, std::string_view field, const OxStamp& stamp);

  // Whether the record has been removed, and by whom.
  bool isRemoved(std::string_view recordId, OxStamp* by = nullptr) const;
  // Marks the record removed; its field stamps are forgotten. Of two
  // removals the earlier one is kept.
  void setRemoved(std::string_view recordId, const OxStamp& by);
  // The removal did not stand (judged again, it was refused): the record is
  // here again and takes stamps.
  void setRemovalUndone(std::string_view recordId);

  // Forgets every stamp and removal mark and empties the file.
  void clear();

  // Pushes buffered entries to the file (not while flushes are held: a
  // batch of incoming changes pushes its stamps once, after its records are
  // stored).
  void flush();
  void holdFlushes(bool hold) { flushesHeld_ = hold; }

  NSString* path() const { return path_; }
  size_t recordCount() const { return records_.size(); }

 private:
  struct Record {
    std::unordered_map<std::string, OxStamp> fields;
    bool removed = false;
    OxStamp removal;
  };
  void load();
  void append(uint8_t kind, std::string_view recordId, std::string_view field, const OxStamp& stamp);
  bool openForAppend();
  // Writes every live entry to a new file and renames it over the old one.
  void rewrite();

  Ref<NSString> path_;
  std::unordered_map<std::string, Record> records_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  bool flushesHeld_ = false;
  uint64_t entriesInFile_ = 0;
};

// The time (stamp seconds) the changes made here are stamped with: the
// clock, or the one a test or a driver program installed. Null restores the
// clock. Main thread.
double OxStampClockNow();
void OxSetStampClock(std::function<double()> clock);

}  // namespace oak
