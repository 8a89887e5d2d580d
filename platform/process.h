// Starting other programs from an argument vector. No shell is involved:
// the words reach the program exactly as given.
//
// Threading: may be called from any thread. A started program is not
// waited for; a background waiter collects its exit status so that it
// leaves no zombie behind.
#pragma once

#include <string>
#include <vector>

namespace oak::platform {

// The executable file `program` names, looked up as the system's "open"
// does: a name with a slash relative to `directory` (unless absolute); a
// bare name first in `directory`, then along PATH. Empty when none is found.
std::string findExecutable(const std::string& program, const std::string& directory);

// The folder holding the running program's executable, or empty when the
// system does not say.
std::string runningProgramDirectory();

// Starts `path` with the arguments `arguments` (argv[0] is `path` itself) in
// the working directory `directory`. The process id, or -1 when the program
// could not be started.
int startProgram(const std::string& path, const std::vector<std::string>& arguments, const std::string& directory);

}  // namespace oak::platform
