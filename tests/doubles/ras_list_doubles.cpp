#include "tests/doubles/ras_list_doubles.h"

#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace doubles {

RasList& RasState() {
  static RasList s;
  return s;
}

void ResetRasList() {
  RasList& s = RasState();
  std::lock_guard<std::mutex> g(s.lock);
  s.calls.clear();
  s.rcs.clear();
  s.rc = 0;
  s.detail = 0;
  s.results.clear();
  s.result.clear();
  s.result_at = 0;
  s.result_far.reset();
  s.on_call = nullptr;
}

std::vector<RasCall> RasCalls() {
  std::lock_guard<std::mutex> g(RasState().lock);
  return RasState().calls;
}

}  // namespace doubles

namespace {

constexpr u32 kBufferSize = 61440;

std::size_t BlockSize(u16 code) {
  switch (code) {
    case 0x4A:
      return 72;
    case 0x48:
      return 38;
    case 0x4C:
      return 16;
    case 0x49:
      return 32;
    default:
      return 8;
  }
}

std::string PathAt(FarPtr far) {
  const auto* p = static_cast<const char*>(FarToFlat(far));
  return p == nullptr ? std::string() : std::string(p);
}

void Record(doubles::RasCall& c, u8* b) {
  if (c.code == 0x4A) {
    const auto* buffer = static_cast<const u8*>(FarToFlat(GetU32(b + 12)));
    c.buffer = GetU32(b + 12);
    c.buffer_zero = buffer != nullptr;
    for (u32 i = 0; buffer != nullptr && i < kBufferSize; ++i)
      c.buffer_zero = c.buffer_zero && buffer[i] == 0;
  } else if (c.code == 0x48) {
    const auto* slots = static_cast<const u8*>(FarToFlat(GetU32(b + 12)));
    for (u32 i = 0; slots != nullptr && i < 100; ++i) c.slots.push_back(GetU32(slots + 4 * i));
  } else if (c.code == 0x4C) {
    c.path = PathAt(GetU32(b + 8));
  } else if (c.code == 0x49) {
    c.path = PathAt(GetU32(b + 16));
    const auto* value = static_cast<const char*>(FarToFlat(GetU32(b + 12)));
    if (value != nullptr) c.value.assign(value, 4);
  }
}

void AnswerQuery(const doubles::RasList& s, u8* b) {
  auto* buffer = static_cast<u8*>(FarToFlat(GetU32(b + 12)));
  if (buffer != nullptr && !s.result.empty())
    std::memcpy(buffer + s.result_at, s.result.data(), s.result.size());
  const FarPtr result = s.result_far.value_or(FlatToFar(buffer) + s.result_at);
  if (b[40] == 1) PutU32(b + 44, result);
  if (b[42] == 1) PutU32(b + 52, result);
}

}  // namespace

extern "C" u16 PUXRASTI(FarPtr block) {
  auto& s = doubles::RasState();
  auto* b = static_cast<u8*>(FarToFlat(block));
  std::function<void(u8*)> on_call;
  u16 rc;
  {
    std::lock_guard<std::mutex> g(s.lock);
    const u16 code = GetU16(b);
    doubles::RasCall c;
    c.code = code;
    c.address = block;
    c.block.assign(reinterpret_cast<char*>(b), BlockSize(code));
    Record(c, b);
    const std::size_t k = s.calls.size();
    rc = k < s.rcs.size() ? s.rcs[k] : s.rc;
    if (rc != 0) {
      PutU32(b + 4, s.detail);
    } else if (code == 0x4A) {
      AnswerQuery(s, b);
    } else if (code == 0x48 && k < s.results.size()) {
      PutU16(b + 20, s.results[k]);
    }
    s.calls.push_back(std::move(c));
    on_call = s.on_call;
  }
  if (on_call) on_call(b);
  return rc;
}
