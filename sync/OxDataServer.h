// OxDataServer: the small listening stub every logged-in instance runs on
// port 8765. It accepts one connection after the other, reads one int from
// each (4 bytes, little-endian), logs it and closes the connection. It
// sends nothing and carries no data to or from the workspace.
//
// Each accepted connection gets a receive time-out (30 seconds), so a client
// that connects and sends nothing cannot stop the server for ever.
//
// It listens on loopback (127.0.0.1) only, unless the working directory's
// "dataserver.txt" names another local IPv4 address ("0.0.0.0": every
// interface), so nobody on the network reaches it by default.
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
  // The same on `address` (dotted IPv4 text).
  OxDataServer* initWithPort_address(int32_t port, NSString* address);
  // "127.0.0.1", or the address "dataserver.txt" names.
  static NSString* listenAddress();
  // Handles one connection; false at once when there is no socket.
  bool listen();

  LXSocket* server() const { return server_; }
  // The port listened on, or 0.
  int32_t port() const;

 private:
  Ref<LXSocket> server_;
};

}  // namespace oak
