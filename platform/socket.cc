/*
 * Wraps the system's IPv4 TCP calls behind a plain descriptor and a simple result, leaving the
 * cause of a failed socket call in errno for lastSocketError. A serving side goes through create,
 * bind, listen and accept, a connecting side through create and connect; both then send and
 * receive until socketClose. Accept, send, receive and poll are repeated when a signal interrupts
 * them, so EINTR does not reach the caller as a failure.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace oak::platform {

SocketHandle socketCreate() {
  // SOCK_CLOEXEC keeps the descriptor out of programs started with exec. An accepted socket does
  // not inherit the flag from its listener, so socketAccept asks for it again.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return s < 0 ? kInvalidSocket : s;
}

bool socketBind(SocketHandle s, uint16_t port) {
  int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  return ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool socketBindAddress(SocketHandle s, const char* dottedAddress, uint16_t port) {
  int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (!dottedAddress || ::inet_pton(AF_INET, dottedAddress, &addr.sin_addr) != 1) {
    // inet_pton answers 0 for malformed text without setting errno; without this line
    // lastSocketError would report some older failure.
    errno = EINVAL;
    return false;
  }
  return ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool socketListen(SocketHandle s, int backlog) { return ::listen(s, backlog) == 0; }

SocketHandle socketAccept(SocketHandle s) {
  for (;;) {
    int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return c;
    if (errno != EINTR) return kInvalidSocket;
  }
}

bool socketConnect(SocketHandle s, const char* dottedAddress, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (!dottedAddress || ::inet_pton(AF_INET, dottedAddress, &addr.sin_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINTR) return false;
  // An interrupted connect goes on in the background; wait for its outcome.
  fd_set w;
  FD_ZERO(&w);
  FD_SET(s, &w);
  while (::select(s + 1, nullptr, &w, nullptr, nullptr) < 0) {
    if (errno != EINTR) return false;
  }
  // SO_ERROR holds the outcome of the finished attempt: 0 when connected, otherwise the error
  // code, which goes into errno as if connect itself had failed with it.
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
  errno = err;
  return err == 0;
}

uint16_t socketLocalPort(SocketHandle s) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

std::optional<std::string> resolveHostName(const char* host) {
  if (!host || !*host) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  std::optional<std::string> result;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
      result = text;
      break;
    }
  }
  ::freeaddrinfo(found);
  return result;
}

long socketSend(SocketHandle s, const void* bytes, size_t length) {
  for (;;) {
    // MSG_NOSIGNAL turns the SIGPIPE of a closed connection into an EPIPE error. The system may
    // accept fewer bytes than `length`; sending the rest is up to the caller.
    ssize_t n = ::send(s, bytes, length, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

long socketReceive(SocketHandle s, void* buffer, size_t length) {
  for (;;) {
    ssize_t n = ::recv(s, buffer, length, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

bool setNoDelay(SocketHandle s, bool on) {
  int flag = on ? 1 : 0;
  return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &flag, sizeof flag) == 0;
}

static bool setTimeout(SocketHandle s, int option, int milliseconds) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs. 0 gives an all-zero timeval, which the system takes as no
  // time-out.
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  return ::setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

bool setReceiveTimeout(SocketHandle s, int milliseconds) { return setTimeout(s, SO_RCVTIMEO, milliseconds); }
bool setSendTimeout(SocketHandle s, int milliseconds) { return setTimeout(s, SO_SNDTIMEO, milliseconds); }

bool socketReadable(SocketHandle s, int milliseconds) {
  // A receive on no socket fails at once, so it would not wait either.
  if (s == kInvalidSocket) return true;
  pollfd p{};
  p.fd = s;
  p.events = POLLIN;
  int n;
  do {
    n = ::poll(&p, 1, milliseconds);
  } while (n < 0 && errno == EINTR);
  // Only an expired wait gives 0. Hang-ups and errors are reported by poll even though only POLLIN
  // was asked for, and count as readable.
  return n != 0;
}

void socketClose(SocketHandle s) {
  if (s != kInvalidSocket) ::close(s);
}

int lastSocketError() { return errno; }

}  // namespace oak::platform
