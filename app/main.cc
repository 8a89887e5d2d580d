// oak: the application. Run it in a working directory that holds "conf/",
// "data/" and "userkey/". It refuses to start when "oak.lock" exists,
// prepares "data/" from "data/init/" on its first run, reads the user key,
// builds the workspace from "conf/cro.oak", shows the login window and runs
// until the main window is closed or File > Quit. A directory without a key
// offers to join a workspace from a join file first.
//
//   oak                      start in the working directory
//   oak --join FILE [DIR]    prepare DIR (default: the working directory)
//                            from the join file FILE, then end
//   oak --help               the options
//
// It links the user interface (sheets) and with it the model (workspace).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "workspace/OxLocalization.h"
#include "foundation/NSAutoreleasePool.h"
#include "sheets/OxMainWindow.h"
#include "toolkit/NSAlert.h"
#include "toolkit/NSApplication.h"
#include "toolkit/NSSavePanel.h"
#include "workspace/OxJoinFile.h"
#include "workspace/OxStartup.h"

namespace {

constexpr const char* kUsage =
    "usage: oak [--join FILE [DIR]] [--help]\n"
    "\n"
    "Without options, runs the workspace in the working directory (it holds conf/, data/,\n"
    "userkey/, transceiver.txt).\n"
    "\n"
    "  --join FILE [DIR]  prepare DIR (default: the working directory) for the user of the\n"
    "                     join file FILE that the administrator issued, and end; oak is not\n"
    "                     started: run oak in DIR afterwards and log in with your password.\n"
    "                     The records arrive through the relay once the administrator pushes them.\n"
    "                     A join file for a workspace whose relay is reached over TLS must hold\n"
    "                     the user's certificate; one without is refused.\n"
    "  --help             show this text\n";

// oak --join FILE [DIR].
int join(const char* file, const char* directory) {
  std::string userId, error, relay;
  if (!oak::OxJoinWorkspace(file, directory ? directory : ".", &userId, &error, &relay)) {
    std::fprintf(stderr, "oak: cannot join: %s\n", error.c_str());
    return 1;
  }
  std::printf("Joined as %s in %s. It will use %s. Start oak there and log in with the password you were given.\n",
              userId.c_str(), directory ? directory : "the working directory", relay.c_str());
  return 0;
}

// "Join a workspace..." when the working directory holds no key.
bool offerJoin() {
  using namespace oak;
  AutoreleasePool pool;
  const int choice = NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
                         OxLocalizedString("join_title"), OxLocalizedString("bt_join"), OxLocalizedString("m_Quit"),
                         nullptr, OxLocalizedString("join_offer"))
                         ->runModal();
  if (choice != 1) return false;
  NSOpenPanel* panel = NSOpenPanel::openPanel();
  panel->setTitle(OxLocalizedString("join_paneltitle"));
  panel->setFilter(OxLocalizedString("join_filter"));
  if (panel->runModalForDirectory_file(nullptr, nullptr) != 1) return false;
  std::string userId, error, relay;
  if (!OxJoinWorkspace(std::string(panel->filename()->view()), ".", &userId, &error, &relay)) {
    NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
        OxLocalizedString("error"), OxLocalizedString("bt_ok"), nullptr, nullptr,
        OxLocalizedStringWith("join_cannot", {error}))
        ->runModal();
    return false;
  }
  NSAlert::alertWithMessageText_defaultButton_alternateButton_otherButton_informativeTextWithFormat(
      OxLocalizedString("join_joined"), OxLocalizedString("bt_ok"), nullptr, nullptr,
      OxLocalizedStringWith("join_joinedtext", {userId, relay}))
      ->runModal();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace oak;
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[1], "--join") == 0 && (argc == 3 || argc == 4))
      return join(argv[2], argc == 4 ? argv[3] : nullptr);
    std::fputs(kUsage, stderr);
    return 2;
  }
  OxStartupHooks hooks;
  hooks.createApplication = [] { NSApplication::sharedApplication(); };
  hooks.joinWorkspace = [] { return offerJoin(); };
  hooks.loadingSheet = OxLoadingProgress();
  hooks.showWindows = [](OxWorkspace* workspace) { OxSetUpWindows(workspace); };
  hooks.installDelegate = [](NSObject* delegate) { NSApplication::shared()->setDelegate(delegate); };
  hooks.runEventLoop = [] { NSApplication::shared()->run(); };
  const int status = OxRunStartup(hooks);
  // The synchronisation threads are never joined: they end with the process,
  // before any static object is destroyed under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
