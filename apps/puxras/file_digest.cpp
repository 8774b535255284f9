/*
 * Computes the SHA-256 of a file on this machine by streaming it through OpenSSL in blocks of 64
 * KiB, so memory use does not grow with the file. The caller's hex is assigned only after the last
 * step has succeeded.
 */
#include "apps/puxras/file_digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "apps/common/json_style.h"

namespace puxras {

bool FileSha256(const std::string& path, std::string* hex, std::string* err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *err = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
  if (ctx == nullptr || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    *err = "no SHA-256 digest available";
    return false;
  }
  std::vector<char> block(1 << 16);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and sets failbit, yet its bytes count: 70,000 bytes
    // arrive as 65,536 and then 4,464.
    if (in.gcount() > 0 &&
        EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(in.gcount())) != 1) {
      *err = "the SHA-256 digest of " + path + " failed";
      return false;
    }
  }
  // End of file ends the loop too; only badbit marks a failed read.
  if (in.bad()) {
    *err = "reading " + path + " failed";
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
    *err = "the SHA-256 digest of " + path + " failed";
    return false;
  }
  *hex = apps::Hex(std::string(digest, digest + size));
  return true;
}

}  // namespace puxras
