#include "platform/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/certificates.h"

namespace oak::platform {

namespace {

constexpr unsigned char kSessionContext[] = "oak-relay";
constexpr char kKeyExchangeGroups[] = "X25519:P-256:P-384";

// ---- a BIO over a socket handle -------------------------------------------------
// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE when
// the peer has gone; this one sends with MSG_NOSIGNAL, as every other send
// of the system does, and reports "would block" as a retry.

int socketFd(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

int bioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = ::send(socketFd(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return -1;
  }
}

int bioRead(BIO* bio, char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = ::recv(socketFd(bio), buffer, static_cast<size_t>(length), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

long bioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "oak socket");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioCtrl);
    return m;
  }();
  return method;
}

// Binds `ssl` to the socket; false when no BIO could be made.
bool attach(SSL* ssl, SocketHandle socket) {
  BIO* bio = BIO_new(socketMethod());
  if (!bio) return false;
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
  return true;
}

// ---- shared set-up ----------------------------------------------------------------

std::string sslReason(const char* what) {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (!code) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

// Why a handshake failed: the verification verdict when there is one, else
// OpenSSL's reason.
std::string handshakeReason(SSL* ssl, int error) {
  const long verdict = SSL_get_verify_result(ssl);
  if (verdict != X509_V_OK) {
    ERR_clear_error();
    return std::string("certificate refused: ") + X509_verify_cert_error_string(verdict);
  }
  if (error == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) {
    return errno ? std::string("connection failed: ") + std::strerror(errno) : "connection closed during the handshake";
  }
  return sslReason("handshake failed");
}

// Every PEM certificate in `pem` into the store; false when none.
bool addCertificates(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the text reads as "no start line"
  return added > 0;
}

bool addRevocations(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  int added = 0;
  while (X509_CRL* crl = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_crl(store, crl) == 1) ++added;
    X509_CRL_free(crl);
  }
  BIO_free(bio);
  ERR_clear_error();
  return added > 0;
}

// A TLS 1.3-only context holding the own certificate and key and trusting
// only the authority; the peer must present a certificate.
SSL_CTX* newContext(const TlsCredentials& c, bool server, std::string* error) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (!ctx) {
    *error = sslReason("no TLS context");
    return nullptr;
  }
  auto fail = [&](std::string reason) {
    *error = std::move(reason);
    SSL_CTX_free(ctx);
    return nullptr;
  };
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // A peer that closes without close_notify is seen as the end of the
  // conversation, as on a plain connection: every request is acknowledged
  // explicitly, so a cut-off reply is never taken for success.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // No dummy records that make TLS 1.3 look like 1.2 to boxes on the way:
  // both ends are ours and nothing between them needs it. A peer that sends
  // them is still understood.
  SSL_CTX_clear_options(ctx, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
  // X25519 first: its key exchange costs a fraction of the NIST curves',
  // and it is the one share a client sends unasked. The others stay for
  // peers that offer nothing else. Set here so that no system-wide default
  // decides the price of every connection.
  if (SSL_CTX_set1_groups_list(ctx, kKeyExchangeGroups) != 1) return fail(sslReason("no key-exchange groups"));

  // A client may go without a certificate of its own (a relay refuses it);
  // a server never does.
  const bool anonymous = !server && c.certificatePem.empty() && c.privateKeyPem.empty();
  if (!anonymous) {
    BIO* bio = BIO_new_mem_buf(c.certificatePem.data(), static_cast<int>(c.certificatePem.size()));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!cert || SSL_CTX_use_certificate(ctx, cert) != 1) {
      X509_free(cert);
      return fail(sslReason("the own certificate cannot be used"));
    }
    X509_free(cert);
    bio = BIO_new_mem_buf(c.privateKeyPem.data(), static_cast<int>(c.privateKeyPem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!key || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
      EVP_PKEY_free(key);
      return fail(sslReason("the private key cannot be used"));
    }
    EVP_PKEY_free(key);
    if (SSL_CTX_check_private_key(ctx) != 1) {
      ERR_clear_error();
      return fail("the private key does not belong to the certificate");
    }
  }

  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (!addCertificates(store, c.authorityPem)) return fail("no authority certificate to trust");
  if (!c.revocationPem.empty()) {
    if (!addRevocations(store, c.revocationPem)) return fail("the revocation list cannot be read");
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_verify_depth(ctx, 2);
  return ctx;
}

// The one common name of a verified peer certificate; empty when it has none
// or several (then it names nobody for certain).
std::string commonNameOf(X509* cert) {
  if (!cert) return "";
  X509_NAME* subject = X509_get_subject_name(cert);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, index) >= 0) return "";
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  if (n <= 0) return "";
  std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  // A name with a zero byte or a control character is not one we issue.
  for (unsigned char ch : name)
    if (ch < 0x20 || ch == 0x7F) return "";
  return name;
}

bool isIpAddress(const std::string& host) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

struct FileStamp {
  bool present = false;
  time_t modified = 0;
  long nanoseconds = 0;
  off_t size = 0;
  ino_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
  FileStamp s;
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return s;
  s.present = true;
  s.modified = st.st_mtim.tv_sec;
  s.nanoseconds = st.st_mtim.tv_nsec;
  s.size = st.st_size;
  s.inode = st.st_ino;
  return s;
}

}  // namespace

// ---- server context ---------------------------------------------------------------

// Sessions: after every handshake the relay hands the client one ticket,
// which names a session the relay keeps in memory; a client that offers it
// next time resumes without certificates or signatures. The relay keeps the
// sessions itself rather than sealing them into the ticket: opening a sealed
// ticket means decoding the client's certificate again, which in OpenSSL 3
// costs as much as the rest of the resumption. The store is made with the
// relay's TLS context and lives for the relay's run: rebuilding the context
// for a new revocation list keeps it, and every session taken from it is
// checked against the list in force first, so nothing revoked resumes.
class SessionStore {
 public:
  static constexpr size_t kCapacity = 20000;

  ~SessionStore() {
    for (auto& [id, session] : byId_) SSL_SESSION_free(session);
  }

  // Takes over the reference; the oldest sessions go beyond the capacity.
  void add(SSL_SESSION* session) {
    std::string id = idOf(session);
    std::lock_guard<std::mutex> guard(mutex_);
    auto [it, fresh] = byId_.try_emplace(id, session);
    if (!fresh) {
      SSL_SESSION_free(it->second);
      it->second = session;
    }
    order_.push_back(std::move(id));
    while (byId_.size() > kCapacity && !order_.empty()) {
      auto old = byId_.find(order_.front());
      if (old != byId_.end()) {
        SSL_SESSION_free(old->second);
        byId_.erase(old);
      }
      order_.pop_front();
    }
    // Identifiers of sessions removed meanwhile stay in the order; a second
    // pass keeps it within bounds.
    if (order_.size() > 2 * kCapacity) {
      std::deque<std::string> live;
      for (std::string& o : order_)
        if (byId_.count(o)) live.push_back(std::move(o));
      order_.swap(live);
    }
  }

  // A new reference to the session named `id`, or null (also when it has
  // expired, which removes it).
  SSL_SESSION* take(std::string_view id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = byId_.find(std::string(id));
    if (it == byId_.end()) return nullptr;
    SSL_SESSION* session = it->second;
    if (SSL_SESSION_get_time(session) + SSL_SESSION_get_timeout(session) < static_cast<long>(std::time(nullptr))) {
      SSL_SESSION_free(session);
      byId_.erase(it);
      return nullptr;
    }
    SSL_SESSION_up_ref(session);
    return session;
  }

  void remove(SSL_SESSION* session) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = byId_.find(idOf(session));
    if (it == byId_.end() || it->second != session) return;
    SSL_SESSION_free(it->second);
    byId_.erase(it);
  }

  size_t size() {
    std::lock_guard<std::mutex> guard(mutex_);
    return byId_.size();
  }

 private:
  static std::string idOf(const SSL_SESSION* session) {
    unsigned int length = 0;
    const unsigned char* id = SSL_SESSION_get_id(session, &length);
    return std::string(reinterpret_cast<const char*>(id), length);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, SSL_SESSION*> byId_;  // one reference each
  std::deque<std::string> order_;                       // oldest first
};

struct TlsServerContext::Impl {
  std::mutex mutex;
  SSL_CTX* ctx = nullptr;  // guarded by mutex; sessions hold their own reference
  TlsCredentials credentials;
  std::string revokedFile;  // watched when not empty
  FileStamp revokedStamp;
  SessionStore sessions;  // for the whole run; any session's thread

  ~Impl() { SSL_CTX_free(ctx); }

  static Impl* of(SSL_CTX* ctx) { return static_cast<Impl*>(SSL_CTX_get_app_data(ctx)); }

  static int sessionMade(SSL* ssl, SSL_SESSION* session) {
    Impl* self = of(SSL_get_SSL_CTX(ssl));
    if (!self) return 0;
    self->sessions.add(session);
    return 1;  // taken over
  }

  // The session a client offers, unless the certificate it was made for has
  // been revoked since (the list in force is the one of the context this
  // handshake runs on): then the handshake goes the full way, and fails.
  static SSL_SESSION* sessionWanted(SSL* ssl, const unsigned char* id, int length, int* copy) {
    *copy = 0;  // the reference returned is OpenSSL's
    Impl* self = of(SSL_get_SSL_CTX(ssl));
    if (!self || length <= 0) return nullptr;
    SSL_SESSION* session = self->sessions.take(std::string_view(reinterpret_cast<const char*>(id), length));
    if (session && isRevoked(SSL_get_SSL_CTX(ssl), SSL_SESSION_get0_peer(session))) {
      self->sessions.remove(session);
      SSL_SESSION_free(session);
      return nullptr;
    }
    return session;
  }

  static void sessionGone(SSL_CTX* ctx, SSL_SESSION* session) {
    if (Impl* self = of(ctx)) self->sessions.remove(session);
  }

  // Whether `cert` is listed in one of the revocation lists of the context's
  // store. A session without a certificate never resumes.
  static bool isRevoked(SSL_CTX* ctx, X509* cert) {
    if (!cert) return true;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (!store || X509_STORE_lock(store) != 1) return true;
    bool revoked = false;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; !revoked && i < sk_X509_OBJECT_num(objects); ++i) {
      X509_CRL* crl = X509_OBJECT_get0_X509_CRL(sk_X509_OBJECT_value(objects, i));
      X509_REVOKED* entry = nullptr;
      revoked = crl && X509_CRL_get0_by_cert(crl, &entry, cert) == 1;
    }
    X509_STORE_unlock(store);
    return revoked;
  }

  SSL_CTX* build(const TlsCredentials& c, std::string* error) {
    SSL_CTX* ctx = newContext(c, true, error);
    if (!ctx) return nullptr;
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_set_app_data(ctx, this);
    // One ticket per handshake, naming a session of the store.
    SSL_CTX_set_num_tickets(ctx, 1);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL);
    SSL_CTX_sess_set_new_cb(ctx, &Impl::sessionMade);
    SSL_CTX_sess_set_get_cb(ctx, &Impl::sessionWanted);
    SSL_CTX_sess_set_remove_cb(ctx, &Impl::sessionGone);
    SSL_CTX_set_timeout(ctx, 3600);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ctx;
  }

  // The context for a new session, rebuilt when the revocation list has
  // changed. A list that cannot be read keeps the previous one in force.
  SSL_CTX* current() {
    std::lock_guard<std::mutex> guard(mutex);
    if (!revokedFile.empty()) {
      FileStamp now = stampOf(revokedFile);
      if (!(now == revokedStamp)) {
        revokedStamp = now;
        std::string pem, error;
        if (readSmallFile(revokedFile, &pem, &error)) {
          TlsCredentials c = credentials;
          c.revocationPem = pem;
          if (SSL_CTX* fresh = build(c, &error)) {
            SSL_CTX_free(ctx);
            ctx = fresh;
            credentials.revocationPem = std::move(pem);
          }
        }
      }
    }
    SSL_CTX_up_ref(ctx);
    return ctx;
  }
};

TlsServerContext::TlsServerContext() : impl_(std::make_unique<Impl>()) {}
TlsServerContext::~TlsServerContext() = default;

std::shared_ptr<TlsServerContext> TlsServerContext::create(const TlsCredentials& credentials, std::string* error) {
  std::shared_ptr<TlsServerContext> context(new TlsServerContext());
  Impl* impl = context->impl_.get();
  impl->ctx = impl->build(credentials, error);
  if (!impl->ctx) return nullptr;
  impl->credentials = credentials;
  OPENSSL_cleanse(impl->credentials.privateKeyPem.data(), impl->credentials.privateKeyPem.size());
  impl->credentials.privateKeyPem.clear();
  return context;
}

std::shared_ptr<TlsServerContext> TlsServerContext::createFromFiles(const std::string& certificateFile,
                                                                    const std::string& keyFile,
                                                                    const std::string& clientAuthorityFile,
                                                                    const std::string& revokedFile,
                                                                    std::string* error) {
  TlsCredentials c;
  if (!readSmallFile(certificateFile, &c.certificatePem, error) || !readSmallFile(keyFile, &c.privateKeyPem, error) ||
      !readSmallFile(clientAuthorityFile, &c.authorityPem, error))
    return nullptr;
  const FileStamp stamp = stampOf(revokedFile);
  if (!revokedFile.empty() && !readSmallFile(revokedFile, &c.revocationPem, error)) return nullptr;
  std::shared_ptr<TlsServerContext> context(new TlsServerContext());
  Impl* impl = context->impl_.get();
  impl->ctx = impl->build(c, error);
  if (!impl->ctx) {
    OPENSSL_cleanse(c.privateKeyPem.data(), c.privateKeyPem.size());
    return nullptr;
  }
  impl->revokedFile = revokedFile;
  impl->revokedStamp = stamp;
  // A context rebuilt for a new revocation list needs the key again; it is
  // kept in this process only, and only when there is a list to watch.
  if (revokedFile.empty()) OPENSSL_cleanse(c.privateKeyPem.data(), c.privateKeyPem.size());
  if (revokedFile.empty()) c.privateKeyPem.clear();
  impl->credentials = std::move(c);
  return context;
}

// ---- server session ---------------------------------------------------------------

bool TlsServerSession::stillTrusted() const {
  if (!ssl_ || !context_) return false;
  SSL_CTX* now = context_->impl()->current();
  const bool same = now == SSL_get_SSL_CTX(ssl_);
  SSL_CTX_free(now);
  return same;
}

TlsServerSession::TlsServerSession(std::shared_ptr<TlsServerContext> context, SocketHandle socket)
    : context_(std::move(context)) {
  SSL_CTX* ctx = context_ ? context_->impl()->current() : nullptr;
  ssl_ = ctx ? SSL_new(ctx) : nullptr;
  SSL_CTX_free(ctx);  // the session holds its own reference
  if (ssl_ && !attach(ssl_, socket)) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ssl_)
    SSL_set_accept_state(ssl_);
  else
    error_ = "no TLS session could be made";
}

TlsServerSession::~TlsServerSession() { SSL_free(ssl_); }

TlsResult TlsServerSession::result(int ret, const char* what) {
  const int e = SSL_get_error(ssl_, ret);
  switch (e) {
    case SSL_ERROR_WANT_READ: return TlsResult::WantRead;
    case SSL_ERROR_WANT_WRITE: return TlsResult::WantWrite;
    case SSL_ERROR_ZERO_RETURN: return TlsResult::Closed;
    default: error_ = handshakeDone_ ? sslReason(what) : handshakeReason(ssl_, e); return TlsResult::Error;
  }
}

TlsResult TlsServerSession::handshake() {
  if (!ssl_) return TlsResult::Error;
  if (handshakeDone_) return TlsResult::Done;
  ERR_clear_error();
  const int ret = SSL_do_handshake(ssl_);
  if (ret != 1) return result(ret, "handshake failed");
  peerIdentity_ = commonNameOf(SSL_get0_peer_certificate(ssl_));
  if (peerIdentity_.empty()) {
    error_ = "the client's certificate names no single user";
    return TlsResult::Error;
  }
  handshakeDone_ = true;
  return TlsResult::Done;
}

TlsResult TlsServerSession::read(void* buffer, size_t length, size_t* count) {
  *count = 0;
  if (!ssl_ || !handshakeDone_) return TlsResult::Error;
  ERR_clear_error();
  if (SSL_read_ex(ssl_, buffer, length, count) == 1) return TlsResult::Done;
  return result(0, "read failed");
}

TlsResult TlsServerSession::write(const void* bytes, size_t length, size_t* count) {
  *count = 0;
  if (!ssl_ || !handshakeDone_) return TlsResult::Error;
  ERR_clear_error();
  if (SSL_write_ex(ssl_, bytes, length, count) == 1) return TlsResult::Done;
  return result(0, "write failed");
}

TlsResult TlsServerSession::shutdown() {
  if (!ssl_ || !handshakeDone_) return TlsResult::Done;
  ERR_clear_error();
  const int ret = SSL_shutdown(ssl_);
  if (ret >= 0) return TlsResult::Done;  // our close_notify has left
  const int e = SSL_get_error(ssl_, ret);
  if (e == SSL_ERROR_WANT_WRITE) return TlsResult::WantWrite;
  if (e == SSL_ERROR_WANT_READ) return TlsResult::WantRead;
  ERR_clear_error();
  return TlsResult::Closed;
}

bool TlsServerSession::resumed() const { return ssl_ && SSL_session_reused(ssl_) == 1; }

std::string TlsServerSession::keyExchangeGroup() const {
  if (!ssl_ || !handshakeDone_) return "";
  const int nid = SSL_get_negotiated_group(ssl_);
  const char* name = nid > 0 ? OBJ_nid2sn(nid) : nullptr;
  return name ? name : "";
}

// ---- client context ---------------------------------------------------------------

struct TlsClientContext::Impl {
  SSL_CTX* ctx = nullptr;
  std::mutex mutex;
  SSL_SESSION* session = nullptr;  // the last one the relay handed out
  std::string sessionServer;       // the name it was made for

  ~Impl() {
    SSL_SESSION_free(session);
    SSL_CTX_free(ctx);
  }

  static int sessionArrived(SSL* ssl, SSL_SESSION* session) {
    auto* self = static_cast<Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    const char* server = static_cast<const char*>(SSL_get_app_data(ssl));
    std::lock_guard<std::mutex> guard(self->mutex);
    SSL_SESSION_free(self->session);
    self->session = session;  // taken over
    self->sessionServer = server ? server : "";
    return 1;
  }
};

TlsClientContext::TlsClientContext() : impl_(std::make_unique<Impl>()) {}
TlsClientContext::~TlsClientContext() = default;

std::shared_ptr<TlsClientContext> TlsClientContext::create(const TlsCredentials& credentials, std::string* error) {
  SSL_CTX* ctx = newContext(credentials, false, error);
  if (!ctx) return nullptr;
  std::shared_ptr<TlsClientContext> context(new TlsClientContext());
  context->impl_->ctx = ctx;
  SSL_CTX_set_app_data(ctx, context->impl_.get());
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, &Impl::sessionArrived);
  return context;
}

void TlsClientContext::forgetSession() {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  SSL_SESSION_free(impl_->session);
  impl_->session = nullptr;
}

// ---- client stream ----------------------------------------------------------------

std::unique_ptr<TlsClientStream> TlsClientStream::open(std::shared_ptr<TlsClientContext> context, SocketHandle socket,
                                                       const std::string& serverName, std::string* error) {
  if (!context) {
    *error = "no TLS context";
    return nullptr;
  }
  std::unique_ptr<TlsClientStream> stream(new TlsClientStream());
  stream->context_ = context;
  ERR_clear_error();
  TlsClientContext::Impl* impl = context->impl();
  SSL* ssl = SSL_new(impl->ctx);
  if (!ssl || !attach(ssl, socket)) {
    SSL_free(ssl);
    *error = sslReason("no TLS session could be made");
    return nullptr;
  }
  stream->ssl_ = ssl;
  // The session callback files a new session under this name; the stream
  // outlives every read that can bring one.
  stream->serverName_ = serverName;
  SSL_set_app_data(ssl, stream->serverName_.data());

  // The relay's certificate must name the host we dialled.
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  const bool named = isIpAddress(serverName) ? X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str()) == 1
                                             : (SSL_set_tlsext_host_name(ssl, serverName.c_str()) == 1 &&
                                                SSL_set1_host(ssl, serverName.c_str()) == 1);
  if (!named) {
    *error = "the relay's name cannot be checked: " + serverName;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(impl->mutex);
    if (impl->session && impl->sessionServer == serverName && SSL_SESSION_is_resumable(impl->session))
      SSL_set_session(ssl, impl->session);
  }
  SSL_set_connect_state(ssl);
  const int ret = SSL_do_handshake(ssl);
  if (ret != 1) {
    *error = handshakeReason(ssl, SSL_get_error(ssl, ret));
    return nullptr;
  }
  stream->peerIdentity_ = commonNameOf(SSL_get0_peer_certificate(ssl));
  return stream;
}

TlsClientStream::~TlsClientStream() { SSL_free(ssl_); }

long TlsClientStream::send(const void* bytes, size_t length) {
  if (!ssl_ || ended_) return -1;
  ERR_clear_error();
  size_t written = 0;
  if (SSL_write_ex(ssl_, bytes, length, &written) == 1) return static_cast<long>(written);
  error_ = sslReason("send failed");
  ended_ = failed_ = true;
  return -1;
}

long TlsClientStream::receive(void* buffer, size_t length) {
  if (!ssl_ || ended_) return -1;
  ERR_clear_error();
  size_t got = 0;
  if (SSL_read_ex(ssl_, buffer, length, &got) == 1) return static_cast<long>(got);
  const int e = SSL_get_error(ssl_, 0);
  ended_ = true;
  if (e == SSL_ERROR_ZERO_RETURN) return 0;
  failed_ = true;
  error_ = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? "timed out" : sslReason("receive failed");
  return -1;
}

void TlsClientStream::close() {
  // After a clean end (ours or the relay's) close_notify goes out, which
  // also keeps the session good for resumption; after a failure nothing
  // more is sent and OpenSSL forgets the session.
  if (!ssl_ || failed_ || shutDown_) return;
  shutDown_ = ended_ = true;
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

bool TlsClientStream::resumed() const { return ssl_ && SSL_session_reused(ssl_) == 1; }

}  // namespace oak::platform
