#include "emu/tls/psk_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "emu/os/fd_io.h"
#include "emu/os/unique_fd.h"

namespace emu::tls {
namespace {

constexpr std::size_t kMaxKeyFile = 1 << 20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(const std::string& hex, std::vector<unsigned char>* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

bool IdentityUsable(const std::string& id) {
  if (id.empty() || id.size() > kMaxIdentity) return false;
  for (char c : id) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace

void Wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(s->data(), s->size());
}

PskEntry::~PskEntry() {
  if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
}

bool ParseKeyLine(const std::string& line, bool want_uid, PskEntry* entry, std::string* why) {
  std::istringstream in(line);
  std::string id, uid, hex, extra;
  in >> id;
  if (want_uid) in >> uid;
  in >> hex >> extra;
  bool ok = false;
  if (!IdentityUsable(id)) {
    *why = "the identity must be 1.." + std::to_string(kMaxIdentity) + " visible characters";
  } else if (want_uid && (uid.empty() || uid.find_first_not_of("0123456789") != std::string::npos ||
                          uid.size() > 9)) {
    *why = "the user id must be a number";
  } else if (hex.empty() || !extra.empty()) {
    *why = want_uid ? "expected IDENTITY UID HEXKEY" : "expected IDENTITY HEXKEY";
  } else if (!ParseHex(hex, &entry->key) || entry->key.size() < kMinKeyBytes ||
             entry->key.size() > kMaxKeyBytes) {
    *why = "the key must be " + std::to_string(kMinKeyBytes) + ".." + std::to_string(kMaxKeyBytes) +
           " bytes written as hexadecimal digits";
  } else {
    entry->identity = id;
    entry->uid = want_uid ? static_cast<uid_t>(std::stoul(uid)) : 0;
    ok = true;
  }
  Wipe(&hex);
  Wipe(&extra);
  if (!ok && !entry->key.empty()) {
    OPENSSL_cleanse(entry->key.data(), entry->key.size());
    entry->key.clear();
  }
  return ok;
}

bool KeyFilePrivate(int fd, const std::string& path, uid_t owner, std::string* err,
                    const std::string& what) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *err = "cannot look at " + what + " " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = what + " " + path + " is not a regular file";
    return false;
  }
  if (st.st_uid != owner) {
    *err = what + " " + path + " belongs to uid " + std::to_string(st.st_uid) +
           ", not to this user (uid " + std::to_string(owner) + ")";
    return false;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *err = what + " " + path + " has mode " + mode +
           ": group and others may have no access to it (chmod 600 it)";
    return false;
  }
  return true;
}

bool ReadKeyFile(const std::string& path, uid_t owner, std::string* text, std::string* err,
                 const std::string& what) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    *err = "cannot open " + what + " " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!KeyFilePrivate(fd.get(), path, owner, err, what)) return false;
  if (!ReadAll(fd.get(), text, kMaxKeyFile)) {
    *err = "cannot read " + what + " " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void ForEachKeyLine(const std::string& text,
                    const std::function<bool(int, const std::string&)>& each) {
  std::size_t at = 0;
  bool more = true;
  for (int number = 1; more && at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line[first] != '#') more = each(number, line);
    Wipe(&line);
  }
}

}  // namespace emu::tls
