/*
 * Launches the relay and blocks for up to 30 seconds until its listening line is logged; a failed
 * start skips the wait.
 */
#include "tests/e2e/relay_process.h"

#include <chrono>

namespace oak::testing {

RelayProcess::RelayProcess(const std::filesystem::path& directory, const std::string& logName)
    : process_(directory, {OAK_RELAY_PROGRAM}, logName) {
  ready_ = process_.started() && process_.waitForLog("listening on port", std::chrono::seconds(30));
}

}  // namespace oak::testing
