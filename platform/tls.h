// TLS 1.3 with mutual authentication over OpenSSL 3, for the relay
// conversation. Both ends hold a certificate of the workspace authority: the
// relay one for its host, every user one whose subject common name is the
// user's unique identifier. Each end verifies the other's certificate
// against the authority (and, on the relay, against the revocation list);
// the client also checks that the relay's certificate names the host it
// dialled. No other protocol version and no unauthenticated peer is ever
// accepted. The peer's identity is the common name of its verified
// certificate.
//
// Two faces:
//   - TlsClientStream: a blocking stream over a connected socket, for the
//     instance's transceiver. Its context remembers the last session ticket
//     the relay handed out, so the next connection resumes it (no
//     certificate exchange, no signatures). The relay keeps the sessions its
//     tickets name for its whole run; one whose certificate has been revoked
//     since goes the full way (and is refused there).
//
// Both ends put X25519 first among the key-exchange groups.
//   - TlsServerSession: a non-blocking session over a non-blocking socket,
//     driven by an event loop: handshake(), read() and write() answer Done,
//     WantRead, WantWrite, Closed or Error, like a plain non-blocking socket
//     that may also need to wait for the other direction.
//
// Contexts are built from PEM text (TlsCredentials) or from files. A server
// context built from files watches its revocation list: a session begun
// after the file changed uses the new list.
//
// Ownership: contexts are shared (std::shared_ptr); a stream or session
// keeps its context alive. Neither owns the socket it runs over: the caller
// closes the socket after the stream or session is gone.
// Threading: a context may be used by any number of threads at once; one
// stream or session is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/socket.h"

struct ssl_st;  // OpenSSL's session, kept out of this header

namespace oak::platform {

// PEM text of what one end holds. A client may leave the certificate and the
// key empty: it then shows none (and a relay refuses it).
struct TlsCredentials {
  std::string certificatePem;  // the own certificate
  std::string privateKeyPem;   // its private key
  std::string authorityPem;    // the authority the peer's certificate must chain to
  std::string revocationPem;   // the authority's revocation list; empty: none
};

enum class TlsResult {
  Done,       // the operation completed (read/write: see the byte count)
  WantRead,   // call again when the socket is readable
  WantWrite,  // call again when the socket is writable
  Closed,     // the peer ended the session (close_notify or end of stream)
  Error,      // the session failed; error() says why; it cannot go on
};

// ---- the relay's side -------------------------------------------------------------

class TlsServerContext {
 public:
  // Null and a reason in `error` when the material does not fit together.
  static std::shared_ptr<TlsServerContext> create(const TlsCredentials& credentials, std::string* error);
  // From the files the relay is started with; `revokedFile` may be empty.
  static std::shared_ptr<TlsServerContext> createFromFiles(const std::string& certificateFile,
                                                           const std::string& keyFile,
                                                           const std::string& clientAuthorityFile,
                                                           const std::string& revokedFile, std::string* error);
  ~TlsServerContext();

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  TlsServerContext();
  std::unique_ptr<Impl> impl_;
};

class TlsServerSession {
 public:
  // Over a connected, non-blocking socket.
  TlsServerSession(std::shared_ptr<TlsServerContext> context, SocketHandle socket);
  ~TlsServerSession();
  TlsServerSession(const TlsServerSession&) = delete;
  TlsServerSession& operator=(const TlsServerSession&) = delete;

  // Advances the handshake; Done once the client is verified.
  TlsResult handshake();
  // Up to `length` bytes into `buffer`; Done with *count > 0.
  TlsResult read(void* buffer, size_t length, size_t* count);
  // Some of the `length` bytes; Done with *count > 0 (at most `length`).
  TlsResult write(const void* bytes, size_t length, size_t* count);
  // Sends close_notify (once); Done when it left.
  TlsResult shutdown();

  bool handshakeDone() const { return handshakeDone_; }
  // The common name of the client's verified certificate; empty before
  // the handshake is done.
  const std::string& peerIdentity() const { return peerIdentity_; }
  // Why the last call answered Error.
  const std::string& error() const { return error_; }
  // Whether the client resumed an earlier session.
  bool resumed() const;
  // False once the relay's trust has changed since the session began (a new
  // revocation list): a connection that stays must not carry another
  // conversation on the old verdict.
  bool stillTrusted() const;
  // The key-exchange group the handshake used ("X25519", "prime256v1", ...);
  // empty before the handshake.
  std::string keyExchangeGroup() const;

 private:
  TlsResult result(int ret, const char* what);

  std::shared_ptr<TlsServerContext> context_;
  ::ssl_st* ssl_ = nullptr;
  bool handshakeDone_ = false;
  std::string peerIdentity_;
  std::string error_;
};

// ---- the instance's side ----------------------------------------------------------

class TlsClientContext {
 public:
  static std::shared_ptr<TlsClientContext> create(const TlsCredentials& credentials, std::string* error);
  ~TlsClientContext();

  // Forgets the remembered session: the next connection makes a full
  // handshake.
  void forgetSession();

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  TlsClientContext();
  std::unique_ptr<Impl> impl_;
};

class TlsClientStream {
 public:
  // Makes the handshake over a connected, blocking socket (its time-outs
  // bound every step) and verifies that the relay's certificate names
  // `serverName` (a host name or an IP address). Null and the reason in
  // `error` when the relay cannot be verified or refuses us.
  static std::unique_ptr<TlsClientStream> open(std::shared_ptr<TlsClientContext> context, SocketHandle socket,
                                               const std::string& serverName, std::string* error);
  ~TlsClientStream();
  TlsClientStream(const TlsClientStream&) = delete;
  TlsClientStream& operator=(const TlsClientStream&) = delete;

  // As socketSend and socketReceive: bytes sent or received, 0 when the
  // relay ended the session, -1 on failure or time-out.
  long send(const void* bytes, size_t length);
  long receive(void* buffer, size_t length);
  // Sends close_notify (best effort; never waits for the answer).
  void close();

  bool resumed() const;
  // The common name of the relay's verified certificate.
  const std::string& peerIdentity() const { return peerIdentity_; }
  const std::string& error() const { return error_; }

 private:
  TlsClientStream() = default;

  std::shared_ptr<TlsClientContext> context_;
  ::ssl_st* ssl_ = nullptr;
  std::string serverName_;
  std::string peerIdentity_;
  std::string error_;
  bool ended_ = false;     // no more transfers: the relay closed, or a failure
  bool failed_ = false;    // a transfer failed
  bool shutDown_ = false;  // close_notify sent
};

}  // namespace oak::platform
