// Far entry addresses are slots of a station-wide table naming a module and an entry. A
// process resolves a slot in its own address space, loading the module if it must, so the
// same far address reaches the same routine in every process.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "emu/os/modules.h"
#include "emu/os/shared_objects.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_entries.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_modules.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"

namespace {

constexpr std::size_t kHeader = 64;
constexpr std::size_t kModuleField = 16;
constexpr std::size_t kEntryField = 48;
constexpr std::size_t kSlot = kModuleField + kEntryField;
constexpr std::size_t kSlots = (kEntryTableSize - kHeader) / kSlot;

struct Slot {
  char module[kModuleField];
  char entry[kEntryField];
};

std::mutex g_lock;
std::map<std::pair<std::string, std::string>, EntryRoutine> g_routines;
std::map<const Slot*, EntryRoutine> g_resolved;
// Changed under g_lock whenever a routine of g_routines or g_resolved changes.
std::atomic<std::uint64_t> g_changes{0};

// The module makes its send-completion entry for every response it sends and the host
// resolves it for every completion, so each thread remembers the last entry it made and the
// last it resolved: good while the station stays open (its table stays where it is) and no
// routine has changed since.
struct MadeEntry {
  char module[kModuleField] = {};
  char entry[kEntryField] = {};
  EntryRoutine routine = nullptr;
  FarPtr far = 0;
  std::uint64_t station = 0;
  std::uint64_t changes = 0;
};
struct ResolvedEntry {
  FarPtr far = 0;
  EntryRoutine routine = nullptr;
  std::uint64_t station = 0;
  std::uint64_t changes = 0;
};
thread_local MadeEntry t_made;
thread_local ResolvedEntry t_resolved;

bool StillGood(std::uint64_t station, std::uint64_t changes) {
  return station == emu::SharedGeneration() && changes == g_changes.load(std::memory_order_acquire);
}

// Sets what resolves the slot s, counting a change. Under g_lock.
void SetRoutine(const Slot* s, const std::pair<std::string, std::string>& key,
                EntryRoutine routine) {
  EntryRoutine& named = g_routines[key];
  EntryRoutine& resolved = g_resolved[s];
  if (named != routine || resolved != routine) {
    g_changes.fetch_add(1, std::memory_order_release);
  }
  named = routine;
  resolved = routine;
}

[[noreturn]] void Fatal(const std::string& what) {
  std::fprintf(stderr, "puxos: %s\n", what.c_str());
  std::abort();
}

unsigned char* Table() {
  void* p = nullptr;
  if (emu::SharedFind(kEntryTableName, emu::ObjectKind::Memory, &p) != kNoError)
    Fatal("the station has no entry table (is a station open?)");
  return static_cast<unsigned char*>(p);
}

u32 LoadCount(unsigned char* table) {
  return std::atomic_ref<u32>(*reinterpret_cast<u32*>(table)).load(std::memory_order_acquire);
}

Slot* SlotAt(unsigned char* table, u32 i) {
  return reinterpret_cast<Slot*>(table + kHeader + i * kSlot);
}

const Slot* Lookup(unsigned char* table, const std::string& module, const std::string& entry) {
  const u32 n = LoadCount(table);
  for (u32 i = 0; i < n; ++i) {
    const Slot* s = SlotAt(table, i);
    if (module == std::string(s->module, strnlen(s->module, kModuleField)) &&
        entry == std::string(s->entry, strnlen(s->entry, kEntryField)))
      return s;
  }
  return nullptr;
}

// Finds the slot of module and entry, adding it under the station-wide table lock.
const Slot* FindOrAdd(const std::string& module, const std::string& entry) {
  unsigned char* table = Table();
  if (const Slot* s = Lookup(table, module, entry)) return s;
  HMtx h;
  if (OsOpenMutexSem(kEntryTableLockName, &h) != kNoError) Fatal("no entry table lock");
  OsRequestMutexSem(h, kWaitForever);
  const Slot* s = Lookup(table, module, entry);
  if (s == nullptr) {
    const u32 n = LoadCount(table);
    if (n == kSlots) Fatal("the entry table is full");
    Slot* fresh = SlotAt(table, n);
    std::memset(fresh, 0, sizeof *fresh);
    std::memcpy(fresh->module, module.data(), module.size());
    std::memcpy(fresh->entry, entry.data(), entry.size());
    std::atomic_ref<u32>(*reinterpret_cast<u32*>(table)).store(n + 1, std::memory_order_release);
    s = fresh;
  }
  OsReleaseMutexSem(h);
  OsCloseMutexSem(h);
  return s;
}

}  // namespace

FarPtr OsMakeEntry(const char* module, const char* entry, EntryRoutine routine) {
  if (t_made.far != 0 && t_made.routine == routine && StillGood(t_made.station, t_made.changes) &&
      std::strcmp(t_made.module, module) == 0 && std::strcmp(t_made.entry, entry) == 0) {
    return t_made.far;
  }
  const std::uint64_t station = emu::SharedGeneration();
  const std::string m(module), e(entry);
  if (m.empty() || m.size() >= kModuleField || e.empty() || e.size() >= kEntryField)
    Fatal("entry name out of range: " + m + "." + e);
  const Slot* s = FindOrAdd(m, e);
  std::lock_guard<std::mutex> g(g_lock);
  SetRoutine(s, {m, e}, routine);
  std::memcpy(t_made.module, m.c_str(), m.size() + 1);
  std::memcpy(t_made.entry, e.c_str(), e.size() + 1);
  t_made.routine = routine;
  t_made.far = FlatToFar(s);
  t_made.station = station;
  t_made.changes = g_changes.load(std::memory_order_relaxed);
  return t_made.far;
}

EntryRoutine OsEntryRoutine(FarPtr entry) {
  if (entry != 0 && t_resolved.far == entry && StillGood(t_resolved.station, t_resolved.changes)) {
    return t_resolved.routine;
  }
  const std::uint64_t station = emu::SharedGeneration();
  auto* p = static_cast<unsigned char*>(FarToFlat(entry));
  unsigned char* table = Table();
  const std::size_t off = static_cast<std::size_t>(p - table);
  if (p < table + kHeader || off >= kHeader + LoadCount(table) * kSlot || (off - kHeader) % kSlot)
    Fatal("far address " + std::to_string(entry) + " is no entry");
  const auto* s = reinterpret_cast<const Slot*>(p);
  const std::string module(s->module, strnlen(s->module, kModuleField));
  const std::string name(s->entry, strnlen(s->entry, kEntryField));
  {
    std::lock_guard<std::mutex> g(g_lock);
    EntryRoutine found = nullptr;
    if (auto it = g_resolved.find(s); it != g_resolved.end()) {
      found = it->second;
    } else if (auto named = g_routines.find({module, name}); named != g_routines.end()) {
      found = named->second;
      g_resolved[s] = found;
    }
    if (found != nullptr) {
      t_resolved = {entry, found, station, g_changes.load(std::memory_order_relaxed)};
      return found;
    }
  }
  HModule h;
  char failed[32];
  FarPtr again;
  if (OsLoadModule(failed, sizeof failed, module.c_str(), &h) != kNoError ||
      OsQueryProcAddr(h, 0, name.c_str(), &again) != kNoError)
    Fatal("cannot resolve the entry " + module + "." + name + " in this process");
  std::lock_guard<std::mutex> g(g_lock);
  return g_resolved.at(s);
}
