// OxDataServer: the small listening stub every logged-in instance runs on
// port 8765. It accepts one connection after the other, reads one int from
// each (4 bytes, little-endian), logs it and closes the connection. It
// sends nothing and carries no data to or from the workspace.
//
// Each accepted connection gets a receive time-out (30 seconds), so a client
// that connects and sends nothing cannot stop the server for ever.
//
// Ownership: alloc + initWithPort: hands the caller one reference; the
// listening socket is held with one reference.
//
// Threading: runs alone on its own thread.
#pragma once

#include <cstdint>

#include "foundation/NSObject.h"
#include "sync/LXSocket.h"

namespace oak {

class OxDataServer : public NSObject {
  OAK_CLASS(OxDataServer, NSObject)
 public:
  static constexpr int32_t kDefaultPort = 8765;
  static constexpr int kBacklog = 10;
  static constexpr double kConnectionTimeout = 30.0;

  // Binds `port` (0: the system chooses) and listens. When the port cannot
  // be bound the server has no socket and logs "could not initiate data
  // server socket".
  OxDataServer* initWithPort(int32_t port);
  // Handles one connection; false at once when there is no socket.
  bool listen();

  LXSocket* server() const { return server_; }
  // The port listened on, or 0.
  int32_t port() const;

 private:
  Ref<LXSocket> server_;
};

}  // namespace oak
