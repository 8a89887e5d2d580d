// LXRelayLink: how an instance reaches its relay, from the text of its
// "transceiver.txt" (docs/relay_protocol.md, "Relay settings"):
//
//   line 1  the relay's host name or address, optionally followed by
//           ":PORT" (an IPv6 address then stands in brackets, "[::1]:9000")
//   line 2  the workspace authority's certificate (a PEM file): the relay is
//           reached over TLS and must show a certificate of this authority
//           for the host of line 1
//   line 3  the user's certificate (a PEM file); without it, the certificate
//           kept in the user's key material
//   line 4  the user's private key (a PEM file, owner-only); without it, the
//           key kept in the user's key material, unlocked at login
//
// Lines are trimmed of white space and empty lines are skipped; paths are
// relative to the working directory. A one-line text is plain mode: the
// conversation goes in the clear, as it always has.
//
// Once an authority is named, a connection is either verified TLS or none:
// when the secure settings cannot be used (a file missing, a key that does
// not belong to the certificate) problem() says why and open() always fails.
//
// Ownership: linkWithSettings… returns a link registered in the current
// pool. open returns a socket registered in the current pool.
// Threading: a link is immutable once made; open may be called from any
// thread (the TLS context is shared and guards its session cache).
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/NSData.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

namespace oak::platform {
class TlsClientContext;
}

namespace oak {

class LXSocket;

class LXRelayLink : public NSObject {
  OAK_CLASS(LXRelayLink, NSObject)
 public:
  // `settings`: the text of transceiver.txt (or a bare host). The user's
  // certificate and private key from the key material are PEM text; either
  // may be null.
  LXRelayLink* initWithSettings_certificate_key(NSString* settings, NSString* certificatePem, NSData* keyPem);
  static LXRelayLink* linkWithSettings_certificate_key(NSString* settings, NSString* certificatePem, NSData* keyPem);

  // The host of line 1 (null when the text names none or line 1 is not a
  // host with an optional port).
  NSString* host() const { return host_; }
  // The port line 1 names, or 0 when it names none.
  int32_t port() const { return port_; }
  bool isSecure() const { return secure_; }
  // Why secure settings cannot be used, or null.
  NSString* problem() const { return problem_; }

  // A socket connected to the relay at the port of line 1, or at `port`
  // when line 1 names none, with the scrambling key
  // `socketKey` and the time-out (seconds, 0: none); secured when the link
  // is. Null when the relay cannot be reached or verified.
  LXSocket* open(int32_t port, NSString* socketKey, double timeout);

 private:
  Ref<NSString> host_;
  Ref<NSString> problem_;
  int32_t port_ = 0;
  bool secure_ = false;
  std::shared_ptr<platform::TlsClientContext> tls_;
};

}  // namespace oak
