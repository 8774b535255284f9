// The TLS side of the TCP listener: TLS 1.3 only, authenticated by pre-shared keys alone (no
// certificates), with the cipher suite TLS_AES_128_GCM_SHA256. A requester proves that it holds
// the key of the identity it names; that identity's uid is the requester for the security
// module.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emu/host/psk_keys.h"
#include "emu/tls/tls_failure.h"

namespace emu::host {

class TlsServer {
 public:
  TlsServer() = default;
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Reads the key file (see psk_keys.h) and makes the context. False with a message.
  bool Open(const std::string& key_file, uid_t owner, std::string* err);
  // Reads the key file again; handshakes from now on use its keys, and the keys replaced are
  // wiped (a requester admitted with one stays; a handshake past its key keeps what it
  // proved). False with a message, the keys in use kept. Safe while handshakes run.
  bool Reload(const std::string& key_file, uid_t owner, std::string* err);
  std::size_t Identities() const;
  // A server session on the non-blocking socket fd; nullptr when OpenSSL cannot make one.
  SSL* Accept(int fd) const;
  // The key entry the finished handshake of ssl proved (nullptr before).
  const PskEntry* Proved(SSL* ssl) const;

 private:
  static unsigned int FindKey(SSL* ssl, const char* identity, unsigned char* psk, unsigned int max);

  mutable std::mutex keys_mu_;
  std::unique_ptr<PskKeys> keys_ = std::make_unique<PskKeys>();
  // Key sets a reload replaced, their keys wiped: the entries stay, since a session that
  // proved one refers to it for its identity and uid.
  std::vector<std::unique_ptr<PskKeys>> retired_;
  SSL_CTX* ctx_ = nullptr;
};

// The reason OpenSSL gives for the last failure on this thread, for a log line (it never holds
// key material).
using tls::TlsFailure;

}  // namespace emu::host
