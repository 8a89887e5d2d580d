// The relay's TLS transport: a TlsServerSession (platform/tls.h) behind the
// serving loop's Transport interface (platform/server.h), so an accepted
// connection first makes the TLS 1.3 handshake, with the client's
// certificate verified against the workspace authority and the revocation
// list, and then carries the conversation in the TLS stream. The peer
// identity the loop hands to the conversation is the common name of the
// client's certificate (a user's unique identifier).
//
// A refused handshake (a plain client, no certificate, another authority's,
// a revoked one, an older protocol) is logged with the peer's address and
// the reason, and the loop closes the connection before any request is read.
//
// Reads: one call hands out at most one TLS record (16 KiB), and OpenSSL
// reads no further ahead than that record, so nothing decrypted is ever left
// waiting while the socket looks idle to the loop, as long as the loop reads
// with a buffer of at least 16 KiB (it uses 64 KiB).
//
// Ownership: the factory's transports keep the context alive; the loop owns
// each transport and closes the socket after it. Threading: the loop thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/server.h"
#include "platform/tls.h"

namespace oak::platform {

// Transports for accepted connections over `context`; `log` (may be empty)
// receives one line per refused handshake.
TransportFactory tlsTransportFactory(std::shared_ptr<TlsServerContext> context,
                                     std::function<void(const std::string&)> log);

}  // namespace oak::platform
