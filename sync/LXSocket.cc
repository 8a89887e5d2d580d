/*
 * Carries numbers, strings, data blocks and archived objects over a stream socket, in the clear or
 * through TLS. Everything sent or read ends in sendBytes_length or readExactly, which use the TLS
 * stream once secureWith has set one up and the bare handle before that. Blocks and strings go out
 * behind a four-byte length; objects are archived and travel as data blocks, which are enciphered
 * when the socket has a key. A failed transfer sets broken_, after which these two refuse further
 * work, since the position in the stream is no longer known.
 */
#include "sync/LXSocket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSData.h"
#include "foundation/NSLog.h"
#include "foundation/coding.h"
#include "platform/tls.h"
#include "persistence/NSArchiver.h"
#include "persistence/NSUnarchiver.h"
#include "sync/LXWire.h"

namespace oak {

OAK_DEFINE_CLASS(
    LXSocket, NSObject,
    .methods({oak::method("bindToPort:", &LXSocket::bindToPort), oak::method("listen:", &LXSocket::listen),
              oak::method("accept", &LXSocket::accept), oak::method("connect:port:", &LXSocket::connect_port),
              oak::method("sendInt:", &LXSocket::sendInt), oak::method("readInt", &LXSocket::readInt),
              oak::method("sendData:", &LXSocket::sendData), oak::method("readData", &LXSocket::readData),
              oak::method("sendString:", &LXSocket::sendString), oak::method("readString", &LXSocket::readString),
              oak::method("sendObject:", &LXSocket::sendObject), oak::method("readObject", &LXSocket::readObject)}));

namespace {

// Console messages of the socket layer go to standard output through the C
// library directly, not through the log.
void consoleMessage(const char* format, int code) {
  std::printf(format, code);
  std::fflush(stdout);
}

// The decoding rules are shared with the relay's incremental reader.
using wire::lengthAccepted;
// Both readers must agree on the limit, or one would refuse a block that the other accepts.
static_assert(LXSocket::kMaxBlockLength == wire::kMaxBlockLength);

}  // namespace

// ---- creation ------------------------------------------------------------------

LXSocket* LXSocket::init() {
  // A failure still returns an object, marked broken, so the caller learns of it from the calls
  // that follow and not from a null here.
  m_socket = platform::socketCreate();
  if (m_socket == platform::kInvalidSocket) {
    consoleMessage("Error at socket(): %d\n", platform::lastSocketError());
    broken_ = true;
  }
  return this;
}

LXSocket* LXSocket::socket() { return autoreleased(alloc()->init()); }

LXSocket* LXSocket::initWithEncryptionKey(NSString* key) {
  init();
  encryptionKey_ = copyOf(key);
  return this;
}

LXSocket* LXSocket::socketWithEncryptionKey(NSString* key) { return autoreleased(alloc()->initWithEncryptionKey(key)); }

// Takes the handle over: the destructor closes it.
LXSocket* LXSocket::initWithCSocket(platform::SocketHandle handle) {
  m_socket = handle;
  broken_ = handle == platform::kInvalidSocket;
  return this;
}

LXSocket::~LXSocket() {
  // The TLS stream works over the handle, so it is closed while the handle is still open.
  if (tls_) tls_->close();
  tls_.reset();
  platform::socketClose(m_socket);
}

// Ends the connection at once, without closing the TLS stream in an orderly way first. The handle
// is set to kInvalidSocket so that the destructor does not close the same number again, which the
// system may have given to another socket by then.
void LXSocket::drop() {
  tls_.reset();
  platform::socketClose(m_socket);
  m_socket = platform::kInvalidSocket;
  broken_ = true;
}

// ---- connection ----------------------------------------------------------------

bool LXSocket::bindToPort(uint16_t port) {
  if (m_socket == platform::kInvalidSocket) return false;
  if (platform::socketBind(m_socket, port)) return true;
  consoleMessage("bind() failed: %d.\n", platform::lastSocketError());
  drop();
  return false;
}

bool LXSocket::listen(int backlog) {
  // Unlike a failed bind, a failure here leaves the socket as it was.
  if (m_socket != platform::kInvalidSocket && platform::socketListen(m_socket, backlog)) return true;
  consoleMessage("listen(): Error listening on socket %d.\n", platform::lastSocketError());
  return false;
}

LXSocket* LXSocket::accept() {
  if (m_socket == platform::kInvalidSocket) return nullptr;
  platform::SocketHandle c = platform::socketAccept(m_socket);
  if (c == platform::kInvalidSocket) return nullptr;
  platform::setNoDelay(c, true);
  LXSocket* s = alloc()->initWithCSocket(c);
  // The new socket takes the listener's key, so both read and write data blocks under the same
  // one.
  s->encryptionKey_ = encryptionKey_;
  return autoreleased(s);
}

NSString* LXSocket::resolveHostName(NSString* host) {
  if (!host) return nullptr;
  auto dotted = platform::resolveHostName(host->UTF8String());
  return dotted ? NSString::stringWithUTF8String(dotted->c_str()) : nullptr;
}

bool LXSocket::connect_port(NSString* host, uint16_t port) {
  if (m_socket == platform::kInvalidSocket) return false;
  NSString* address = resolveHostName(host);
  // A name that cannot be resolved leaves the socket unbroken, so another host may be tried; a
  // failed connect below marks it broken.
  if (!address) return false;
  if (platform::socketConnect(m_socket, address->UTF8String(), port)) {
    // Conversations are runs of small primitives, each answered in turn:
    // send every one at once rather than waiting for acknowledgements.
    platform::setNoDelay(m_socket, true);
    return true;
  }
  broken_ = true;
  return false;
}

uint16_t LXSocket::localPort() const { return platform::socketLocalPort(m_socket); }

// A broken or closed socket also answers true, so false is given only for an open handle with
// nothing readable on it right now. The zero makes this a check without waiting.
bool LXSocket::hasUnreadInput() const {
  return broken_ || m_socket == platform::kInvalidSocket || platform::socketReadable(m_socket, 0);
}

bool LXSocket::setTimeout(double seconds) {
  if (m_socket == platform::kInvalidSocket) return false;
  const int ms = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000 + 0.5);
  // Zero milliseconds stands for no time-out, so a tiny positive time is raised to one: 0.0004 s
  // rounds to 0 and becomes 1, while 0.25 s becomes 250.
  const int atLeastOne = seconds > 0 && ms == 0 ? 1 : ms;
  return platform::setReceiveTimeout(m_socket, atLeastOne) && platform::setSendTimeout(m_socket, atLeastOne);
}

// ---- security ------------------------------------------------------------------

bool LXSocket::secureWith(std::shared_ptr<platform::TlsClientContext> context, NSString* serverName) {
  // To be called once, on a connected socket, before the conversation starts. A refusal here
  // leaves the connection as it is, whereas a failed handshake below drops it, so nothing can
  // follow in the clear.
  if (broken_ || tls_ || !serverName) return false;
  std::string error;
  tls_ = platform::TlsClientStream::open(std::move(context), m_socket, serverName->UTF8String(), &error);
  if (tls_) return true;
  NSLog("secure connection to %s refused: %s", serverName->UTF8String(), error.c_str());
  drop();
  return false;
}

bool LXSocket::resumedSession() const { return tls_ && tls_->resumed(); }

NSString* LXSocket::peerIdentity() const {
  return tls_ ? NSString::stringWithUTF8String(tls_->peerIdentity().c_str()) : nullptr;
}

// ---- raw bytes -----------------------------------------------------------------

bool LXSocket::sendBytes_length(const void* bytes, uint32_t length) {
  if (broken_) return false;
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t sent = 0;
  // One send may take only part of the bytes: if 6 of 10 are taken, the next round offers the
  // remaining 4 from p + 6.
  while (sent < length) {
    long n = tls_ ? tls_->send(p + sent, length - sent) : platform::socketSend(m_socket, p + sent, length - sent);
    if (n <= 0) {
      broken_ = true;
      return false;
    }
    sent += static_cast<uint32_t>(n);
  }
  return true;
}

bool LXSocket::readExactly(void* buffer, uint32_t length) {
  if (broken_) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  while (got < length) {
    long n = tls_ ? tls_->receive(p + got, length - got) : platform::socketReceive(m_socket, p + got, length - got);
    // Zero means the peer has closed, a negative number an error or a time-out. Bytes already
    // taken are lost to the caller, so a later read would start in the middle of a value; broken_
    // prevents that.
    if (n <= 0) {
      broken_ = true;
      return false;
    }
    got += static_cast<uint32_t>(n);
  }
  return true;
}

// The caller frees the result with std::free. A length over the limit drops the connection before
// anything is allocated.
void* LXSocket::readBytesWithLength(uint32_t length) {
  if (length > static_cast<uint32_t>(kMaxBlockLength)) {
    drop();
    return nullptr;
  }
  // At least one byte is requested, because malloc(0) may return null and that would look like a
  // failure.
  void* buffer = std::malloc(length ? length : 1);
  if (!buffer) return nullptr;
  if (!readExactly(buffer, length)) {
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}

// ---- numbers -------------------------------------------------------------------

bool LXSocket::sendInt(int32_t value) {
  uint8_t b[4];
  coding::putU32(b, static_cast<uint32_t>(value));
  return sendBytes_length(b, 4);
}

bool LXSocket::sendShort(int16_t value) {
  uint8_t b[2];
  coding::putU16(b, static_cast<uint16_t>(value));
  return sendBytes_length(b, 2);
}

// Tells a failed read from a zero that was sent; readInt returns 0 for both.
bool LXSocket::readInt32(int32_t* value) {
  uint8_t b[4];
  if (!readExactly(b, 4)) return false;
  *value = static_cast<int32_t>(coding::getU32(b));
  return true;
}

int32_t LXSocket::readInt() {
  int32_t v = 0;
  return readInt32(&v) ? v : 0;
}

int16_t LXSocket::readShort() {
  uint8_t b[2];
  if (!readExactly(b, 2)) return 0;
  return static_cast<int16_t>(coding::getU16(b));
}

// ---- data blocks, strings and objects ------------------------------------------

bool LXSocket::sendData(NSData* data) {
  if (!data) return false;
  if (encryptionKey_) data->encryptWithKey(encryptionKey_);
  // Taken after enciphering, so that the length sent is that of the bytes that follow.
  const uint32_t n = data->length();
  // Refused before a byte has left, so the connection stays usable.
  if (n > static_cast<uint32_t>(kMaxBlockLength)) return false;
  // The length and the payload leave in one send.
  std::vector<uint8_t> block(4 + static_cast<size_t>(n));
  // Five bytes of payload make a block of nine: four for the length, then the data.
  coding::putU32(block.data(), n);
  if (n) std::memcpy(block.data() + 4, data->constBytes(), n);
  return sendBytes_length(block.data(), static_cast<uint32_t>(block.size()));
}

NSData* LXSocket::readData() {
  int32_t n = 0;
  if (!readInt32(&n)) return nullptr;
  if (!lengthAccepted(n)) {
    drop();
    return nullptr;
  }
  // An empty block has no payload to read. The answer is null as for a failure, but the connection
  // is not marked broken.
  if (n == 0) return nullptr;
  void* bytes = readBytesWithLength(static_cast<uint32_t>(n));
  if (!bytes) return nullptr;
  NSData* data = NSData::alloc()->initWithBytes_length(bytes, static_cast<uint32_t>(n));
  std::free(bytes);
  if (encryptionKey_) data->decryptWithKey(encryptionKey_);
  return autoreleased(data);
}

bool LXSocket::sendString(NSString* string) {
  if (!string) return false;
  const uint32_t n = static_cast<uint32_t>(string->byteLength());
  if (n > static_cast<uint32_t>(kMaxBlockLength)) return false;
  // The length, the UTF-8 bytes and the terminating zero byte in one send.
  std::vector<uint8_t> block(4 + static_cast<size_t>(n) + 1);
  coding::putU32(block.data(), n);
  // The length leaves out the zero byte, which is sent all the same: "abc" goes as the length 3
  // and four bytes, eight in all.
  std::memcpy(block.data() + 4, string->UTF8String(), static_cast<size_t>(n) + 1);
  return sendBytes_length(block.data(), static_cast<uint32_t>(block.size()));
}

NSString* LXSocket::readString() {
  int32_t n = 0;
  if (!readInt32(&n)) return nullptr;
  if (!lengthAccepted(n)) {
    drop();
    return nullptr;
  }
  auto* bytes = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (!bytes) return nullptr;
  // Reads one byte more than the length says, for the closing zero. An empty string therefore
  // still reads one byte and gives an empty text, not null.
  if (!readExactly(bytes, static_cast<uint32_t>(n) + 1)) {
    std::free(bytes);
    return nullptr;
  }
  if (bytes[n] != 0) {  // the text must end in its zero byte
    std::free(bytes);
    drop();
    return nullptr;
  }
  NSString* s = NSString::stringWithUTF8String(bytes);
  std::free(bytes);
  return s;
}

bool LXSocket::sendObject(NSObject* object) {
  if (!object) return false;
  Ref<NSMutableData> archive = adopt(NSMutableData::alloc()->init());
  Ref<NSArchiver> archiver = adopt(NSArchiver::alloc()->initForWritingWithMutableData(archive));
  archiver->encodeRootObject(object);
  // Any enciphering in sendData touches this temporary archive, not the object.
  return sendData(archive);
}

NSObject* LXSocket::readObject() {
  NSData* data = readData();
  if (!data) return nullptr;
  Ref<NSObject> object;
  {
    Ref<NSUnarchiver> reader = adopt(NSUnarchiver::alloc()->initForReadingWithData(data));
    object = reader->decodeObject();
  }
  // An archive that does not decode gives null but does not break the connection: its block has
  // been read whole, so the next read starts at the right place.
  if (!object) return nullptr;
  // The reader held the object; this reference, handed to the pool,
  // outlives it.
  return autoreleased(std::move(object));
}

}  // namespace oak
