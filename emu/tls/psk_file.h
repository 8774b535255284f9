// Key files of the TLS link between a station host and its remote requesters, read the same
// way by both sides.
//
// One key a line: IDENTITY [UID] HEX. The identity (1..128 visible ASCII characters, no spaces)
// is what a requester names in its handshake; the uid (the host's file alone has it) is the
// user the security module judges its requests as; HEX is the key, 16..64 bytes as hexadecimal
// digits. Empty lines and lines starting with # are skipped. A key file must belong to the user
// who reads it and be readable by nobody else. No message about it ever holds a key.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace emu::tls {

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
  std::vector<unsigned char> key;
};

// One line IDENTITY [UID] HEX; want_uid says whether the uid is there. False with the reason
// (no key bytes in it).
bool ParseKeyLine(const std::string& line, bool want_uid, PskEntry* entry, std::string* why);

// False with a message when the file at fd is not a regular file, is not owned by owner or
// grants any access to group or others; what names the file in the message.
bool KeyFilePrivate(int fd, const std::string& path, uid_t owner, std::string* err,
                    const std::string& what = "the key file");

// Opens path without following a link, checks it with KeyFilePrivate and reads it whole into
// text, which the caller wipes. False with a message naming the file (what, then its path).
bool ReadKeyFile(const std::string& path, uid_t owner, std::string* text, std::string* err,
                 const std::string& what = "the key file");

// Calls each with every line of text that holds a key (neither empty nor a comment) and its
// line number, until each returns false; each line's copy is wiped after the call.
void ForEachKeyLine(const std::string& text,
                    const std::function<bool(int, const std::string&)>& each);

// Overwrites s where the allocator cannot skip it.
void Wipe(std::string* s);

}  // namespace emu::tls
