#include "emu/host/psk_keys.h"

namespace emu::host {

const PskEntry* PskKeys::Find(const std::string& identity) const {
  for (const PskEntry& e : entries) {
    if (e.identity == identity) return &e;
  }
  return nullptr;
}

bool LoadPskKeys(const std::string& path, uid_t owner, PskKeys* keys, std::string* err) {
  std::string text;
  bool ok = tls::ReadKeyFile(path, owner, &text, err);
  if (ok) {
    tls::ForEachKeyLine(text, [&](int number, const std::string& line) {
      PskEntry entry;
      std::string why;
      if (!tls::ParseKeyLine(line, true, &entry, &why)) {
        *err = "the key file " + path + ", line " + std::to_string(number) + ": " + why;
        ok = false;
      } else if (keys->Find(entry.identity) != nullptr) {
        *err = "the key file " + path + ", line " + std::to_string(number) + ": the identity " +
               entry.identity + " is there twice";
        ok = false;
      } else {
        keys->entries.push_back(std::move(entry));
      }
      return ok;
    });
  }
  tls::Wipe(&text);
  if (ok && keys->entries.empty()) {
    *err = "the key file " + path + " holds no key";
    ok = false;
  }
  return ok;
}

}  // namespace emu::host
