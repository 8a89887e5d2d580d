// TCP stream sockets over IPv4: the only network primitives of the system.
//
// A SocketHandle is a plain descriptor; kInvalidSocket marks "none". Every
// call blocks until the operating system answers (or a time-out set with
// setReceiveTimeout / setSendTimeout expires). Names are resolved with
// getaddrinfo restricted to IPv4; the first address found is used.
//
// Ownership: the caller owns every handle it receives (socketCreate,
// socketAccept) and ends it with socketClose.
//
// Threading: the functions keep no state of their own and may be called from
// any thread; one handle is used by one thread at a time. lastSocketError
// reads the calling thread's error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace oak::platform {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// A new TCP stream socket (IPv4), or kInvalidSocket.
SocketHandle socketCreate();

// Binds to `port` on every local IPv4 address. Port 0 lets the system choose
// (see socketLocalPort). Address reuse is allowed so that a restarted server
// can bind at once.
bool socketBind(SocketHandle s, uint16_t port);
// The same on one local IPv4 address (dotted text, "127.0.0.1" for
// loopback only); false for a text that is no IPv4 address.
bool socketBindAddress(SocketHandle s, const char* dottedAddress, uint16_t port);
bool socketListen(SocketHandle s, int backlog);
// Waits for a connection; the new connected socket, or kInvalidSocket.
SocketHandle socketAccept(SocketHandle s);
// Connects to a dotted IPv4 address ("127.0.0.1") and port.
bool socketConnect(SocketHandle s, const char* dottedAddress, uint16_t port);
// The port a bound socket listens on, or 0.
uint16_t socketLocalPort(SocketHandle s);

// The first IPv4 address of `host` (a name or a dotted address) as dotted
// text, or nothing when it cannot be resolved.
std::optional<std::string> resolveHostName(const char* host);

// One send call: the number of bytes the system accepted, or -1 on failure.
// A peer that has gone away yields -1 (never a signal).
long socketSend(SocketHandle s, const void* bytes, size_t length);
// One receive call: the number of bytes received, 0 when the peer closed the
// connection, -1 on failure or time-out.
long socketReceive(SocketHandle s, void* buffer, size_t length);

// Sends small writes at once instead of gathering them until the previous
// ones are acknowledged (TCP_NODELAY). Conversations of many small
// primitives that wait for an answer need it.
bool setNoDelay(SocketHandle s, bool on);

// Time-outs for receive and send calls in milliseconds; 0 waits forever.
bool setReceiveTimeout(SocketHandle s, int milliseconds);
bool setSendTimeout(SocketHandle s, int milliseconds);

// True when a receive call would not wait: bytes arrived, or the peer
// closed or reset the connection. Waits at most `milliseconds` (0: looks).
bool socketReadable(SocketHandle s, int milliseconds);

void socketClose(SocketHandle s);

// The error code of the calling thread's last failed socket call.
int lastSocketError();

}  // namespace oak::platform
