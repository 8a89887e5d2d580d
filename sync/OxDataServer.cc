/*
 * Binds one listening socket when it is set up, then takes a single connection per call of listen,
 * so serving more than one needs a loop around it. server_ is set only after the bind has
 * succeeded; listen and port test it, and that is how a failed bind shows, as the initialiser
 * returns the object either way.
 */
#include "sync/OxDataServer.h"

#include <cstdio>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSLog.h"

namespace oak {

OAK_DEFINE_CLASS(OxDataServer, NSObject, .methods({oak::method("listen", &OxDataServer::listen)}));

OxDataServer* OxDataServer::initWithPort(int32_t port) { return initWithPort_address(port, listenAddress()); }

NSString* OxDataServer::listenAddress() {
  NSMutableData* setting = NSFileManager::defaultManager()->contentsAtPath("dataserver.txt"_ns);
  if (setting) {
    constexpr int kUTF8Encoding = 4;
    Ref<NSString> text = adopt(NSString::alloc()->initWithData_encoding(setting, kUTF8Encoding));
    // A file that holds only blanks counts as no setting and leaves the loopback address.
    if (text && text->trim()->byteLength() > 0) return text->trim();
  }
  return "127.0.0.1"_ns;
}

OxDataServer* OxDataServer::initWithPort_address(int32_t port, NSString* address) {
  Ref<LXSocket> s = adopt(LXSocket::alloc()->init());
  if (s->handle() == platform::kInvalidSocket ||
      !platform::socketBindAddress(s->handle(), address ? address->UTF8String() : nullptr,
                                   static_cast<uint16_t>(port))) {
    std::printf("bind() failed: %d.\n", platform::lastSocketError());
    std::fflush(stdout);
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
    // Must come before readInt, which would otherwise wait without limit on a silent client.
    connection->setTimeout(kConnectionTimeout);
    received = connection->readInt();
  }
  NSLog("data server -- received: %d", static_cast<int>(received));
  return true;
}

}  // namespace oak
