#include "tests/doubles/srd_doubles.h"

#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace doubles {

Srd& SrdState() {
  static Srd s;
  return s;
}

void ResetSrd() {
  Srd& s = SrdState();
  std::lock_guard<std::mutex> g(s.lock);
  s.calls.clear();
  s.order.clear();
  s.user_rc = 0;
  s.user_handle = 0x77;
  s.register_rc = 0;
  s.send_rc = 0;
  s.units_rc = 0;
  s.unit_ids.clear();
  s.security_enabled = 0;
  s.verdict = 0;
  s.validate_calls = 0;
  s.validate_length = 0;
  s.validate_mode = 0;
  s.validate_buffer.clear();
  s.fullpath = "C:\\NIR\\";
  s.fullpath_name.clear();
  s.class_dirs.clear();
  s.fullpath_calls.clear();
  s.on_send = nullptr;
}

std::vector<SrdCall> SrdCalls() {
  std::lock_guard<std::mutex> g(SrdState().lock);
  return SrdState().calls;
}

std::vector<std::string> SrdOrder() {
  std::lock_guard<std::mutex> g(SrdState().lock);
  return SrdState().order;
}

}  // namespace doubles

namespace {}  // namespace

extern "C" u16 SRDUSER_INIT(FarPtr block) {
  auto& s = doubles::SrdState();
  std::lock_guard<std::mutex> g(s.lock);
  s.order.push_back("SRDUSER_INIT");
  auto* b = static_cast<u8*>(FarToFlat(block));
  PutU16(b + 2, s.user_rc);
  std::memcpy(b + 12, &s.user_handle, 4);
  return s.user_rc;
}

extern "C" u16 SRD(FarPtr block) {
  auto& s = doubles::SrdState();
  auto* b = static_cast<u8*>(FarToFlat(block));
  const u16 kind = GetU16(b);
  std::function<void(FarPtr)> on_send;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.order.push_back("SRD");
    // The block as far as its kind defines it: a send 26 bytes, a registration 106, else 16.
    const std::size_t size = kind == 9 ? 26 : kind == 1 ? 106 : 16;
    doubles::SrdCall c{kind, std::string(reinterpret_cast<char*>(b), size), {}, block};
    u16 rc = 0;
    if (kind == 9) {
      const auto* data = static_cast<const char*>(FarToFlat(GetU32(b + 18)));
      c.data.assign(data, GetU16(b + 16));
      rc = s.send_rc;
      on_send = s.on_send;
    } else if (kind == 1) {
      rc = s.register_rc;
    } else if (kind == 11) {
      rc = s.units_rc;
      auto* records = static_cast<u8*>(FarToFlat(GetU32(b + 10)));
      u16 n = 0;
      for (const std::string& id : s.unit_ids) {
        std::memset(records + 18 * n, 0xEE, 6);
        std::memcpy(records + 18 * n + 6, id.data(), 12);
        ++n;
      }
      PutU16(b + 8, n);
    }
    PutU16(b + 2, rc);
    s.calls.push_back(std::move(c));
  }
  if (on_send) on_send(block);
  return 0;
}

extern "C" u32 IsSecEnabled() {
  auto& s = doubles::SrdState();
  std::lock_guard<std::mutex> g(s.lock);
  s.order.push_back("IsSecEnabled");
  return s.security_enabled;
}

extern "C" u16 ValidateRequest(u16 length, FarPtr buffer, u16 mode) {
  auto& s = doubles::SrdState();
  std::lock_guard<std::mutex> g(s.lock);
  s.order.push_back("ValidateRequest");
  ++s.validate_calls;
  s.validate_length = length;
  s.validate_buffer.assign(static_cast<const char*>(FarToFlat(buffer)), length);
  s.validate_mode = mode;
  return s.verdict;
}

extern "C" u16 get_fullpath(u16 fileClass, char* out, const char* name) {
  auto& s = doubles::SrdState();
  std::lock_guard<std::mutex> g(s.lock);
  s.order.push_back("get_fullpath");
  s.fullpath_name = name;
  s.fullpath_calls.emplace_back(fileClass, name);
  const auto dir = s.class_dirs.find(fileClass);
  std::strcpy(out, dir == s.class_dirs.end() ? s.fullpath.c_str() : (dir->second + name).c_str());
  return 0;
}
