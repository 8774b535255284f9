// The station's pre-shared keys for TCP requesters, read from the key file [transport] names.
//
// One key a line: IDENTITY UID HEX. The identity (1..128 visible ASCII characters, no spaces)
// is what a requester names in its handshake; the uid is the user the security module judges
// its requests as; HEX is the key, 16..64 bytes as hexadecimal digits. Empty lines and lines
// starting with # are skipped. The file must belong to the station's user and be readable by
// nobody else. No message about it ever holds a key.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "rassrd/platform/types.h"

namespace emu::host {

constexpr std::size_t kMinKeyBytes = 16;
constexpr std::size_t kMaxKeyBytes = 64;
constexpr std::size_t kMaxIdentity = 128;

struct PskEntry {
  PskEntry() = default;
  ~PskEntry();  // wipes the key
  PskEntry(PskEntry&&) = default;
  PskEntry& operator=(PskEntry&&) = default;
  PskEntry(const PskEntry&) = delete;
  PskEntry& operator=(const PskEntry&) = delete;

  std::string identity;
  uid_t uid = 0;
  std::vector<u8> key;
};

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

// The line parser both sides share: IDENTITY [UID] HEX; want_uid says whether the uid is
// there. False with the reason (no key bytes in it).
bool ParseKeyLine(const std::string& line, bool want_uid, PskEntry* entry, std::string* why);

// False with a message when the file at fd is not owned by owner or grants any access to
// group or others; what names the file in it.
bool KeyFilePrivate(int fd, const std::string& path, uid_t owner, std::string* err,
                    const std::string& what = "the key file");

}  // namespace emu::host
