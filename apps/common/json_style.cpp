#include "apps/common/json_style.h"

#include "apps/common/settings_record.h"

namespace apps {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h.push_back(kDigits[c >> 4]);
    h.push_back(kDigits[c & 15]);
  }
  return h;
}

void PutBytes(nlohmann::json& j, const std::string& key, const std::string& bytes) {
  j[key] = Printable(bytes);
  j[key + "_hex"] = Hex(bytes);
}

}  // namespace apps
