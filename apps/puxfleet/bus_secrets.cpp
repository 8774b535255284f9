#include "apps/puxfleet/bus_secrets.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/rand.h>

namespace puxfleet {
namespace {

// bcrypt's work factor. Every secret hashed here is RandomSecret's 256 random bits, which no
// search finds whatever each guess costs: a high factor guards guessable passwords only. It
// costs each connection's check instead (2^11 rounds: a tenth of a second of a server's CPU,
// so 250 stations joining again after a lost server took the others 25 s), so the factor is
// low.
constexpr unsigned long kBcryptCost = 6;

}  // namespace

bool RandomSecret(std::string* secret, std::string* err) {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    *err = "no random bytes for a secret";
    return false;
  }
  secret->clear();
  for (const unsigned char b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    *secret += hex;
  }
  return true;
}

bool BcryptHash(const std::string& secret, std::string* hash, std::string* err) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", kBcryptCost, nullptr, 0, salt, sizeof salt) == nullptr) {
    *err = std::string("cannot make a bcrypt salt: ") + std::strerror(errno);
    return false;
  }
  crypt_data data{};
  const char* out = crypt_r(secret.c_str(), salt, &data);
  if (out == nullptr || out[0] == '*') {
    *err = "cannot make a bcrypt hash";
    return false;
  }
  *hash = out;
  return true;
}

bool WriteFileMode(const std::string& path, const std::string& text, bool shared,
                   std::string* err) {
  const std::string temp = path + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                      shared ? 0644 : 0600);
  bool ok = fd >= 0;
  ok = ok && fchmod(fd, shared ? 0644 : 0600) == 0;
  ok = ok && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = (fd >= 0 && close(fd) == 0) && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    *err = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temp.c_str());
  }
  return ok;
}

}  // namespace puxfleet
