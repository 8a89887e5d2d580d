// PostgresCluster: a throw-away PostgreSQL cluster for tests and benchmarks.
// start() makes a cluster with initdb in a fresh temporary folder and starts
// it with pg_ctl on a free loopback port, with its socket folder inside that
// folder; the destructor stops it and removes everything. When the tests run
// as root, the server runs as an unprivileged user ("postgres" where it
// exists, otherwise "nobody"), because PostgreSQL refuses to run as root.
//
// Threading: one thread drives a cluster; the server itself serves any
// number of connections.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace oak::testing {

class PostgresCluster {
 public:
  PostgresCluster() = default;
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // Creates and starts the cluster; false (with the reason in error()) when
  // PostgreSQL's programs are missing or the server does not come up.
  bool start();
  // Stops the server (fast shutdown) and starts it again on the same port.
  bool stop();
  bool restart();
  bool running() const { return running_; }

  int port() const { return port_; }
  const std::string& error() const { return error_; }
  // A connection URI for `database` as the cluster's superuser "oak".
  std::string uri(const std::string& database = "postgres") const;
  // Runs one SQL text through psql on `database`; false when it fails.
  bool sql(const std::string& text, const std::string& database = "postgres");
  // The folder of PostgreSQL's server programs (initdb, pg_ctl, pgbench).
  const std::string& binDir() const { return binDir_; }
  // Runs a program as the cluster's user, waiting for it; its exit status.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr);

 private:
  bool startServer();

  std::unique_ptr<TempDir> dir_;  // the cluster's folder, removed with it
  std::string root_;
  std::string binDir_;
  std::string runAs_;  // empty: as ourselves
  int port_ = 0;
  bool running_ = false;
  std::string error_;
};

}  // namespace oak::testing
