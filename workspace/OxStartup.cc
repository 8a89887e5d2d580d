#include "workspace/OxStartup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSLog.h"
#include "oak/build_settings.h"
#include "persistence/LXContainer.h"
#include "persistence/NSUnarchiver.h"
#include "workspace/OxKeyMaterial.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxUserInterface.h"
#include "workspace/OxWorkspace.h"

namespace oak {

OAK_DEFINE_CLASS(OxAppDelegate, NSObject,
                 .methods({oak::method("applicationShouldTerminate:", &OxAppDelegate::applicationShouldTerminate),
                           oak::method("statusItemClicked:", &OxAppDelegate::statusItemClicked)}));

namespace {

Ref<OxWorkspace> applicationWorkspace;
Ref<NSMutableDictionary> applicationUserInfo;
Ref<NSObject> applicationStatusItem;
Ref<NSString> applicationUserKeyPath;

constexpr const char* kLockFile = "oak.lock";
// The working directory, open and locked (flock) for as long as this
// process runs; -1 while it holds no lock. The lock goes with the process,
// so a lock file left by a process that crashed blocks nothing; "oak.lock"
// itself marks the running event loop.
int lockDescriptor = -1;

// Takes the working directory's lock; false (with a log line naming the
// directory) when another live process holds it.
bool acquireInstanceLock() {
  if (lockDescriptor >= 0) ::close(lockDescriptor);  // a lock of an earlier start-up in this process
  lockDescriptor = -1;
  std::error_code ec;
  const std::string directory = std::filesystem::current_path(ec).string();
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    NSLog("cannot open the working directory %s: %s", directory.c_str(), std::strerror(errno));
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      NSLog("another instance is running in %s (it holds the lock %s/%s)", directory.c_str(), directory.c_str(),
            kLockFile);
    else
      NSLog("cannot lock the working directory %s: %s", directory.c_str(), std::strerror(errno));
    ::close(fd);
    return false;
  }
  lockDescriptor = fd;
  return true;
}

void releaseInstanceLock() {
  if (lockDescriptor >= 0) ::close(lockDescriptor);
  lockDescriptor = -1;
}

// A name of at least six characters ending in `extension` (four characters).
bool hasExtension(NSString* name, const char* extension) {
  std::string_view text = name ? name->view() : std::string_view();
  return text.size() >= 6 && text.substr(text.size() - 4) == extension;
}

}  // namespace

OxWorkspace* OxApplicationWorkspace() { return applicationWorkspace; }

NSMutableDictionary* OxApplicationUserInfo() { return applicationUserInfo; }

NSString* OxApplicationUserKeyPath() { return applicationUserKeyPath; }

void OxSetApplicationState(OxWorkspace* workspace, NSMutableDictionary* userInfo) {
  applicationWorkspace = workspace;
  applicationUserInfo = userInfo;
}

void OxAppDelegate::setStatusItem(NSObject* item) { applicationStatusItem = item; }

NSObject* OxAppDelegate::statusItem() { return applicationStatusItem; }

bool OxAppDelegate::applicationShouldTerminate(NSObject*) {
  applicationStatusItem = nullptr;
  // The containers' files at rest hold everything.
  LXContainer::closeAll();
  OxRemoveLockFile();
  return true;
}

bool OxLockFileExists() {
  return NSFileManager::defaultManager()->fileExistsAtPath(NSString::stringWithUTF8String(kLockFile));
}

void OxCreateLockFile() {
  int fd = ::open(kLockFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

void OxRemoveLockFile() {
  // The marker goes first, then the lock that guards it.
  std::remove(kLockFile);
  releaseInstanceLock();
}

void OxPrepareDataDirectory() {
  AutoreleasePool pool;
  NSFileManager* files = NSFileManager::defaultManager();
  if (files->fileExistsAtPath("data/user.oci"_ns)) return;
  NSMutableArray* names = files->directoryContentsAtPath("data/init"_ns);
  if (!names) return;
  for (NSObject* o : *names) {
    auto* name = cast<NSString>(o);
    if (!name) continue;
    NSString* from = NSString::stringWithFormat("data/init/%s", name->UTF8String());
    NSString* to = NSString::stringWithFormat("data/%s", name->UTF8String());
    // A container's three files: its index, its data file and the journal
    // of the changes since the index (without it the index is taken as it
    // stands, and those changes would be lost).
    if (hasExtension(name, ".oci")) files->copyPath_toPath(from, to);
    if (hasExtension(name, ".ocd")) files->copyPath_toPath(from, to);
    if (hasExtension(name, ".ocj")) files->copyPath_toPath(from, to);
  }
}

NSMutableDictionary* OxReadUserKey() {
  NSFileManager* files = NSFileManager::defaultManager();
  NSMutableArray* names = files->directoryContentsAtPath("userkey"_ns);
  if (!names) return nullptr;
  for (NSObject* o : *names) {
    auto* name = cast<NSString>(o);
    if (!hasExtension(name, ".ouk")) continue;
    NSMutableDictionary* userInfo = nullptr;
    NSString* path = NSString::stringWithFormat("userkey/%s", name->UTF8String());
    applicationUserKeyPath = path;
    NSMutableData* bytes = files->contentsAtPath(path);
    if (bytes && bytes->length() > 0) {
      bytes->decryptWithKey(NSString::stringWithUTF8String(OAK_SCRAMBLE_KEY));
      Ref<NSUnarchiver> reader = adopt(NSUnarchiver::alloc()->initForReadingWithData(bytes));
      if (auto* decoded = cast<NSDictionary>(reader->decodeObject())) {
        if (auto* mutableDecoded = cast<NSMutableDictionary>(decoded))
          userInfo = keepUntilPoolEnds(mutableDecoded);
        else
          userInfo = autoreleased<NSMutableDictionary>(decoded->mutableCopy());
      }
    }
    if (!userInfo || !userInfo->objectForKey("UniqueID"_ns)) NSLog("%s", OxLocalizedString("noouk")->UTF8String());
    return userInfo;
  }
  return nullptr;
}

int OxRunStartup(const OxStartupHooks& hooks) {
  // The main thread's pool, for the whole run, and the shared application.
  AutoreleasePool pool;
  if (hooks.createApplication) hooks.createApplication();

  // The string table of the desktop's language (or the one the settings
  // name), and the same language for the toolkit's own dialogs.
  OxActivateLanguage();

  // One instance per working directory: the lock is held from here on.
  if (!acquireInstanceLock()) {
    OxRunAlert(OxLocalizedString("error"), OxLocalizedString("alreadyrunning"), nullptr, nullptr);
    return 1;
  }

  // First run: the initial containers. Without a user container after
  // it, the workspace is new: its first start enters the first user.
  OxPrepareDataDirectory();
  const bool newWorkspace = !NSFileManager::defaultManager()->fileExistsAtPath("data/user.oci"_ns);

  // The user key: read, unscrambled and decoded; without one nothing starts.
  NSMutableDictionary* userInfo = OxReadUserKey();
  if (!userInfo && hooks.joinWorkspace && hooks.joinWorkspace()) {
    OxPrepareDataDirectory();
    userInfo = OxReadUserKey();
  }
  if (!userInfo) {
    OxRunAlert(OxLocalizedString("error"), OxLocalizedString("nooukfound"), nullptr, nullptr);
    releaseInstanceLock();
    return 1;
  }

  // The workspace, for the whole run.
  OxWorkspace* workspace =
      OxWorkspace::workspaceWithFile_userInfo_loadStep("conf/cro.oak"_ns, userInfo, hooks.loadingSheet);
  OxSetApplicationState(workspace, userInfo);
  // A new workspace founded by a user who holds no certificate yet gets its
  // certificate authority here, in the founder's (the administrator's)
  // installation; users who join bring a certificate in their key file.
  if (newWorkspace && !userInfo->objectForKey("Certificate"_ns)) OxCreateWorkspaceAuthority();

  // The login and main windows.
  if (hooks.showWindows) hooks.showWindows(workspace);

  // The delegate that removes the lock file at the end.
  Ref<OxAppDelegate> delegate = adopt(static_cast<OxAppDelegate*>(OxAppDelegate::alloc()->init()));
  if (hooks.installDelegate) hooks.installDelegate(delegate);

  // The lock file, then the event loop until the application terminates.
  OxCreateLockFile();
  if (hooks.runEventLoop) hooks.runEventLoop();
  return 0;
}

}  // namespace oak
