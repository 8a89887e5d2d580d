// The relay program's command line: one table of flags, each with the text
// of its complaint and the setting it makes, read by one loop. Reading
// changes nothing outside the result; the program applies it.
#pragma once

#include <string>
#include <vector>

#include "sync/LXRelay.h"
#include "sync/LXRelayLog.h"

namespace oak::relay {

struct CommandLine {
  LXRelayOptions options;
  double port = LXRelay::defaultPort();
  // A directory, or a postgresql:// address; empty for the working directory.
  std::string store;
  std::string tlsCert, tlsKey, clientCa, revoked;
  bool logLevelGiven = false;
  LXLogLevel logLevel = LXLogLevel::Info;
};

enum class CommandLineOutcome {
  kServe,    // the command line was read into the result
  kHelp,     // --help or -h: print the usage text
  kVersion,  // --version: print the version
  kError,    // *message tells what was wrong
};

// Reads `arguments` (without the program's name) into *out. Stops at the
// first --help or --version, or at the first argument it cannot use.
CommandLineOutcome parseCommandLine(const std::vector<std::string>& arguments, CommandLine* out, std::string* message);

}  // namespace oak::relay
