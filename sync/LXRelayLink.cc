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
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    const char* blanks = " \t\r\n";
    const size_t first = line.find_first_not_of(blanks);
    if (first != std::string_view::npos) {
      const size_t last = line.find_last_not_of(blanks);
      lines.emplace_back(line.substr(first, last - first + 1));
    }
    start = end + 1;
  }
  return lines;
}

}  // namespace

LXRelayLink* LXRelayLink::linkWithSettings_certificate_key(NSString* settings, NSString* certificatePem,
                                                           NSData* keyPem) {
  LXRelayLink* link = alloc()->initWithSettings_certificate_key(settings, certificatePem, keyPem);
  link->autorelease();
  return link;
}

LXRelayLink* LXRelayLink::initWithSettings_certificate_key(NSString* settings, NSString* certificatePem,
                                                          NSData* keyPem) {
  const std::vector<std::string> lines = settingLines(settings ? settings->view() : std::string_view());
  if (lines.empty()) return this;
  host_ = NSString::stringWithUTF8String(lines[0].c_str());
  if (lines.size() < 2) return this;

  secure_ = true;
  platform::TlsCredentials credentials;
  std::string error;
  auto fail = [&](const std::string& reason) {
    problem_ = NSString::stringWithUTF8String(reason.c_str());
    return this;
  };
  if (!platform::readSmallFile(lines[1], &credentials.authorityPem, &error)) return fail(error);
  if (lines.size() >= 3) {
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
  std::fill(credentials.privateKeyPem.begin(), credentials.privateKeyPem.end(), '\0');
  if (!tls_) return fail(error);
  return this;
}

LXSocket* LXRelayLink::open(int32_t port, NSString* socketKey, double timeout) {
  if (!host_ || (secure_ && !tls_)) return nullptr;
  LXSocket* s = LXSocket::socketWithEncryptionKey(socketKey);
  if (timeout > 0) s->setTimeout(timeout);
  if (!s->connect_port(host_, static_cast<uint16_t>(port))) return nullptr;
  if (secure_ && !s->secureWith(tls_, host_)) return nullptr;
  return s;
}

}  // namespace oak
