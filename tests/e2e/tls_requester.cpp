#include "tests/e2e/tls_requester.h"

#include <openssl/ssl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "tests/e2e/tcp_relay.h"

namespace e2e {
namespace {

struct Psk {
  std::string identity;
  std::vector<unsigned char> key;
};

unsigned int GivePsk(SSL* ssl, const char*, char* identity, unsigned int max_identity,
                     unsigned char* psk, unsigned int max_psk) {
  const auto* p = static_cast<const Psk*>(SSL_get_app_data(ssl));
  if (p->identity.size() + 1 > max_identity || p->key.size() > max_psk) return 0;
  std::memcpy(identity, p->identity.c_str(), p->identity.size() + 1);
  std::memcpy(psk, p->key.data(), p->key.size());
  return static_cast<unsigned int>(p->key.size());
}

}  // namespace

bool SendOverTlsAndVanish(int port, const std::string& identity, const std::string& key_hex,
                          const std::string& bytes) {
  Psk psk{identity, {}};
  for (std::size_t i = 0; i + 1 < key_hex.size(); i += 2) {
    psk.key.push_back(static_cast<unsigned char>(std::stoi(key_hex.substr(i, 2), nullptr, 16)));
  }
  // OpenSSL writes with write(): a host that has gone would raise SIGPIPE in the test. It is
  // held back on this thread and taken away, and the failed write says what happened.
  sigset_t pipe_set, before;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &before);
  const int fd = TcpConnect(port);
  SSL_CTX* ctx = fd >= 0 ? SSL_CTX_new(TLS_client_method()) : nullptr;
  SSL* ssl = nullptr;
  bool ok = ctx != nullptr && SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256") == 1;
  if (ok) {
    SSL_CTX_set_psk_client_callback(ctx, &GivePsk);
    ssl = SSL_new(ctx);
    ok = ssl != nullptr && SSL_set_fd(ssl, fd) == 1;
  }
  if (ok) {
    SSL_set_app_data(ssl, &psk);
    std::size_t sent = 0;
    ok = SSL_connect(ssl) == 1 && SSL_write_ex(ssl, bytes.data(), bytes.size(), &sent) == 1 &&
         sent == bytes.size();
  }
  if (ssl != nullptr) SSL_free(ssl);
  if (ctx != nullptr) SSL_CTX_free(ctx);
  if (fd >= 0) close(fd);
  const timespec no_wait{0, 0};
  while (sigtimedwait(&pipe_set, nullptr, &no_wait) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ok;
}

}  // namespace e2e
