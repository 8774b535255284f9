// Recording doubles of the suite services the module calls, for the module's tests: every
// call is kept with its arguments (and the bytes its far pointers lead to), and answers can
// be programmed.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rassrd/platform/types.h"

namespace doubles {

struct LogEntry {
  u32 kind, reason, code, extra, location;
  std::string data;
};

struct TraceCall {
  std::string data;
  std::string text;
  u32 location, mask;
};

struct Suite {
  std::mutex lock;
  std::vector<LogEntry> log;
  std::vector<TraceCall> traces;
  unsigned init_trace_calls = 0;
  u32* trace_mask = nullptr;  // the component's mask word (tiled)
  // m32allc: the alloc_fail_at-th call from the last Reset fails (0: none).
  unsigned alloc_calls = 0;
  unsigned alloc_fail_at = 0;
  std::map<void*, u16> blocks;
};

Suite& S();
// Forgets every call, frees nothing, and sets the trace mask to mask.
void Reset(u32 mask = 0);
// Copies of what was recorded, taken under the lock.
std::vector<LogEntry> Log();
std::vector<TraceCall> Traces();
std::size_t OutstandingBlocks();
std::string Bytes(const void* p, std::size_t n);

}  // namespace doubles
