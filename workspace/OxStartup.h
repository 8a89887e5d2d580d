// The application's start-up, in its fixed order: string tables, the
// single-instance lock "oak.lock", the first-run preparation of "data/" from
// "data/init/", the user key from "userkey/", the workspace from
// "conf/cro.oak", the windows, the application delegate, the lock file and
// the event loop. Everything is relative to the working directory.
//
// The process-wide state of the run (the string table in effect, the user
// info and the workspace) is kept here for the whole process. The first
// start of a new workspace makes the workspace's certificate authority
// (workspace/OxKeyMaterial.h).
//
// OxAppDelegate answers applicationShouldTerminate: by releasing the status
// item and removing "oak.lock".
//
// Ownership: the workspace and the user info are held for the whole run;
// the accessors hand out borrowed references. OxReadUserKey returns a
// dictionary registered in the current pool.
//
// Threading: main thread only.
#pragma once

#include <functional>

#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak {

class OxWorkspace;

// The steps the start-up routine leaves to the windows and the toolkit.
struct OxStartupHooks {
  // Creates the shared application (before anything else).
  std::function<void()> createApplication;
  // When "userkey/" holds no key: offers to join a workspace from a join
  // file into the working directory; true when it did, and start-up then
  // reads the new key. Unset or false: the "nooukfound" alert.
  std::function<bool()> joinWorkspace;
  // Told of every sheet as the workspace loads it (see OxWorkspaceLoadStep);
  // unset: nothing is shown.
  std::function<void(NSString* sheet, size_t loaded, size_t total)> loadingSheet;
  // Builds and shows the login window and the main window.
  std::function<void(OxWorkspace*)> showWindows;
  // Installs the application delegate (given as an object).
  std::function<void(NSObject*)> installDelegate;
  // Runs the event loop until the application terminates.
  std::function<void()> runEventLoop;
};

// Runs the start-up routine; 0 after a normal end of the event loop, 1 after
// a start-up failure (lock file present, no user key).
int OxRunStartup(const OxStartupHooks& hooks);

// ---- the single steps (each usable on its own) ----

// Whether a file or directory "oak.lock" exists.
bool OxLockFileExists();
// Creates the empty "oak.lock"; removes it.
void OxCreateLockFile();
void OxRemoveLockFile();

// When "data/user.oci" is absent: copies every ".oci" and ".ocd" file of
// "data/init/" (names of at least six characters) into "data/", never
// overwriting a file; copy failures are ignored.
void OxPrepareDataDirectory();

// The first "userkey/" entry whose name has at least six characters and ends
// ".ouk": read, unscrambled and decoded, as a mutable dictionary; null when
// it cannot be read or decoded. Logs the "noouk" text when the dictionary
// has no "UniqueID" (or nothing could be decoded). Later key files are never
// tried.
NSMutableDictionary* OxReadUserKey();

// The process-wide state set by the start-up routine.
OxWorkspace* OxApplicationWorkspace();
NSMutableDictionary* OxApplicationUserInfo();
// The key file OxReadUserKey read ("userkey/<name>.ouk"), or null.
NSString* OxApplicationUserKeyPath();
// Keeps `workspace` and `userInfo` as the run's (one reference each).
void OxSetApplicationState(OxWorkspace* workspace, NSMutableDictionary* userInfo);

class OxAppDelegate : public NSObject {
  OAK_CLASS(OxAppDelegate, NSObject)
 public:
  // Releases the status item, removes "oak.lock" and agrees.
  bool applicationShouldTerminate(NSObject* application);
  void statusItemClicked(NSObject* sender) { (void)sender; }
  // The status item released at termination (set by the main window).
  static void setStatusItem(NSObject* item);
  static NSObject* statusItem();
};

}  // namespace oak
