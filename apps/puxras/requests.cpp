#include "apps/puxras/requests.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/message_layout.h"

#include <atomic>

namespace puxras {
namespace {
std::atomic<std::uint16_t> g_correlation{1};
}  // namespace

void PutLe(std::string& s, std::size_t offset, std::uint32_t value, int bytes) {
  if (s.size() < offset + static_cast<std::size_t>(bytes))
    s.resize(offset + static_cast<std::size_t>(bytes), '\0');
  if (bytes == 2) {
    PutU16At(&s, offset, static_cast<std::uint16_t>(value));
  } else {
    PutU32At(&s, offset, value);
  }
}

std::string RequestMessage(std::uint8_t type, std::uint16_t function, const std::string& body) {
  std::string m(10, '\0');
  m[0] = static_cast<char>(type);
  m[1] = 1;
  PutLe(m, 2, g_correlation.fetch_add(1), 2);
  PutLe(m, 6, function, 2);
  m += body;
  PutLe(m, 8, static_cast<std::uint32_t>(m.size()), 2);
  return m;
}

std::uint16_t ResponseStatus(const std::string& r) {
  if (r.size() < kHdrStatus + 2) return 0xFFFF;
  return U16At(r, kHdrStatus);
}

std::string FixedField(const std::string& text, std::size_t size) {
  std::string f = text.substr(0, size);
  f.resize(size, '\0');
  return f;
}

}  // namespace puxras
