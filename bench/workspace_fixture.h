// Shared set-up of the workspace benchmarks: a fresh working directory with
// a configuration, users, customers and a sheet of 10,000 orders of 20
// fields, written straight into the container files in their documented
// layout (storing them one by one would rewrite the index 10,000 times).
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "foundation/NSSet.h"
#include "persistence/LXContainer.h"
#include "persistence/LXManagedObject.h"
#include "persistence/NSArchiver.h"
#include "oak/build_settings.h"
#include "sync/LXDelta.h"
#include "sync/LXPool.h"
#include "sync/LXUser.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxWorkspace.h"
#include "tests/support/ns_string.h"
#include "tests/support/temp_dir.h"

namespace oak::bench {

using oak::testing::str;

// These counts are tied to the code below: the benchmarks check loaded rows against kOrders and
// expect one queued delta for each of the kOtherUsers. kFields counts number, customer and status
// plus f3 to f19, so 3 + 17 = 20.
constexpr int kOrders = 10000;
constexpr int kFields = 20;
constexpr int kCustomers = 1000;
constexpr int kOtherUsers = 10;

// Text and a number, without operator+ on temporaries (which GCC 12 warns
// about falsely at -O2).
inline std::string cat(const char* text, long number, const char* tail = "", long more = -1) {
  // A negative `more` means no second number, while 0 is still printed: cat("value ", 5, "-", 0)
  // gives "value 5-0" and cat("c", 7) gives "c7".
  std::string out(text);
  out.append(std::to_string(number));
  out.append(tail);
  if (more >= 0) out.append(std::to_string(more));
  return out;
}

// Writes the container `name` holding `records` (dictionaries), as the
// container itself would after storing them one after the other.
inline void writeContainer(const std::string& name, const std::vector<NSMutableDictionary*>& records) {
  AutoreleasePool pool;
  Ref<NSMutableData> data = adopt(NSMutableData::alloc()->init());
  Ref<LXManagedObject> index = adopt(LXManagedObject::alloc()->init());
  Ref<NSMutableSet> ids = adopt(NSMutableSet::alloc()->init());
  int32_t id = 0;
  for (NSMutableDictionary* r : records) {
    // Drains the temporaries of each record, so that 10,000 archived blocks do not pile up until
    // the outer pool ends; index, ids and data are held by Refs outside it.
    AutoreleasePool inner;
    ++id;
    Ref<LXManagedObject> record = adopt(LXManagedObject::alloc()->init());
    // Only the dictionary's "count" and "array" values go into the record. Its own "__recordId"
    // travels inside them and is separate from "__meta.id", which numbers the records from 1:
    // order "o0" is stored under id 1.
    record->setObject_forKeyPath(r->valueForKey("count"_ns), "count"_ns);
    record->setObject_forKeyPath(r->valueForKey("array"_ns), "array"_ns);
    record->setObject_forKeyPath(NSNumber::numberWithInt(id), "__meta.id"_ns);
    record->setObject_forKeyPath("NSMutableDictionary"_ns, "__meta.type"_ns);
    NSMutableData* block = NSArchiver::archivedDataWithRootObject(record);
    // Each block is scrambled on its own and before its length is noted, so the index describes
    // the bytes as they lie in the file.
    block->encryptWithKey(LXContainer::scrambleKey());
    NSString* key = NSNumber::numberWithInt(id)->description();
    // The position is the data length before this block is appended, so this must come before
    // appendData. Blocks of 300 and 280 bytes get positions 0 and 300, and the file size becomes
    // 580. Positions are stored as int32_t, which keeps the data file below 2 GiB.
    index->setObject_forKeyPath(NSNumber::numberWithInt(static_cast<int32_t>(data->length())),
                                NSString::stringWithFormat("objects.pos.%s", key->UTF8String()));
    index->setObject_forKeyPath(NSNumber::numberWithInt(static_cast<int32_t>(block->length())),
                                NSString::stringWithFormat("objects.length.%s", key->UTF8String()));
    ids->addObject(key);
    data->appendData(block);
  }
  index->setObject_forKeyPath(NSNumber::numberWithInt(static_cast<int32_t>(data->length())), "meta.filesize"_ns);
  index->setObject_forKeyPath(NSNumber::numberWithInt(id), "meta.maxid"_ns);
  // Without records there is no type entry, and both the file size and the highest id are 0.
  if (id) index->setObject_forKeyPath(ids, "types.NSMutableDictionary"_ns);
  data->writeToFile_atomically(str(name + ".ocd"), false);
  NSArchiver::archiveRootObject_toFile(index, str(name + ".oci"));
}

// The row belongs to the current autorelease pool; a caller that keeps it past that pool must
// retain it, as the orders loop does.
inline NSMutableDictionary* row(std::initializer_list<std::pair<std::string, std::string>> fields) {
  NSMutableDictionary* r = NSMutableDictionary::dictionary();
  for (const auto& [k, v] : fields) r->setObject_forKey(str(v), str(k));
  return r;
}

inline std::string configuration() {
  std::string orders =
      "((name orders) (field number as string) (field customer as reference customer (lastName firstName))"
      " (field status as string) (filter status ((open) (on hold)))";
  // Continues after the three named fields; the loop that fills the orders starts at 3 too, and
  // both must use the same names.
  for (int f = 3; f < kFields; ++f) orders += cat(" (field f", f, " as string)");
  orders += ")";
  return "(((name user) (field firstName as string) (field lastName as string) (field orgUnit as string)"
         " (field company as string) (field role as string) (field groups as string))"
         " ((name group) (field name as string) (field roles as string)) ((name role) (field name as string))"
         " ((name customer) (field lastName as string) (field firstName as string)) " +
         orders + ")";
}

// Order `o` of a sheet of `count` orders of 20 fields, a row as the matrix
// makes it (10 buckets). Registered in the current pool.
inline NSMutableDictionary* orderRow(int o, int count) {
  static const char* states[] = {"open", "closed", "on hold", "done"};
  NSMutableDictionary* r = NSMutableDictionary::dictionary();
  r->setObject_forKey(str(cat("o", o)), "__recordId"_ns);
  r->setObject_forKey(str(std::to_string((int64_t{o} * 104729) % count)), "number"_ns);
  r->setObject_forKey(str(cat("c", (o * 31) % kCustomers)), "customer"_ns);
  r->setObject_forKey(str(states[o % 4]), "status"_ns);
  for (int f = 3; f < kFields; ++f) r->setObject_forKey(str(cat("value ", o % 97, "-", f)), str(cat("f", f)));
  return r;
}

// A sheet of `count` orders (orderRow) written to the container `name`; each
// row is made in a pool of its own and kept until the container is written.
inline void writeOrders(const std::string& name, int count) {
  std::vector<NSMutableDictionary*> orders;
  orders.reserve(static_cast<size_t>(count));
  for (int o = 0; o < count; ++o) {
    AutoreleasePool inner;
    NSMutableDictionary* r = orderRow(o, count);
    r->retain();
    orders.push_back(r);
  }
  writeContainer(name, orders);
  for (NSMutableDictionary* r : orders) r->release();
}

// The run's working directory, made and entered by prepareWorkingDirectory
// and removed (left first) at the end of the run.
inline std::unique_ptr<testing::ScratchDir>& scratchDirectory() {
  static std::unique_ptr<testing::ScratchDir> dir;
  return dir;
}
inline std::string workingDirectory() { return scratchDirectory() ? scratchDirectory()->path().string() : ""; }

// The user container: Ann (42) and the other users, with the groups given
// (none when null).
inline void writeUsers(const char* annsGroups, const char* othersGroups) {
  std::vector<NSMutableDictionary*> users;
  users.push_back(row({{"__recordId", "42"},
                       {"firstName", "Ann"},
                       {"lastName", "Lee"},
                       {"orgUnit", "Ops"},
                       {"company", "Acme"},
                       {"role", "editor"}}));
  if (annsGroups) users.back()->setObject_forKey(str(annsGroups), str("groups"));
  for (int u = 0; u < kOtherUsers; ++u) {
    users.push_back(row({{"__recordId", std::to_string(100 + u)},
                         {"firstName", cat("User", u)},
                         {"lastName", "Other"},
                         {"orgUnit", "Ops"},
                         {"company", "Acme"},
                         {"role", "editor"}}));
    if (othersGroups) users.back()->setObject_forKey(str(othersGroups), str("groups"));
  }
  writeContainer("data/user", users);
}

// Makes and enters a fresh working directory with every container.
inline void prepareWorkingDirectory() {
  scratchDirectory() = std::make_unique<testing::ScratchDir>("oak-workspace-bench");
  if (workingDirectory().empty()) std::abort();
  std::filesystem::create_directories("data");
  std::filesystem::create_directories("conf");
  std::ofstream("conf/cro.oak") << configuration();
  AutoreleasePool pool;
  writeUsers(nullptr, nullptr);
  std::vector<NSMutableDictionary*> customers;
  for (int c = 0; c < kCustomers; ++c)
    customers.push_back(row({{"__recordId", cat("c", c)},
                             {"lastName", cat("Name", (c * 7919) % kCustomers)},
                             {"firstName", cat("First", c % 37)}}));
  writeContainer("data/customer", customers);
  writeOrders("data/orders", kOrders);
  OxSetActiveStringTable(OxLocalization::localization()->localizedStrings());
}

// A working directory of its own for the benchmarks of incoming changes:
// the configuration's orders may be changed by Clerks only, and the current
// user (Ann, 42) and the sender (Bob, 7) are Clerks. The orders are written
// as given; the customers are written when there are any.
inline void prepareClerksDirectory(const std::string& dir, const std::vector<NSMutableDictionary*>& orders,
                                   const std::vector<NSMutableDictionary*>& customers = {}) {
  std::filesystem::create_directories(dir + "/data");
  std::filesystem::create_directories(dir + "/conf");
  std::string config = configuration();
  const std::string anchor = "(filter status";
  config.replace(config.find(anchor), 0, "(restrict update (Clerks)) ");
  std::ofstream(dir + "/conf/cro.oak") << config;
  AutoreleasePool pool;
  writeContainer(dir + "/data/user", {row({{"__recordId", "42"},
                                           {"firstName", "Ann"},
                                           {"lastName", "Lee"},
                                           {"orgUnit", "Ops"},
                                           {"company", "Acme"},
                                           {"groups", "g-clerks"}}),
                                      row({{"__recordId", "7"},
                                           {"firstName", "Bob"},
                                           {"lastName", "Ray"},
                                           {"orgUnit", "Ops"},
                                           {"company", "Acme"},
                                           {"groups", "g-clerks"}})});
  writeContainer(dir + "/data/group", {row({{"__recordId", "g-clerks"}, {"name", "Clerks"}, {"roles", "r-clerk"}})});
  writeContainer(dir + "/data/role", {row({{"__recordId", "r-clerk"}, {"name", "Clerks"}})});
  writeContainer(dir + "/data/orders", orders);
  if (!customers.empty()) writeContainer(dir + "/data/customer", customers);
}

// `records` open orders "o<i>" of kFields fields, as the benchmarks of
// incoming changes start from. Registered in the current pool.
inline std::vector<NSMutableDictionary*> plainOrders(int records) {
  std::vector<NSMutableDictionary*> orders;
  for (int o = 0; o < records; ++o) {
    NSMutableDictionary* r = row({{"__recordId", cat("o", o)}, {"number", std::to_string(o)}, {"status", "open"}});
    for (int f = 3; f < kFields; ++f) r->setObject_forKey(str(cat("value ", o, "-", f)), str(cat("f", f)));
    orders.push_back(r);
  }
  return orders;
}

// A "set" of the listed fields of `object` to the orders, from Bob, as the
// transceiver hands it to the workspace. Registered in the current pool.
inline LXDelta* orderChangeFromBob(NSMutableDictionary* object, NSArray* fields) {
  NSMutableDictionary* contents = NSMutableDictionary::dictionary();
  contents->setObject_forKey("set"_ns, "action"_ns);
  contents->setObject_forKey("orders"_ns, "sheet"_ns);
  contents->setObject_forKey(fields, "fields"_ns);
  contents->setObject_forKey(object, "object"_ns);
  return LXDelta::deltaWithPool_sender_contents(LXPool::poolWithName(str(OAK_SCRAMBLE_KEY)),
                                                LXUser::userWithString("Bob Ray/Ops/Acme-7"_ns), contents);
}

// `changes` changes from Bob, oldest first: change i sets `field` of order
// "o<i % records>" to "changed <i>" at second i of a fixed day.
inline std::vector<Ref<LXDelta>> oneFieldChanges(int changes, int records, NSString* field) {
  AutoreleasePool pool;
  std::vector<Ref<LXDelta>> out;
  out.reserve(static_cast<size_t>(changes));
  NSDate* start = NSDate::dateWithString("2026-03-01 10:00:00 +0100"_ns);
  for (int i = 0; i < changes; ++i) {
    AutoreleasePool inner;
    NSMutableDictionary* object = NSMutableDictionary::dictionary();
    object->setObject_forKey(str(cat("o", i % records)), "__recordId"_ns);
    object->setObject_forKey(str(cat("changed ", i)), field);
    object->setObject_forKey(start->addTimeInterval(i), "__modified"_ns);
    out.emplace_back(retainRef(orderChangeFromBob(object, NSArray::arrayWithObjects(field, nullptr))));
  }
  return out;
}

// "UniqueID" is the "__recordId" of the first user written by prepareWorkingDirectory, and
// "UserID" joins that user's name, unit and company with slashes.
inline NSMutableDictionary* userInfo() {
  NSMutableDictionary* info = NSMutableDictionary::dictionary();
  info->setObject_forKey("Ann Lee/Ops/Acme"_ns, "UserID"_ns);
  info->setObject_forKey("42"_ns, "UniqueID"_ns);
  return info;
}

// Mean wall-clock milliseconds of `work` over `runs` runs.
template <class F>
double millisecondsOf(F&& work, int runs = 5) {
  // The steady clock does not jump when the system time is set. `runs` must be at least 1, since
  // the total is divided by it; with 1 the result is the time of a single call.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / runs;
}

// Resident memory of the process in bytes.
inline long residentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    // The second number in statm is the resident size in pages; 2,560 pages of 4,096 bytes make
    // 10,485,760 bytes. The result is 0 when the file cannot be opened or parsed.
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// The main of every workspace benchmark: a pool for the run, the prepared
// working directory, the benchmarks, then the directory removed.
// The workspace of the other benchmarks, where the user may add orders:
// every user is in the group All, which holds the role Staff.
inline void grantStaffTheOrders() {
  AutoreleasePool pool;
  std::string conf = configuration();
  const std::string name = "(name orders)";
  conf.replace(conf.find(name), name.size(), name + " (restrict deposit (Staff)) (restrict update (Staff))");
  // The same fields in a sheet only Ann reads.
  std::string own = "((name own) (field number as string) (field customer as reference customer (lastName firstName))"
                    " (field status as string)";
  for (int f = 3; f < kFields; ++f) own += cat(" (field f", f, " as string)");
  own += " (restrict deposit (Solo)) (restrict read (Solo)))";
  conf.insert(conf.size() - 1, " " + own);
  std::ofstream("conf/cro.oak") << conf;
  writeContainer("data/role",
                 {row({{"__recordId", "r1"}, {"name", "Staff"}}), row({{"__recordId", "r2"}, {"name", "Solo"}})});
  writeContainer("data/group", {row({{"__recordId", "g1"}, {"name", "All"}, {"roles", "r1"}}),
                                row({{"__recordId", "g2"}, {"name", "Ann alone"}, {"roles", "r2"}})});
  writeUsers("g1 g2", "g1");
}

inline int runBenchmarks(int argc, char** argv) {
  AutoreleasePool pool;
  prepareWorkingDirectory();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  scratchDirectory().reset();
  return 0;
}

}  // namespace oak::bench
