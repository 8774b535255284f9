// A TCP requester with a pre-shared key, for the host's tests: TLS 1.3 with the station's
// cipher suite, then srd.sock's frames inside the session.
#pragma once

#include <openssl/types.h>

#include <string>

#include "tests/support/srd_requester.h"

namespace test {

class TlsRequester {
 public:
  // Connects to 127.0.0.1:port and makes the handshake, waiting at most a few seconds. key is
  // the key's bytes.
  TlsRequester(int port, const std::string& identity, const std::string& key);
  ~TlsRequester();
  TlsRequester(const TlsRequester&) = delete;
  TlsRequester& operator=(const TlsRequester&) = delete;

  // The handshake has finished (the host may still refuse the requester then: it closes).
  bool ready() const { return ready_; }
  bool Send(const std::string& bytes);
  // The next frame's buffer, waiting at most timeout_ms.
  Requester::Got Next(std::string* buffer, int timeout_ms);

 private:
  static unsigned int GiveKey(SSL* ssl, const char* hint, char* identity, unsigned int max_identity,
                              unsigned char* psk, unsigned int max_psk);

  std::string identity_;
  std::string key_;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool ready_ = false;
  std::string pending_;
};

}  // namespace test
