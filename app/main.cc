// oak: the application. Run it in a working directory that holds "conf/",
// "data/" and "userkey/"; it takes no arguments. It refuses to start when
// "oak.lock" exists, prepares "data/" from "data/init/" on its first run,
// reads the user key, builds the workspace from "conf/cro.oak", shows the
// login window and runs until the main window is closed or File > Quit.
// It links the user interface (sheets) and with it the model (workspace).
#include <cstdio>
#include <cstdlib>

#include "sheets/OxMainWindow.h"
#include "toolkit/NSApplication.h"
#include "workspace/OxStartup.h"

int main() {
  using namespace oak;
  OxStartupHooks hooks;
  hooks.createApplication = [] { NSApplication::sharedApplication(); };
  hooks.showWindows = [](OxWorkspace* workspace) { OxSetUpWindows(workspace); };
  hooks.installDelegate = [](NSObject* delegate) { NSApplication::shared()->setDelegate(delegate); };
  hooks.runEventLoop = [] { NSApplication::shared()->run(); };
  const int status = OxRunStartup(hooks);
  // The synchronisation threads are never joined: they end with the process,
  // before any static object is destroyed under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
