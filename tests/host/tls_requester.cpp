/*
 * Plays a requester that reaches the host over loopback TCP and proves itself with a pre-shared
 * key. The constructor does all the connecting, and OpenSSL calls GiveKey back during the
 * handshake to fetch the identity and key. Any failure on the way leaves ready_ false, after which
 * Send fails and Next reports a closed connection. Received bytes gather in pending_, from which
 * Next cuts one frame per call, since TLS reads need not end where frames do.
 */
#include "tests/host/tls_requester.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace test {
namespace {

constexpr int kHandshakeSeconds = 5;

}  // namespace

TlsRequester::TlsRequester(int port, const std::string& identity, const std::string& key)
    : identity_(identity), key_(key) {
  // The host may close at once; a write then must fail, not end the test program.
  signal(SIGPIPE, SIG_IGN);
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The limit holds for each blocking call on the socket, not for the handshake as a whole.
  const timeval limit{kHandshakeSeconds, 0};
  if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
      connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return;
  }
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr || SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(ctx_, "TLS_AES_128_GCM_SHA256") != 1) {
    return;
  }
  SSL_CTX_set_psk_client_callback(ctx_, &TlsRequester::GiveKey);
  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return;
  // Must come before SSL_connect, because GiveKey runs inside it and finds this object through the
  // app data.
  SSL_set_app_data(ssl_, this);
  ready_ = SSL_connect(ssl_) == 1;
}

TlsRequester::~TlsRequester() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  // SSL_set_fd leaves the descriptor with its caller, so SSL_free has not closed it.
  if (fd_ >= 0) close(fd_);
}

unsigned int TlsRequester::GiveKey(SSL* ssl, const char*, char* identity, unsigned int max_identity,
                                   unsigned char* psk, unsigned int max_psk) {
  const auto* self = static_cast<const TlsRequester*>(SSL_get_app_data(ssl));
  // The identity needs room for its closing NUL, the key does not. Returning 0 tells OpenSSL there
  // is no key.
  if (self->identity_.size() + 1 > max_identity || self->key_.size() > max_psk) return 0;
  std::memcpy(identity, self->identity_.c_str(), self->identity_.size() + 1);
  std::memcpy(psk, self->key_.data(), self->key_.size());
  return static_cast<unsigned int>(self->key_.size());
}

bool TlsRequester::Send(const std::string& bytes) {
  std::size_t sent = 0;
  return ready_ && SSL_write_ex(ssl_, bytes.data(), bytes.size(), &sent) == 1;
}

Requester::Got TlsRequester::Next(std::string* buffer, int timeout_ms) {
  while (true) {
    if (pending_.size() >= 4) {
      // The count leaves out its own 4 bytes: with 18 bytes pending and a count of 8, 12 are taken
      // and 6 stay for the next call.
      const std::uint32_t count = srd::Le32(pending_, 0);
      if (pending_.size() >= 4 + count) {
        buffer->assign(pending_, 4, count);
        pending_.erase(0, 4 + count);
        return Requester::Got::kFrame;
      }
    }
    if (!ready_) return Requester::Got::kClosed;
    // Bytes OpenSSL has already decrypted no longer make the socket readable, so polling first
    // could time out with data at hand.
    if (SSL_pending(ssl_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) == 0) return Requester::Got::kTimedOut;
    }
    char chunk[16384];
    std::size_t got = 0;
    if (SSL_read_ex(ssl_, chunk, sizeof chunk, &got) != 1) return Requester::Got::kClosed;
    pending_.append(chunk, got);
  }
}

}  // namespace test
