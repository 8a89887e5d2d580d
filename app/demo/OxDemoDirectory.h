// The demo working directory: the configuration, the initial containers of
// the role and group sheets, the first-start administrator's key file, the
// workspace's certificate authority in "ca/", the relay settings (the
// relay's address and the authority, so the relay is reached over TLS), the
// folder for exports, and what the printed report
// needs (the stand-ins of its fonts in "fonts/", a layout for the contact
// sheet in "layout/", the folder "tmp/" it is written to), as
// oak-demo-prepare (scripts/demo) writes them.
//
// People and rights: the roles Administrators and Staff; the group Admins
// holds both, the group All holds Staff. The key file names "Ada Admin" of
// the unit "Demo" in the company "Admin" with the password "oak", so that the
// first start enters her as the first user, in the group Admins. The user
// sheet itself stays empty until then.
//
// Threading: any thread; touches only files under the directory.
#pragma once

#include <string>

namespace oak {

// The demo user's password.
constexpr const char* kOxDemoPassword = "oak";

// Writes the demo working directory into `directory` (created when missing),
// with a copy of `configuration` as "conf/cro.oak". An empty answer on
// success, else what went wrong.
std::string OxPrepareDemoDirectory(const std::string& directory, const std::string& configuration);

}  // namespace oak
