// The link to a station host's TCP listener: TLS 1.3 with a pre-shared key.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "apps/puxras/link.h"
#include "emu/tls/psk_file.h"
#include "emu/tls/tls_failure.h"

namespace puxras {
namespace {

using emu::tls::kCipherSuite;
using emu::tls::TlsFailure;
using Key = emu::tls::PskEntry;

// Owns what one link opens.
struct Session {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ~Session() {
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
    if (fd >= 0) close(fd);
  }
};

// The first key of the file: IDENTITY HEX, or a line of the host's own file (IDENTITY UID HEX),
// checked as the host checks its lines.
bool KeyLine(const std::string& line, Key* key, std::string* why) {
  std::istringstream in(line);
  std::size_t fields = 0;
  for (std::string f; in >> f; emu::tls::Wipe(&f)) ++fields;
  return emu::tls::ParseKeyLine(line, fields == 3, key, why);
}

bool LoadKey(const GlobalOptions& global, Key* key, std::string* err) {
  std::string path = global.key_file;
  if (path.empty()) {
    const char* env = std::getenv("PUXRAS_KEY_FILE");
    if (env != nullptr) path = env;
  }
  if (path.empty()) {
    *err = "--connect needs a key file: give --key-file FILE or set PUXRAS_KEY_FILE";
    return false;
  }
  std::string text;
  bool ok = emu::tls::ReadKeyFile(path, geteuid(), &text, err);
  bool found = false;
  if (ok) {
    emu::tls::ForEachKeyLine(text, [&](int number, const std::string& line) {
      std::string why;
      found = true;
      ok = KeyLine(line, key, &why);
      if (!ok) *err = "the key file " + path + ", line " + std::to_string(number) + ": " + why;
      return false;
    });
  }
  emu::tls::Wipe(&text);
  if (ok && !found) {
    *err = "the key file " + path + " holds no key";
    ok = false;
  }
  return ok;
}

unsigned int GiveKey(SSL* ssl, const char*, char* identity, unsigned int max_identity,
                     unsigned char* psk, unsigned int max_psk) {
  const auto* key = static_cast<const Key*>(SSL_get_app_data(ssl));
  if (key->identity.size() + 1 > max_identity || key->key.size() > max_psk) return 0;
  std::memcpy(identity, key->identity.c_str(), key->identity.size() + 1);
  std::memcpy(psk, key->key.data(), key->key.size());
  return static_cast<unsigned int>(key->key.size());
}

bool Connect(const std::string& where, Session* s, Clock::time_point deadline, std::string* err) {
  const std::size_t colon = where.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == where.size()) {
    *err = "--connect " + where + ": HOST:PORT is expected";
    return false;
  }
  std::string host = where.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), where.substr(colon + 1).c_str(), &hints, &found);
  if (rc != 0) {
    *err = "cannot find " + where + ": " + gai_strerror(rc);
    return false;
  }
  int error = ECONNREFUSED;
  for (addrinfo* a = found; a != nullptr && s->fd < 0; a = a->ai_next) {
    const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno == EINPROGRESS &&
        WaitFor(fd, POLLOUT, deadline)) {
      socklen_t len = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
      if (error == 0) s->fd = fd;
    } else if (errno != EINPROGRESS) {
      error = errno;
    } else {
      error = ETIMEDOUT;
    }
    if (s->fd != fd) close(fd);
  }
  freeaddrinfo(found);
  if (s->fd < 0) {
    *err = "cannot connect to " + where + ": " + std::strerror(error);
    if (error == ECONNREFUSED) {
      *err +=
          ": no station host listens there; check the address against the station's [transport] "
          "tcp_address and tcp_port (the host's log line 'listening on TCP' names the port)";
    } else if (error == ETIMEDOUT) {
      *err +=
          ": nothing answered within the time-out; check the address, and that a firewall lets "
          "the port through";
    }
    return false;
  }
  // Each request goes out at once: held back behind the handshake's last flight until the
  // host acknowledged it, it would wait for the host's delayed acknowledgement.
  const int on = 1;
  setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

// OpenSSL's socket BIO writes with write(2), which raises SIGPIPE once the host has closed its
// end (as it does at once when it takes no more requesters), and SIGPIPE would end this
// process without a word. The session writes through this BIO instead: send(2) with
// MSG_NOSIGNAL, so a write to a closed connection fails with EPIPE and the caller says what
// happened, at no cost per write. Reads never raise it and keep the socket BIO.
int SendQuietly(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  const auto fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
  const ssize_t n = send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

long QuietControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int QuietCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// The BIO that writes to fd; nullptr when OpenSSL cannot make it.
BIO* QuietSocketWriter(int fd) {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket writer without SIGPIPE");
    if (m != nullptr &&
        (BIO_meth_set_write(m, SendQuietly) != 1 || BIO_meth_set_ctrl(m, QuietControl) != 1 ||
         BIO_meth_set_create(m, QuietCreate) != 1)) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  BIO* bio = method == nullptr ? nullptr : BIO_new(method);
  if (bio != nullptr) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  return bio;
}

enum class Step { kDone, kTimedOut, kClosed, kFailed };

// The peer closed the connection or broke it off, rather than refusing the session.
bool ClosedUnderUs(int ssl_error) {
  if (ssl_error == SSL_ERROR_ZERO_RETURN) return true;
  if (ssl_error == SSL_ERROR_SYSCALL) return true;
  return ssl_error == SSL_ERROR_SSL &&
         ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// Repeats a TLS operation until it is done, waiting for the socket as it asks; with wait, a
// read that finds nothing asks again for a moment first.
template <typename Op>
Step Drive(const Session& s, Clock::time_point deadline, Op op, AnswerWait* wait = nullptr) {
  while (true) {
    ERR_clear_error();
    const int rc = op();
    if (rc > 0) return Step::kDone;
    const int e = SSL_get_error(s.ssl, rc);
    if (e == SSL_ERROR_WANT_READ && wait != nullptr && wait->AskAgain()) continue;
    short events = 0;
    if (e == SSL_ERROR_WANT_READ) events = POLLIN;
    if (e == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) return ClosedUnderUs(e) ? Step::kClosed : Step::kFailed;
    if (!WaitFor(s.fd, events, deadline)) return Step::kTimedOut;
  }
}

// The session, made before connecting: a host under a flood of connections that say nothing
// makes room for the newest one only while it is silent, so the hello goes out at once.
bool PrepareTls(Key* key, Session* s, std::string* err) {
  s->ctx = SSL_CTX_new(TLS_client_method());
  if (s->ctx == nullptr || SSL_CTX_set_min_proto_version(s->ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(s->ctx, kCipherSuite) != 1) {
    *err = "cannot set up TLS: " + TlsFailure();
    return false;
  }
  SSL_CTX_set_psk_client_callback(s->ctx, &GiveKey);
  // A record's header and body, and the records after it, come in one read.
  SSL_CTX_set_read_ahead(s->ctx, 1);
  s->ssl = SSL_new(s->ctx);
  if (s->ssl == nullptr) {
    *err = "cannot set up TLS: " + TlsFailure();
    return false;
  }
  SSL_set_app_data(s->ssl, key);
  SSL_set_connect_state(s->ssl);
  return true;
}

bool StartTls(const std::string& where, Session* s, Clock::time_point deadline, std::string* err) {
  BIO* reader = BIO_new_socket(s->fd, BIO_NOCLOSE);
  BIO* writer = QuietSocketWriter(s->fd);
  if (reader == nullptr || writer == nullptr) {
    BIO_free(reader);
    BIO_free(writer);
    *err = "cannot set up TLS: " + TlsFailure();
    return false;
  }
  SSL_set_bio(s->ssl, reader, writer);  // the session owns both from here
  switch (Drive(*s, deadline, [s] { return SSL_do_handshake(s->ssl); })) {
    case Step::kDone:
      return true;
    case Step::kTimedOut:
      *err = "the TLS handshake with " + where + " did not finish within the time-out";
      return false;
    case Step::kClosed:
      *err = "the station host at " + where +
             " closed the connection during the TLS handshake: it "
             "takes no more requesters or handshakes now (try again later), or it is stopping";
      return false;
    case Step::kFailed:
      *err = "the TLS handshake with " + where + " failed (" + TlsFailure() +
             "): does the station's key file hold this identity with this key?";
      return false;
  }
  return false;
}

class TlsLink final : public Link {
 public:
  bool Open(const GlobalOptions& global, Clock::time_point deadline, std::string* err) {
    if (!LoadKey(global, &key_, err) || !PrepareTls(&key_, &s_, err) ||
        !Connect(global.connect, &s_, deadline, err) ||
        !StartTls(global.connect, &s_, deadline, err)) {
      return false;
    }
    // No resumption is offered, so the key is not needed again.
    OPENSSL_cleanse(key_.key.data(), key_.key.size());
    key_.key.clear();
    return true;
  }

  bool Send(const std::string& bytes, Clock::time_point deadline, std::string* err) override {
    // Without partial writes a write is done only once all of it is out; retried as it was.
    std::size_t sent = 0;
    switch (Drive(s_, deadline,
                  [&] { return SSL_write_ex(s_.ssl, bytes.data(), bytes.size(), &sent); })) {
      case Step::kDone:
        return true;
      case Step::kClosed:
        *err = "the station host closed the connection before it took the request";
        return false;
      case Step::kTimedOut:
      case Step::kFailed:
        break;
    }
    *err = "the station host took no request: " + TlsFailure();
    return false;
  }

  // Waits for the first part's bytes only; later parts take what the session holds
  // decrypted already.
  LinkRead Receive(const iovec* parts, int count, std::size_t* got,
                   Clock::time_point deadline) override {
    *got = 0;
    int part = 0;
    while (part < count && parts[part].iov_len == 0) ++part;
    if (part == count) return LinkRead::kData;
    std::size_t n = 0;
    AnswerWait wait;
    switch (Drive(
        s_, deadline,
        [&] { return SSL_read_ex(s_.ssl, parts[part].iov_base, parts[part].iov_len, &n); },
        &wait)) {
      case Step::kDone:
        *got = n;
        while (n == parts[part].iov_len && ++part < count && SSL_pending(s_.ssl) > 0) {
          n = 0;
          if (SSL_read_ex(s_.ssl, parts[part].iov_base, parts[part].iov_len, &n) != 1) break;
          *got += n;
        }
        return LinkRead::kData;
      case Step::kTimedOut:
        return LinkRead::kTimedOut;
      case Step::kClosed:
      case Step::kFailed:
        break;
    }
    return LinkRead::kClosed;
  }

  bool ClosedByPeer() override { return PeerClosed(s_.fd); }

 private:
  Key key_;  // the handshake's callback reads it through the session's app data
  Session s_;
};

}  // namespace

std::unique_ptr<Link> OpenTlsLink(const GlobalOptions& global, Clock::time_point deadline,
                                  std::string* err) {
  auto link = std::make_unique<TlsLink>();
  if (!link->Open(global, deadline, err)) return nullptr;
  return link;
}

}  // namespace puxras
