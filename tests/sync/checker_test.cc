// The checker over the stores the project writes: the relay's store of
// deltas and an instance's record table, each damaged in the ways a disk or
// a crash damages them. The program says sound only of a sound store; its
// repair keeps a copy of the files, drops no record that decodes, brings no
// removed record back and prints what it changed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"
#include "persistence/LXContainer.h"
#include "persistence/LXJournal.h"
#include "sync/LXDelta.h"
#include "sync/LXPool.h"
#include "sync/LXRelayContainerStore.h"
#include "sync/LXUser.h"
#include "tests/support/temp_dir.h"

namespace oak {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

NSString* S(const std::string& s) { return NSString::stringWithUTF8String(s.c_str()); }

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs the program; its exit status and what it printed.
int fsck(const std::string& args, std::string* output) {
  std::string text;
  FILE* p = popen((std::string(OAK_FSCK_PATH) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, p)) text.append(buffer, n);
  const int status = pclose(p);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a store holds: identifier -> a text that tells its record.
using Held = std::map<int, std::string>;

std::string tell(LXManagedObject* r) {
  if (!r) return "<unreadable>";
  NSObject* contents = r->objectForKeyPath(S("contents"));
  if (auto* d = cast<NSDictionary>(contents)) return std::string(cast<NSString>(d->objectForKey(S("n")))->view());
  if (auto* array = cast<NSArray>(r->objectForKeyPath(S("array")))) return "row of " + std::to_string(array->count());
  return "?";
}

Held held(const std::string& name) {
  AutoreleasePool pool;
  Held h;
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(S(name)));
  if (!c) return h;
  for (NSObject* o : *c->allIds()) {
    const int id = cast<NSString>(o)->intValue();
    h[id] = tell(c->objectWithId(id));
  }
  c->close();
  return h;
}

// A store with history: records before a checkpoint, one removed, and
// more after it that only the journal holds (the process died).
struct Built {
  Held model;
  std::string image;
};

Built build(const std::string& dir, bool relay) {
  AutoreleasePool pool;
  Built b;
  const std::string live = dir + "/live";
  b.image = dir + "/image";
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(S(live)));
  std::vector<Ref<NSObject>> kept;
  auto add = [&](int n) {
    AutoreleasePool inner;
    Ref<NSObject> object;
    NSMutableDictionary* contents = NSMutableDictionary::dictionary();
    contents->setObject_forKey(S("delta " + std::to_string(n) + std::string(static_cast<size_t>(n * 7), '.')), S("n"));
    if (relay) {
      LXDelta* d = LXDelta::deltaWithPool_sender_contents(LXPool::poolWithName(S("pool")),
                                                          LXUser::userWithString(S("Ann Lee/Ops/Acme-42")), contents);
      d->setAddressee(LXUser::userWithString(S("Bo Kim/Ops/Acme-43")));
      object = retainRef(d);
    } else {
      contents->setObject_forKey(S(std::to_string(n)), S("__recordId"));
      object = retainRef(contents);
    }
    const int id = c->set(object);
    b.model[id] = relay ? std::string(cast<NSString>(contents->objectForKey(S("n")))->view())
                        : "row of " + std::to_string(contents->bucketCount());
    kept.push_back(object);
  };
  for (int n = 0; n < 5; ++n) add(n);
  c->delete_(kept[1]);
  b.model.erase(2);
  c->checkpoint();
  for (int n = 5; n < 8; ++n) add(n);
  c->delete_(kept[5]);
  b.model.erase(6);
  for (const char* ext : {".oci", ".ocd", ".ocj"}) fs::copy_file(live + ext, b.image + ext);
  c->close();
  return b;
}

// The offsets of the journal's record heads.
std::vector<size_t> heads(const std::string& journal) {
  std::vector<size_t> out;
  for (size_t at = journal::kHeaderSize; at + journal::kRecordHead <= journal.size();) {
    const uint32_t n = journal::payloadLength(reinterpret_cast<const uint8_t*>(journal.data() + at));
    if (n == 0) break;
    out.push_back(at);
    at += journal::kRecordHead + n;
  }
  return out;
}

struct Damage {
  const char* what;
  std::function<void(const std::string&)> apply;
  bool sound;        // the check finds nothing
  bool lostRemoval;  // a removal is gone with the journal: that record may be back after the repair
};

void flip(const std::string& path, size_t at, int count) {
  std::string b = readAll(path);
  for (int i = 0; i < count && at + i < b.size(); ++i) b[at + i] = static_cast<char>(b[at + i] ^ 0x6B);
  writeAll(path, b);
}

TEST(Checker, ReadsAndRepairsDamagedRelayAndInstanceStoresWithoutDestroying) {
  int cases = 0;
  for (bool relay : {true, false}) {
    TempDir dir;
    const Built built = build(dir.path(), relay);
    const std::string journal = readAll(built.image + ".ocj");
    const std::vector<size_t> h = heads(journal);
    ASSERT_EQ(h.size(), 4u);  // three stores and a removal after the checkpoint
    const std::vector<Damage> damages = {
        {"nothing", [](const std::string&) {}, true, false},
        {"a flipped byte in a store", [&](const std::string& n) { flip(n + ".ocj", h[0] + 40, 1); }, false, false},
        {"a flipped byte in the removal", [&](const std::string& n) { flip(n + ".ocj", h[3] + 9, 1); }, false, false},
        {"a garbled store with records after it", [&](const std::string& n) { flip(n + ".ocj", h[1] + 12, 8); },
         false, false},
        {"the journal cut to its header",
         [](const std::string& n) { fs::resize_file(n + ".ocj", journal::kHeaderSize); }, false, true},
        {"a torn tail", [&](const std::string& n) { fs::resize_file(n + ".ocj", h[3] + 5); }, false, true},
        {"the index deleted", [](const std::string& n) { fs::remove(n + ".oci"); }, false, false},
        {"the index cut short", [](const std::string& n) { fs::resize_file(n + ".oci", 40); }, false, false},
        {"a flipped byte in the journal's header", [](const std::string& n) { flip(n + ".ocj", 12, 1); }, false,
         false},
    };
    for (const Damage& d : damages) {
      const std::string where = std::string(relay ? "relay: " : "table: ") + d.what;
      SCOPED_TRACE(where);
      const std::string work = dir.path() + "/work";
      fs::remove_all(work + ".before-repair");
      for (const char* ext : {".oci", ".ocd", ".ocj"}) {
        fs::remove(work + ext);
        fs::copy_file(built.image + ext, work + ext);
      }
      d.apply(work);
      std::string out;
      EXPECT_EQ(fsck(work, &out), d.sound ? 0 : 1) << out;
      const std::string before = readAll(work + ".ocd");
      EXPECT_EQ(fsck(work + " --repair", &out), 0) << out;
      if (d.sound) {
        EXPECT_FALSE(fs::exists(work + ".before-repair")) << out;
      } else {
        // A copy of the files as they were, and what was changed.
        EXPECT_TRUE(fs::exists(work + ".before-repair")) << out;
        EXPECT_EQ(readAll(work + ".before-repair/work.ocd"), before);
        EXPECT_NE(out.find("repaired: kept a copy"), std::string::npos) << out;
      }
      EXPECT_EQ(fsck(work, &out), 0) << out;
      // Every acknowledged record is there and decodes; none removed is
      // back, but for a removal the damage itself took.
      Held got = held(work);
      Held expected = built.model;
      if (d.lostRemoval && got.count(6)) expected[6] = got[6];
      EXPECT_EQ(got, expected);
      if (relay) {
        AutoreleasePool pool;
        std::unique_ptr<LXRelayContainerStore> store = LXRelayContainerStore::open(S(work));
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->restoredCount(), static_cast<int>(expected.size()));
        store->container()->close();
      }
      ++cases;
    }
  }
  std::printf("checker: %d damaged stores\n", cases);
}

}  // namespace
}  // namespace oak
