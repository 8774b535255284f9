// The secrets init-bus makes: random passwords, kept by their owners in files only they may
// read, and given to the servers only as bcrypt hashes.
#pragma once

#include <string>

namespace puxfleet {

// 32 random bytes as 64 hexadecimal digits. False with a message when the system has no
// randomness to give.
bool RandomSecret(std::string* secret, std::string* err);
// The bcrypt hash of secret, as the servers' configuration takes it ($2b$...).
bool BcryptHash(const std::string& secret, std::string* hash, std::string* err);
// Writes text to path, mode 0600 (0644 when shared is set), replacing what was there.
bool WriteFileMode(const std::string& path, const std::string& text, bool shared, std::string* err);

}  // namespace puxfleet
