#include "emu/os/faults.h"

#include <array>
#include <atomic>

#include "emu/os/name_table.h"

namespace {

struct FaultSlot {
  std::atomic<unsigned> calls{0};
  std::atomic<unsigned> nth{0};  // 0 = not armed
  std::atomic<ApiRet> code{0};
  std::atomic<bool> every_after{false};
};

constexpr auto kOps = static_cast<unsigned>(FaultOp::Count);
std::array<FaultSlot, kOps> g_slots;
std::atomic<bool> g_counting{false};

constexpr std::array<std::string_view, kOps> kNames = {
    "open",       "read",          "write",         "seek",       "close",     "copy",
    "delete",     "path_info",     "search_path",   "find_first", "find_next", "current_dir",
    "mutex_open", "mutex_request", "mutex_release", "sem_open",   "sem_clear", "shared_mem",
    "alloc_mem",  "program_run",   "load_module",   "query_proc", "date_time", "m32allc"};

}  // namespace

std::atomic<unsigned> g_faults_armed{0};

std::string_view FaultOpName(FaultOp op) { return kNames[static_cast<unsigned>(op)]; }

bool FaultOpFromName(std::string_view name, FaultOp* op) {
  return emu::ValueOfName(kNames, name, op);
}

void FaultArm(FaultOp op, unsigned nth, ApiRet code, bool every_after) {
  FaultSlot& s = g_slots[static_cast<unsigned>(op)];
  if (s.nth.load() == 0 && nth != 0) g_faults_armed.fetch_add(1);
  if (s.nth.load() != 0 && nth == 0) g_faults_armed.fetch_sub(1);
  s.calls.store(0);
  s.code.store(code);
  s.every_after.store(every_after);
  s.nth.store(nth);
}

void FaultClearAll() {
  for (auto& s : g_slots) {
    s.nth.store(0);
    s.calls.store(0);
    s.every_after.store(false);
  }
  g_counting.store(false);
  g_faults_armed.store(0);
}

void FaultCount(bool on) {
  if (on == g_counting.exchange(on)) return;
  if (on) {
    for (auto& s : g_slots) s.calls.store(0);
    g_faults_armed.fetch_add(1);
  } else {
    g_faults_armed.fetch_sub(1);
  }
}

ApiRet FaultCheckArmed(FaultOp op) {
  FaultSlot& s = g_slots[static_cast<unsigned>(op)];
  const unsigned nth = s.nth.load();
  if (nth == 0 && !g_counting.load()) return 0;
  const unsigned call = s.calls.fetch_add(1) + 1;
  if (nth == 0) return 0;
  if (call == nth || (call > nth && s.every_after.load())) return s.code.load();
  return 0;
}

unsigned FaultCalls(FaultOp op) { return g_slots[static_cast<unsigned>(op)].calls.load(); }
