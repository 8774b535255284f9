#include "tests/doubles/suite_doubles.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "emu/os/tiled_area.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace doubles {

Suite& S() {
  static Suite s;
  return s;
}

void Reset(u32 mask) {
  Suite& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.log.clear();
  s.traces.clear();
  s.init_trace_calls = 0;
  if (s.trace_mask == nullptr) s.trace_mask = static_cast<u32*>(TiledStatic(4));
  *s.trace_mask = mask;
  s.alloc_calls = 0;
  s.alloc_fail_at = 0;
}

std::vector<LogEntry> Log() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().log;
}

std::vector<TraceCall> Traces() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().traces;
}

std::size_t OutstandingBlocks() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().blocks.size();
}

std::string Bytes(const void* p, std::size_t n) {
  return p == nullptr ? std::string() : std::string(static_cast<const char*>(p), n);
}

}  // namespace doubles

using doubles::S;

extern "C" u16 KYV_LOGERR(u32 kind, u32 reason, u32 code, u32 extra, u16 dataLength, FarPtr data,
                          u32 location) {
  std::lock_guard<std::mutex> g(S().lock);
  S().log.push_back(
      {kind, reason, code, extra, location, doubles::Bytes(FarToFlat(data), dataLength)});
  return 0;
}

extern "C" u16 KYV_INIT_TRACE(FarPtr /*component*/, FarPtr maskRef, u16 /*id*/) {
  std::lock_guard<std::mutex> g(S().lock);
  ++S().init_trace_calls;
  if (S().trace_mask == nullptr) S().trace_mask = static_cast<u32*>(TiledStatic(4));
  // The module reads its reference while other requests register the component again.
  std::atomic_ref<FarPtr>(*static_cast<FarPtr*>(FarToFlat(maskRef)))
      .store(FlatToFar(S().trace_mask));
  return 0;
}

extern "C" u16 KYV_TRACE(FarPtr data, u16 dataLength, FarPtr text, u32 location, u32 mask) {
  std::lock_guard<std::mutex> g(S().lock);
  S().traces.push_back({doubles::Bytes(FarToFlat(data), dataLength),
                        static_cast<const char*>(FarToFlat(text)), location, mask});
  return 0;
}

extern "C" void* m32allc(u16 size, u32 /*location*/) {
  std::lock_guard<std::mutex> g(S().lock);
  if (++S().alloc_calls == S().alloc_fail_at) return nullptr;
  void* p = emu::PrivateAlloc(size);
  if (p != nullptr) S().blocks[p] = size;
  return p;
}

extern "C" void m32free(void* block, u32 /*location*/) {
  std::lock_guard<std::mutex> g(S().lock);
  if (S().blocks.erase(block) == 0) std::abort();
  emu::PrivateFree(block);
}
