#include "emu/fleet/sha256_digest.h"

#include <openssl/evp.h>

namespace emu::fleet {

Sha256Digest::Sha256Digest() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
}

Sha256Digest::~Sha256Digest() { EVP_MD_CTX_free(ctx_); }

void Sha256Digest::Add(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }

std::string Sha256Digest::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx_, digest, &size);
  EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

}  // namespace emu::fleet
