// Shared helpers of the workspace and sheet tests: a real working directory
// for each test, configuration and user key files, and access to the deltas
// the workspace queued.
//
// The containers of the system are named relative to the working directory,
// and the shared transceiver keeps its outgoing queue "_deltas_" there for
// the whole process. So every test of one process works in one directory:
// WorkingDirectoryTest empties it before each test (keeping the queue's
// files, whose contents it drains) and resets the process-wide caches.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"
#include "sync/LXDelta.h"
#include "workspace/OxUserInterface.h"
#include "workspace/OxWorkspace.h"
#include "tests/support/ns_string.h"

namespace oak::testing {

// The text of an object ("<null>" for none).
std::string text(NSObject* o);

// Writes `contents` to `path`, creating the directories on the way.
void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// A user key file: the scrambled archive of a dictionary with "UserID",
// "UniqueID" (left out when empty), "Password" and "Admin".
void writeUserKey(const std::string& path, const std::string& userId, const std::string& uniqueId);
// Any object archived and scrambled into `path`, as key files and the
// compiled configuration are.
void writeScrambledObject(const std::string& path, NSObject* object);
NSObject* readScrambledObject(const std::string& path);

// A mutable dictionary from alternating keys and values.
NSMutableDictionary* dict(std::initializer_list<std::pair<const char*, NSObject*>> pairs);

// Every delta queued since the last drain, oldest first, removed from the
// queue (registered in the current pool).
std::vector<LXDelta*> drainQueuedDeltas();

// Stores records (dictionaries with their "__recordId") straight into the
// container `name`, as an earlier run would have left them; the container's
// field stamps ("<name>.times") are forgotten.
void storeRecords(const std::string& name, std::initializer_list<NSMutableDictionary*> records);
// A record from field/value pairs.
NSMutableDictionary* record(std::initializer_list<std::pair<const char*, const char*>> fields);

// The standard test configuration: the sheets user, group, role, customer
// and orders (a reference to customer), plus whatever `extra` adds.
std::string standardConfiguration(const std::string& extra = "");

// The user interface as the model's own tests see it, without windows: the
// alerts the model asked for (message, informative text, buttons) with the
// answers given (scripted, else the default button), and the beeps.
// Installed by a test that runs without the user interface; a program that
// links the sheets library has the toolkit's services instead.
struct ShownAlert {
  std::string message, informative, defaultButton, alternateButton;
};
class RecordedInterface {
 public:
  // Installs the recorder as the model's user-interface services.
  static RecordedInterface& install();
  // The recorder (installed or not).
  static RecordedInterface& current();
  // The next alert is answered with `answer` (OxAlertDefaultReturn or
  // OxAlertAlternateReturn); the answers are used in order.
  void answerNext(int answer) { answers_.push_back(answer); }
  const std::vector<ShownAlert>& alerts() const { return alerts_; }
  void clear() {
    alerts_.clear();
    notices_.clear();
  }
  int beeps() const { return beeps_; }
  // The notices shown on the status line, oldest first.
  const std::vector<std::string>& notices() const { return notices_; }
  // Runs the calls other threads handed to the main thread (the thread that
  // installed the recorder), which wait for them; answers how many ran.
  int runMainThreadCalls();

 private:
  struct Pending;
  std::vector<ShownAlert> alerts_;
  std::vector<int> answers_;
  std::vector<std::string> notices_;
  int beeps_ = 0;
};

class WorkingDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds a workspace from `configuration` (written to "conf/cro.oak")
  // for the user `userId` with the record identifier `uniqueId`. The
  // workspace is kept by the test.
  OxWorkspace* makeWorkspace(const std::string& configuration, const std::string& userId = "Ann Lee/Ops/Acme",
                             const std::string& uniqueId = "42");
  // Adds a user row and stores it (commit without sending); its identifier.
  NSString* addUser(OxWorkspace* w, const std::string& first, const std::string& last, const std::string& unit,
                    const std::string& company, const std::string& id, const std::string& groups = "",
                    const std::string& role = "editor");
  // Adds a record with the given fields to a sheet (commit without sending).
  NSMutableDictionary* addRecord(OxWorkspace* w, const char* sheet,
                                 std::initializer_list<std::pair<const char*, const char*>> fields);

  std::string dir;
  Ref<OxWorkspace> workspace;
  std::optional<AutoreleasePool> pool;
};

}  // namespace oak::testing
