// The station's pre-shared keys for TCP requesters, read from the key file [transport] names:
// its lines are IDENTITY UID HEX (emu/tls/psk_file.h), its identities distinct.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "emu/tls/psk_file.h"

namespace emu::host {

using tls::PskEntry;

class PskKeys {
 public:
  PskKeys() = default;
  PskKeys(const PskKeys&) = delete;
  PskKeys& operator=(const PskKeys&) = delete;

  std::vector<PskEntry> entries;
  const PskEntry* Find(const std::string& identity) const;
};

// Checks that path belongs to owner and is private to it, then reads it. False with a
// message naming the file and the line (never its text).
bool LoadPskKeys(const std::string& path, uid_t owner, PskKeys* keys, std::string* err);

}  // namespace emu::host
