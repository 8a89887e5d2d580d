/*
 * Turns a short settings text into a way to reach a relay, over a plain connection or TLS. The
 * initializer reads the lines by position: the host with an optional port, then files for the
 * authority, the certificate and the private key. It keeps the parsed host, port and TLS context,
 * and bad settings still yield an object, with the reason in problem_. Each open call then
 * connects a new socket from that state and secures it when TLS was asked for.
 */
#include "sync/LXRelayLink.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/certificates.h"
#include "platform/tls.h"
#include "sync/LXSocket.h"

namespace oak {

OAK_DEFINE_CLASS(LXRelayLink, NSObject);

namespace {

std::vector<std::string> settingLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // With <= an empty text still makes one pass; end + 1 then moves start past the size and ends
  // the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    const char* blanks = " \t\r\n";
    const size_t first = line.find_first_not_of(blanks);
    // Blank lines are dropped, so later lines move up a position: an entry cannot be skipped by
    // leaving its line empty.
    if (first != std::string_view::npos) {
      const size_t last = line.find_last_not_of(blanks);
      lines.emplace_back(line.substr(first, last - first + 1));
    }
    start = end + 1;
  }
  return lines;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port". False when the text is
// no such thing (an empty host, a port that is not 1-65535, a bare IPv6
// address with colons and no brackets is taken whole as the host).
bool splitHostAndPort(const std::string& text, std::string* host, int32_t* port) {
  *port = 0;
  std::string rest;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    *host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) {
      *host = text;
      return !host->empty();
    }
    *host = text.substr(0, colon);
    rest = text.substr(colon);
  }
  if (host->empty()) return false;
  if (rest.empty()) return true;
  // Here rest starts with a colon in both forms, so "host:" leaves no digits and is refused. The
  // five-digit limit keeps the value at 99999 or less, so stol cannot overflow before the range
  // check.
  const std::string digits = rest.substr(1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const long value = std::stol(digits);
  if (value < 1 || value > 65535) return false;
  *port = static_cast<int32_t>(value);
  return true;
}

}  // namespace

LXRelayLink* LXRelayLink::linkWithSettings_certificate_key(NSString* settings, NSString* certificatePem,
                                                           NSData* keyPem) {
  return autoreleased(alloc()->initWithSettings_certificate_key(settings, certificatePem, keyPem));
}

LXRelayLink* LXRelayLink::initWithSettings_certificate_key(NSString* settings, NSString* certificatePem,
                                                           NSData* keyPem) {
  const std::vector<std::string> lines = settingLines(settings ? settings->view() : std::string_view());
  // Empty settings are no error: host_ and problem_ stay unset, and open yields null.
  if (lines.empty()) return this;
  std::string host;
  if (!splitHostAndPort(lines[0], &host, &port_)) {
    problem_ =
        NSString::stringWithFormat("the relay \"%s\" is not a host name with an optional :PORT", lines[0].c_str());
    return this;
  }
  host_ = NSString::stringWithUTF8String(host.c_str());
  if (lines.size() < 2) return this;

  // Set before anything can fail, so that a failure below leaves secure_ without tls_, which open
  // refuses instead of connecting in plain text.
  secure_ = true;
  platform::TlsCredentials credentials;
  std::string error;
  auto fail = [&](const std::string& reason) {
    problem_ = NSString::stringWithUTF8String(reason.c_str());
    return this;
  };
  if (!platform::readSmallFile(lines[1], &credentials.authorityPem, &error)) return fail(error);
  if (lines.size() >= 3) {
    // A file named in the settings wins over the certificate passed in; the key below follows the
    // same rule independently.
    if (!platform::readSmallFile(lines[2], &credentials.certificatePem, &error)) return fail(error);
  } else if (certificatePem) {
    credentials.certificatePem = std::string(certificatePem->view());
  } else {
    return fail("no user certificate: the key file holds none and transceiver.txt names none");
  }
  if (lines.size() >= 4) {
    if (!platform::readSmallFile(lines[3], &credentials.privateKeyPem, &error)) return fail(error);
  } else if (keyPem && keyPem->length() > 0) {
    credentials.privateKeyPem.assign(reinterpret_cast<const char*>(keyPem->constBytes()), keyPem->length());
  } else {
    return fail("no private key: the key file holds none (or it is locked) and transceiver.txt names none");
  }
  tls_ = platform::TlsClientContext::create(credentials, &error);
  // Runs before the result is checked, so the key bytes are overwritten whether or not a context
  // was created.
  std::fill(credentials.privateKeyPem.begin(), credentials.privateKeyPem.end(), '\0');
  if (!tls_) return fail(error);
  return this;
}

LXSocket* LXRelayLink::open(int32_t port, NSString* socketKey, double timeout) {
  if (!host_ || (secure_ && !tls_)) return nullptr;
  LXSocket* s = LXSocket::socketWithEncryptionKey(socketKey);
  if (timeout > 0) s->setTimeout(timeout);
  // A port from the settings overrides the caller's: with "relay:9000", a call with 8888 connects
  // to 9000. Zero means the settings named none.
  if (!s->connect_port(host_, static_cast<uint16_t>(port_ ? port_ : port))) return nullptr;
  if (secure_ && !s->secureWith(tls_, host_)) return nullptr;
  return s;
}

}  // namespace oak
