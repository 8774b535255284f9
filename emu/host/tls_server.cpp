#include "emu/host/tls_server.h"

#include <openssl/crypto.h>

#include <cstring>

namespace emu::host {

using tls::kCipherSuite;

TlsServer::~TlsServer() {
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

bool TlsServer::Open(const std::string& key_file, uid_t owner, std::string* err) {
  if (!LoadPskKeys(key_file, owner, keys_.get(), err)) return false;
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr || SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(ctx_, kCipherSuite) != 1) {
    *err = "cannot set up TLS: " + TlsFailure();
    return false;
  }
  // Keys only: no tickets to resume with, no early data, and an end without close_notify is
  // an end of input like any other.
  SSL_CTX_set_num_tickets(ctx_, 0);
  SSL_CTX_set_options(ctx_, SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_app_data(ctx_, this);
  SSL_CTX_set_psk_server_callback(ctx_, &TlsServer::FindKey);
  return true;
}

bool TlsServer::Reload(const std::string& key_file, uid_t owner, std::string* err) {
  auto fresh = std::make_unique<PskKeys>();
  if (!LoadPskKeys(key_file, owner, fresh.get(), err)) return false;
  const std::lock_guard<std::mutex> lock(keys_mu_);
  for (PskEntry& e : keys_->entries) {
    if (!e.key.empty()) OPENSSL_cleanse(e.key.data(), e.key.size());
    e.key.clear();
  }
  retired_.push_back(std::move(keys_));
  keys_ = std::move(fresh);
  return true;
}

std::size_t TlsServer::Identities() const {
  const std::lock_guard<std::mutex> lock(keys_mu_);
  return keys_->entries.size();
}

unsigned int TlsServer::FindKey(SSL* ssl, const char* identity, unsigned char* psk,
                                unsigned int max) {
  const auto* self = static_cast<const TlsServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  const std::lock_guard<std::mutex> lock(self->keys_mu_);
  const PskEntry* e = identity != nullptr ? self->keys_->Find(identity) : nullptr;
  if (e == nullptr || e->key.size() > max) return 0;
  // Remembered here: a TLS 1.3 session does not keep the identity for later asking.
  SSL_set_app_data(ssl, const_cast<PskEntry*>(e));
  std::memcpy(psk, e->key.data(), e->key.size());
  return static_cast<unsigned int>(e->key.size());
}

SSL* TlsServer::Accept(int fd) const {
  SSL* ssl = SSL_new(ctx_);
  if (ssl == nullptr) return nullptr;
  if (SSL_set_fd(ssl, fd) != 1) {
    SSL_free(ssl);
    return nullptr;
  }
  SSL_set_accept_state(ssl);
  return ssl;
}

const PskEntry* TlsServer::Proved(SSL* ssl) const {
  return static_cast<const PskEntry*>(SSL_get_app_data(ssl));
}

}  // namespace emu::host
