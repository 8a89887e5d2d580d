/*
 * Gives the workspace tests a fresh working directory, builders for files, keys, records and
 * workspaces, and a recorder in place of the user interface. SetUp clears the directory and opens
 * the pool; after that a test writes a configuration through makeWorkspace and fills its sheets
 * with addRecord. The directory, the delta queue, the recorder and the list of main-thread calls
 * are shared by the whole process, so SetUp and TearDown bring state back to a known point. Calls
 * from other threads wait in that list until the test's thread runs them.
 */
#include "workspace/support.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/NSData.h"
#include "foundation/NSNumber.h"
#include "oak/build_settings.h"
#include "persistence/LXContainer.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"
#include "sync/LXDeltaRepository.h"
#include "sync/LXTransceiver.h"
#include "tests/support/temp_dir.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxMatrix.h"
#include "workspace/OxTableDataSource.h"
#include "workspace/OxUserInterface.h"
#include "workspace/OxSheet.h"

namespace fs = std::filesystem;

namespace oak::testing {

// Null becomes "<null>", so an expected text can tell a missing object from an empty string.
std::string text(NSObject* o) { return o ? std::string(o->description()->view()) : std::string("<null>"); }

void writeFile(const std::string& path, const std::string& contents) {
  fs::path p(path);
  // An ofstream does not create directories, so the missing ones are made first. An existing file
  // is replaced.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

// A missing file gives an empty string, the same as an empty file. Use fileExists where the
// difference matters.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) { return fs::exists(path); }

NSMutableDictionary* dict(std::initializer_list<std::pair<const char*, NSObject*>> pairs) {
  NSMutableDictionary* d = NSDictionary::dictionary();
  for (const auto& [k, v] : pairs) d->setObject_forKey(v, NSString::stringWithUTF8String(k));
  return d;
}

// The object is archived into memory, the bytes are scrambled in place and then written.
// readScrambledObject takes the same steps backwards, with the same key from the build settings.
void writeScrambledObject(const std::string& path, NSObject* object) {
  NSMutableData* data = NSMutableData::data();
  Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(data));
  archiver->encodeObject(object);
  data->encryptWithKey(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY));
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  data->writeToFile_atomically(str(path), false);
}

NSObject* readScrambledObject(const std::string& path) {
  NSMutableData* data = NSMutableData::dataWithContentsOfFile(str(path));
  // A missing or empty file ends here with null, before there is anything to decrypt or unarchive.
  if (!data || data->length() == 0) return nullptr;
  data->decryptWithKey(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY));
  return NSUnarchiver::unarchiveObjectWithData(data);
}

void writeUserKey(const std::string& path, const std::string& userId, const std::string& uniqueId) {
  NSMutableDictionary* key =
      dict({{"UserID", str(userId)}, {"Password", str("secret")}, {"Admin", NSNumber::numberWithBool(false)}});
  // With an empty identifier the entry is left out altogether, so that tests can make a key
  // without one.
  if (!uniqueId.empty()) key->setObject_forKey(str(uniqueId), "UniqueID"_ns);
  writeScrambledObject(path, key);
}

// Empties the queue from its head and returns the deltas in queue order. The pointers are good
// only until the current pool ends, so a pool must be open and the result must not be kept beyond
// it.
std::vector<LXDelta*> drainQueuedDeltas() {
  std::vector<LXDelta*> out;
  LXDeltaRepository* queue = LXTransceiver::defaultTransceiver()->deltaRepository();
  while (LXDelta* d = queue->firstDelta()) {
    keepUntilPoolEnds(d);  // the queue lets go of it
    // The loop asks for the first delta again each time, so it is this removal that lets it end.
    queue->removeDelta(d);
    out.push_back(d);
  }
  return out;
}

void storeRecords(const std::string& name, std::initializer_list<NSMutableDictionary*> records) {
  fs::path p(name);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  Ref<LXContainer> c = adopt(LXContainer::alloc()->initWithName(str(name)));
  for (NSMutableDictionary* r : records) c->set(r);
  // Written from outside, the records carry no field stamps of this copy.
  std::error_code ignored;
  // The error_code form does not throw, so a stamp file that cannot be removed does not stop the
  // test.
  fs::remove(name + ".times", ignored);
}

// Unlike addRecord, this keeps empty values and adds no identifier: the record holds exactly the
// fields given.
NSMutableDictionary* record(std::initializer_list<std::pair<const char*, const char*>> fields) {
  NSMutableDictionary* r = NSDictionary::dictionary();
  for (const auto& [k, v] : fields) r->setObject_forKey(str(v), NSString::stringWithUTF8String(k));
  return r;
}

// The extra text is placed inside the outer list after the standard sheets, so its sheets can name
// "orders" or "customer" as a source or reference. It has to consist of whole entries, or the
// closing bracket no longer matches.
std::string standardConfiguration(const std::string& extra) {
  return "(\n"
         " (# this entry is a comment (name ignored))\n"
         " ((name user) (field firstName as string) (field lastName as string) (field orgUnit as string)\n"
         "  (field company as string) (field role as string) (field groups as string))\n"
         " ((name group) (field name as string) (field roles as string))\n"
         " ((name role) (field name as string))\n"
         " ((name customer) (field lastName as string) (field firstName as string))\n"
         " ((name orders labelled (Open orders)) (field (number labelled Order number) as string)\n"
         "  (field (customer labelled Customer) as reference customer (lastName firstName))\n"
         "  (formfield (state labelled State) as enum (open closed)) (default state open)\n"
         "  (restrict read (Sales staff)) (restrict update (Sales managers)))\n" +
         extra + ")\n";
}

namespace {

// One working directory for the whole process: the delta queue of the
// process lives there from test to test. It goes with the process.
TempDir& processDirectory() {
  static TempDir dir("oak-workspace-test");
  return dir;
}

}  // namespace

void WorkingDirectoryTest::SetUp() {
  const std::string& d = processDirectory().path();
  // The last argument 0 keeps a value that is already set; otherwise Qt runs without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ASSERT_FALSE(d.empty());
  if (fs::current_path() != d) {
    ASSERT_EQ(chdir(d.c_str()), 0);
  }
  dir = d;
  for (const auto& entry : fs::directory_iterator(d)) {
    const std::string name = entry.path().filename().string();
    // The process still uses its delta queue, so the queue's files are spared. Searching backwards
    // from position 0 can match only at the start of the name.
    if (name.rfind("_deltas_.", 0) == 0) continue;
    fs::remove_all(entry.path());
  }
  fs::create_directories("data");
  // The pool has to be open before the lines below, which create objects and hand deltas over to
  // it.
  pool.emplace();
  // The German texts, whatever language the machine running the tests has.
  OxSetActiveStringTable(OxLocalization::localization()->germanStrings());
  OxTableDataSource::resetCurrentUserCache();
  RecordedInterface::current().clear();
  // A request to terminate makes the test fail unless the test installs a handler of its own.
  OxSetTerminationHandler([] { ADD_FAILURE() << "the application was asked to terminate"; });
  // The queue outlives each test. Deltas left in it would otherwise turn up in this test's
  // results.
  drainQueuedDeltas();
}

namespace {

// The calls waiting for the main thread, each with whether it has run.
struct MainThreadCalls {
  std::mutex lock;
  std::condition_variable done;
  // Both pointers lead into the stack of the waiting thread. They stay valid because that thread
  // does not return before its flag is true.
  std::deque<std::pair<const std::function<void()>*, bool*>> waiting;
  std::thread::id mainThread;
};

MainThreadCalls& mainThreadCalls() {
  // The object is never deleted, so it can still be used while the process is ending.
  static auto* calls = new MainThreadCalls();
  return *calls;
}

}  // namespace

// Runs the waiting calls in the order they came until none is left, and returns how many ran. It
// has to be called on the thread that called install, or the calls run on the wrong one.
int RecordedInterface::runMainThreadCalls() {
  MainThreadCalls& calls = mainThreadCalls();
  int ran = 0;
  for (;;) {
    std::pair<const std::function<void()>*, bool*> next;
    {
      // The lock covers only taking the call from the list, not running it. Other threads can add
      // calls meanwhile, and the loop picks those up too.
      std::lock_guard<std::mutex> guard(calls.lock);
      if (calls.waiting.empty()) break;
      next = calls.waiting.front();
      calls.waiting.pop_front();
    }
    (*next.first)();
    ++ran;
    // The flag is set under the lock so that the waiting thread cannot miss the wake-up between
    // its check and its sleep. Once the lock is released, that thread may return, and the two
    // pointers must not be used again.
    std::lock_guard<std::mutex> guard(calls.lock);
    *next.second = true;
    calls.done.notify_all();
  }
  // The short pause keeps a test that calls this in a loop from using up the processor while a
  // worker gets ready.
  if (ran == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ran;
}

RecordedInterface& RecordedInterface::current() {
  static RecordedInterface* recorder = new RecordedInterface();
  return *recorder;
}

RecordedInterface& RecordedInterface::install() {
  RecordedInterface* recorder = &current();
  // Here null becomes an empty string, not "<null>" as with the function of the same name.
  auto text = [](NSString* s) { return s ? std::string(s->view()) : std::string(); };
  OxUserInterfaceServices services;
  services.runAlert = [text, recorder](NSString* message, NSString* informative, NSString* defaultButton,
                                       NSString* alternateButton) {
    recorder->alerts_.push_back({text(message), text(informative), text(defaultButton), text(alternateButton)});
    // Prepared answers are used up one for each alert, in order. With a single answer prepared,
    // the first alert gets it and the second gets the default.
    if (recorder->answers_.empty()) return OxAlertDefaultReturn;
    const int answer = recorder->answers_.front();
    recorder->answers_.erase(recorder->answers_.begin());
    return answer;
  };
  services.beep = [recorder] { ++recorder->beeps_; };
  services.showNotice = [text, recorder](NSString* message) { recorder->notices_.push_back(text(message)); };
  mainThreadCalls().mainThread = std::this_thread::get_id();
  services.performOnMainThread = [](const std::function<void()>& call) {
    MainThreadCalls& calls = mainThreadCalls();
    // On the main thread the call runs directly. Waiting there would never end, because only that
    // thread empties the list.
    if (std::this_thread::get_id() == calls.mainThread) {
      call();
      return;
    }
    bool ran = false;
    std::unique_lock<std::mutex> guard(calls.lock);
    calls.waiting.emplace_back(&call, &ran);
    // Every finished call wakes all waiting threads, so each checks its own flag and goes back to
    // sleep if another's call was the one that ran.
    calls.done.wait(guard, [&] { return ran; });
  };
  OxSetUserInterfaceServices(services);
  recorder->clear();
  recorder->answers_.clear();
  return *recorder;
}

// The workspace goes first and the pool last, since draining the queue hands the deltas over to
// the pool.
void WorkingDirectoryTest::TearDown() {
  workspace = nullptr;
  drainQueuedDeltas();
  OxSetTerminationHandler(nullptr);
  pool.reset();
}

OxWorkspace* WorkingDirectoryTest::makeWorkspace(const std::string& configuration, const std::string& userId,
                                                 const std::string& uniqueId) {
  writeFile("conf/cro.oak", configuration);
  NSMutableDictionary* userInfo = dict({{"UserID", str(userId)}, {"UniqueID", str(uniqueId)}});
  // The fixture's reference keeps the workspace alive, and the returned pointer is valid until the
  // next call or TearDown. A previous workspace is released only by this assignment, after the new
  // one is built; set `workspace` to null first to reopen the same data cleanly.
  workspace = adopt(OxWorkspace::alloc()->initWithFile_userInfo("conf/cro.oak"_ns, userInfo));
  return workspace;
}

// An empty id is skipped by addRecord like any empty value, so the user then gets a generated one.
// The return value is the identifier in use either way.
NSString* WorkingDirectoryTest::addUser(OxWorkspace* w, const std::string& first, const std::string& last,
                                        const std::string& unit, const std::string& company, const std::string& id,
                                        const std::string& groups, const std::string& role) {
  NSMutableDictionary* r = addRecord(w, "user",
                                     {{"firstName", first.c_str()},
                                      {"lastName", last.c_str()},
                                      {"orgUnit", unit.c_str()},
                                      {"company", company.c_str()},
                                      {"role", role.c_str()},
                                      {"groups", groups.c_str()},
                                      {"__recordId", id.c_str()}});
  return cast<NSString>(r->objectForKey("__recordId"_ns));
}

NSMutableDictionary* WorkingDirectoryTest::addRecord(
    OxWorkspace* w, const char* sheet, std::initializer_list<std::pair<const char*, const char*>> fields) {
  OxMatrix* m = w->sheetNamed(NSString::stringWithUTF8String(sheet))->matrix();
  // The record enters the matrix as a received one does: with its
  // identifier already set, so that the index knows it at once.
  NSMutableDictionary* record = NSDictionary::dictionary();
  for (const auto& [k, v] : fields)
    if (*v) record->setObject_forKey(str(v), NSString::stringWithUTF8String(k));
  // A test that gives no identifier gets a new one, so the row can be found before its values are
  // set.
  if (!record->objectForKey("__recordId"_ns)) record->setObject_forKey(OxMatrix::uniqueId(), "__recordId"_ns);
  const int32_t row = m->rowForObject(record);
  // The values are set once more through the matrix, within one transaction, so that they count as
  // changes to the row and are committed together.
  m->beginTransaction();
  for (const auto& [k, v] : fields)
    if (*v) m->setValue_inRow_column(str(v), static_cast<uint32_t>(row), NSString::stringWithUTF8String(k));
  m->commitTransaction_(false);
  return record;
}

}  // namespace oak::testing
