// LXSocket: a blocking TCP stream socket over IPv4 with typed send and read
// operations, the system's only network class. Relay and data-server
// conversations are fixed sequences of these primitives; the bytes each one
// puts on the wire are laid out in docs/relay_protocol.md:
//
//   int, long   4 bytes, signed, little-endian
//   short       2 bytes, signed, little-endian
//   data block  an int N in clear, then N bytes, scrambled with the key
//   string      an int N (UTF-8 byte count), the N bytes and one zero byte
//   object      a data block holding the object's archive
//
// Lengths read off the wire are never trusted: a data block or string
// longer than kMaxBlockLength (or negative) is refused and the connection
// is closed before anything is allocated. Once closed that way, or once a
// read or send has failed, the socket stays usable as an object but every
// further transfer fails.
//
// Ownership: socket, socketWithEncryptionKey: and accept return sockets
// registered in the current pool; alloc + init… hands the caller one
// reference. Releasing the last reference closes the connection.
// readBytesWithLength: returns a malloc'd buffer the caller frees.
//
// A client socket may be secured after it has connected (secureWith): the
// conversation then runs inside TLS 1.3 with mutual authentication
// (platform/tls.h), byte for byte as it would in the clear, and the socket
// knows the relay's verified identity. A socket whose handshake failed is
// broken: nothing is ever sent in the clear in its place.
//
// Threading: a socket is used by one thread at a time; every operation
// blocks until the system answers or the socket's time-out expires.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace oak {

class NSData;

class LXSocket : public NSObject {
  OAK_CLASS(LXSocket, NSObject)
 public:
  // The largest data block or string a socket accepts: 64 MiB.
  static constexpr int32_t kMaxBlockLength = 64 * 1024 * 1024;

  // A new TCP stream socket without key. When the system refuses one,
  // "Error at socket(): %d" is written and the socket has no handle.
  LXSocket* init();
  static LXSocket* socket();
  LXSocket* initWithEncryptionKey(NSString* key);
  static LXSocket* socketWithEncryptionKey(NSString* key);
  // Wraps a connected handle (taken over).
  LXSocket* initWithCSocket(platform::SocketHandle handle);

  NSString* encryptionKey() const { return encryptionKey_; }
  platform::SocketHandle handle() const { return m_socket; }

  // ---- connection ----
  // Binds to `port` on every local IPv4 address (0: the system chooses,
  // see localPort). On failure writes "bind() failed: %d." and closes.
  bool bindToPort(uint16_t port);
  bool listen(int backlog);
  // Waits for a connection; the new socket carries this socket's key.
  LXSocket* accept();
  // Resolves `host` (a name or a dotted address) and connects.
  bool connect_port(NSString* host, uint16_t port);
  // The first IPv4 address of `host` as dotted text, or null.
  static NSString* resolveHostName(NSString* host);
  // The port the socket is bound to, or 0.
  uint16_t localPort() const;
  // Receive and send time-outs in seconds (0: wait for ever). The send
  // time-out also bounds connect:port:. A time-out ends the call as a
  // failure, which the conversations treat as a closed connection.
  bool setTimeout(double seconds);

  // ---- security ----
  // Makes the TLS handshake on the connected socket with the credentials of
  // `context`, requiring the relay's certificate to name `serverName`. On
  // failure logs "secure connection to <name> refused: <reason>" and the
  // socket is broken.
  bool secureWith(std::shared_ptr<platform::TlsClientContext> context, NSString* serverName);
  bool isSecure() const { return tls_ != nullptr; }
  // Whether the handshake resumed an earlier session.
  bool resumedSession() const;
  // The common name of the relay's verified certificate, or null.
  NSString* peerIdentity() const;

  // ---- transfer ----
  // Sends all `length` bytes (looping over partial sends).
  bool sendBytes_length(const void* bytes, uint32_t length);
  // Exactly `length` bytes in a new buffer (free it with free()), or null
  // when the connection closed or failed first, or when `length` exceeds
  // kMaxBlockLength.
  void* readBytesWithLength(uint32_t length);

  bool sendInt(int32_t value);
  bool sendLong(int32_t value) { return sendInt(value); }
  bool sendShort(int16_t value);
  // 0 when the bytes cannot be read.
  int32_t readInt();
  int32_t readLong() { return readInt(); }
  int16_t readShort();

  // With a key, scrambles `data` in place first (the caller's object holds
  // the scrambled bytes afterwards); then the length in clear and the bytes.
  bool sendData(NSData* data);
  // A data block, unscrambled; null for a length of 0, a refused length or
  // a failed read. Registered in the current pool.
  NSData* readData();
  bool sendString(NSString* string);
  // The text of a string primitive, or null when its bytes cannot be read,
  // its length is refused or its final byte is not zero. Registered in the
  // current pool.
  NSString* readString();
  // The object's archive as a data block.
  bool sendObject(NSObject* object);
  // One object decoded from a data block, registered in the current pool;
  // null when no block arrived or it does not decode.
  NSObject* readObject();

  // True once a transfer has failed or a length was refused; the
  // connection is then closed.
  bool isBroken() const { return broken_; }
  // True when the peer has sent something or closed the connection while
  // nobody read: between two conversations, a connection the relay has
  // ended (or one out of step) that must not carry the next one.
  bool hasUnreadInput() const;

 protected:
  ~LXSocket() override;

 private:
  bool readExactly(void* buffer, uint32_t length);
  bool readInt32(int32_t* value);
  // Refuses the rest of the conversation: closes the handle.
  void drop();

  platform::SocketHandle m_socket = platform::kInvalidSocket;
  Ref<NSString> encryptionKey_;
  bool broken_ = false;
  std::unique_ptr<platform::TlsClientStream> tls_;
};

}  // namespace oak
