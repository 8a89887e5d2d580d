// The setting of an end-to-end run: one temporary root holding the relay
// program's working directory ("relay", the relay listening on a port the
// system picks) and the working directories of workspace instances beside
// it, each prepared as a user's machine would be before its first start;
// and the scan of each instance's error output for sanitizer reports.
//
// Compiled into each program that uses it, with OAK_RELAY_PROGRAM and
// OAK_WORKSPACE_DRIVER naming the programs it starts.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/driver_process.h"
#include "tests/support/relay_process.h"
#include "tests/support/temp_dir.h"

namespace oak::testing {

// One record as field name and text value pairs.
using RecordFields = std::vector<std::pair<std::string, std::string>>;

// A record of the user sheet: a user of the unit Ops at Acme, in the role
// "editor", a member of `groups`.
inline RecordFields userRecord(const std::string& id, const std::string& first, const std::string& last,
                               const std::string& groups = "g-staff") {
  return {{"__recordId", id},  {"firstName", first}, {"lastName", last}, {"orgUnit", "Ops"},
          {"company", "Acme"}, {"role", "editor"},   {"groups", groups}};
}

// What an instance's working directory holds before its first start.
struct InstanceSetup {
  std::string configuration;  // conf/cro.oak
  // The user key (userkey/user.ouk): password "secret", no administrator.
  std::string userId, uniqueId;
  // data/init/<name>: the containers the first start copies into data/.
  std::vector<std::pair<std::string, std::vector<RecordFields>>> containers;
  // The whole of transceiver.txt; empty for "127.0.0.1:<relay port>\n".
  std::string relaySettings;
};

class EndToEndSite {
 public:
  // Makes the root ("<prefix>-XXXXXX") and starts the relay there with
  // `relayArguments`; relayReady() tells whether it listens.
  explicit EndToEndSite(const std::string& prefix, const std::vector<std::string>& relayArguments = {"--port", "0"});
  // Stops the relay and removes the root unless keep() was called.
  ~EndToEndSite();
  EndToEndSite(const EndToEndSite&) = delete;
  EndToEndSite& operator=(const EndToEndSite&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(const std::string& name) const { return root_ / name; }
  bool relayReady() const { return relay_ && relay_->ready(); }
  RelayProcess& relay() { return *relay_; }
  // Leaves the root in place (for a look at the logs of a failed run); the
  // end of the site names it on standard error.
  void keep() {
    temp_.keep();
    kept_ = true;
  }

  // Writes the working directory `name` under the root; its path.
  std::filesystem::path prepareInstance(const std::string& name, const InstanceSetup& setup) const;
  // Starts the workspace driver in `name` and waits until it is ready.
  std::unique_ptr<DriverProcess> startInstance(const std::string& name,
                                               const std::vector<std::string>& arguments = {}) const;
  // The error output of the instance in `name` when it holds a sanitizer
  // report ("...Sanitizer" or "runtime error"); empty when it is clean.
  std::string sanitizerReport(const std::string& name) const;

 private:
  TempDir temp_;
  std::filesystem::path root_;
  std::unique_ptr<RelayProcess> relay_;
  bool kept_ = false;
};

}  // namespace oak::testing
