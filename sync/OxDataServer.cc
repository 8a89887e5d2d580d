#include "sync/OxDataServer.h"

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSLog.h"

namespace oak {

OAK_DEFINE_CLASS(OxDataServer, NSObject, .methods({oak::method("listen", &OxDataServer::listen)}));

OxDataServer* OxDataServer::initWithPort(int32_t port) {
  Ref<LXSocket> s = adopt(LXSocket::alloc()->init());
  if (!s->bindToPort(static_cast<uint16_t>(port))) {
    NSLog("could not initiate data server socket");
    return this;
  }
  s->listen(kBacklog);
  server_ = s;
  return this;
}

int32_t OxDataServer::port() const { return server_ ? server_->localPort() : 0; }

bool OxDataServer::listen() {
  if (!server_) return false;
  AutoreleasePool pool;
  NSLog("data server -- listening");
  LXSocket* connection = server_->accept();
  int32_t received = 0;
  if (connection) {
    connection->setTimeout(kConnectionTimeout);
    received = connection->readInt();
  }
  NSLog("data server -- received: %d", static_cast<int>(received));
  return true;
}

}  // namespace oak
