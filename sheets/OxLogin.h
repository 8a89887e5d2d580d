// OxLogin: the target of the login window's button (and of Return in the
// password field). A correct password turns the main window into the
// workspace: the synchronisation threads start, every sheet the user may see
// builds its tab page, the login window goes, the main window comes to the
// front and the status item appears. A wrong one beeps, empties the field
// and says so under it; the user may try again without limit.
//
// Ownership: the windows are those of sheets/OxMainWindow.h; the status
// item is kept by the application delegate (OxAppDelegate), which releases
// it at termination.
// Threading: main thread only; the login starts the transceiver and data
// server threads.
#pragma once

#include <functional>

#include "foundation/NSObject.h"

namespace oak {

class OxWorkspace;

class OxLogin : public NSObject {
  OAK_CLASS(OxLogin, NSObject)
 public:
  OxLogin* init() { return this; }
  // Checks the typed password against the user key's credential and, when
  // it matches, logs in.
  void perform();
};

// What the login starts after a correct password: by default the
// workspace's transceiver and data server. Tests replace it; null restores
// the default.
void OxSetLoginThreadStarter(std::function<void(OxWorkspace*)> starter);

}  // namespace oak
