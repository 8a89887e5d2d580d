/*
 * Lets the serving loop talk to an accepted client over TLS through its ordinary transport
 * interface. The factory at the end is called with a socket and builds one transport around a new
 * session on it. The transport forwards the loop's calls to that session and translates each
 * TlsResult into an IoStatus. The context and the log function are shared by the factory's
 * transports, while a session belongs to one transport alone.
 */
#include "platform/tls_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace oak::platform {

namespace {

std::string peerAddress(SocketHandle fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // The question mark stays when getpeername fails, as it can once the peer has gone, so a log
  // line can still be written.
  char text[INET_ADDRSTRLEN] = "?";
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return text;
}

IoStatus statusOf(TlsResult r) {
  switch (r) {
    case TlsResult::Done: return IoStatus::Ok;
    case TlsResult::WantRead: return IoStatus::WantRead;
    case TlsResult::WantWrite: return IoStatus::WantWrite;
    case TlsResult::Closed: return IoStatus::Closed;
    case TlsResult::Error: break;
  }
  // Error ends up here instead of in a default label, so a compiler can warn when TlsResult gains
  // a value the switch leaves out.
  return IoStatus::Failed;
}

class TlsTransport : public Transport {
 public:
  TlsTransport(std::shared_ptr<TlsServerContext> context, SocketHandle fd,
               std::shared_ptr<std::function<void(const std::string&)>> log)
      : session_(std::move(context), fd), fd_(fd), log_(std::move(log)) {}

  ~TlsTransport() override {
    // close_notify, if the socket takes it now; the loop closes the socket
    // right after.
    if (session_.handshakeDone()) session_.shutdown();
  }

  IoStatus handshake() override {
    const TlsResult r = session_.handshake();
    // Calling an empty std::function throws, hence the test of both pointer and function. WantRead
    // and WantWrite log nothing, since the handshake is still under way.
    if (r == TlsResult::Error && log_ && *log_)
      (*log_)("TLS handshake with " + peerAddress(fd_) + " refused: " + session_.error());
    if (r == TlsResult::Closed && log_ && *log_)
      (*log_)("TLS handshake with " + peerAddress(fd_) + " refused: the connection closed");
    return statusOf(r);
  }

  IoResult read(void* buffer, size_t length) override {
    size_t n = 0;
    const TlsResult r = session_.read(buffer, length, &n);
    return {n, statusOf(r)};
  }

  IoResult write(const void* bytes, size_t length) override {
    size_t n = 0;
    const TlsResult r = session_.write(bytes, length, &n);
    return {n, statusOf(r)};
  }

  std::string peerIdentity() const override { return session_.peerIdentity(); }
  bool stillTrusted() const override { return session_.stillTrusted(); }

 private:
  TlsServerSession session_;
  SocketHandle fd_;
  std::shared_ptr<std::function<void(const std::string&)>> log_;
};

}  // namespace

TransportFactory tlsTransportFactory(std::shared_ptr<TlsServerContext> context,
                                     std::function<void(const std::string&)> log) {
  auto sharedLog = std::make_shared<std::function<void(const std::string&)>>(std::move(log));
  return [context, sharedLog](SocketHandle fd) -> std::unique_ptr<Transport> {
    return std::make_unique<TlsTransport>(context, fd, sharedLog);
  };
}

}  // namespace oak::platform
