#include "tests/doubles/station_doubles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "emu/os/path_resolve.h"
#include "emu/os/tiled_area.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"
#include "rassrd/platform/suite.h"

namespace doubles {
namespace {

constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kMaxEntries = 0x10000 / kEntrySize;
constexpr u8 kUnset = 0xCC;

// The block the last list was laid out in.
u8* g_list = nullptr;

void FreeList() {
  if (g_list != nullptr) emu::PrivateFree(g_list);
  g_list = nullptr;
}

bool MutexOwnedElsewhere() {
  bool owned = false;
  std::thread probe([&owned] {
    HMtx h = 0;
    if (OsOpenMutexSem(kWorkstationMutexName, &h) != kNoError) return;
    const ApiRet rc = OsRequestMutexSem(h, 0);
    owned = rc == kErrorTimeout;
    if (rc == kNoError) OsReleaseMutexSem(h);
    OsCloseMutexSem(h);
  });
  probe.join();
  return owned;
}

u16 WriteWorkFile(const std::string& data) {
  emu::ResolvedPath path;
  if (emu::ResolvePath("PUXCDFXG.DAT", emu::kResolveLastMayBeMissing, &path) != kNoError) return 1;
  emu::UniqueFd fd = emu::OpenEntry(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd.valid() || write(fd.get(), data.data(), data.size()) != static_cast<ssize_t>(data.size()))
    return 1;
  return 0;
}

}  // namespace

StationSuite& StationState() {
  static StationSuite s;
  return s;
}

void ResetStation() {
  StationSuite& s = StationState();
  std::lock_guard<std::mutex> g(s.lock);
  FreeList();
  s.workstations.clear();
  s.list_reads = 0;
  s.check_mutex_owned = false;
  s.reads_without_mutex = 0;
  s.version = "TESTVER 01";
  s.ppat_rc = 0;
  s.obrin_rc = 0;
  s.ppat_data = "PPAT DATA\r\n";
  s.obrin_data = "OBRIN DATA\r\n";
  s.number_calls = false;
  s.ppat_calls = 0;
  s.obrin_calls = 0;
  s.on_write_ppat = nullptr;
  s.order.clear();
}

std::vector<std::string> StationOrder() {
  std::lock_guard<std::mutex> g(StationState().lock);
  return StationState().order;
}

}  // namespace doubles

using doubles::StationState;

extern "C" const void* WS_List_Man_Read() {
  auto& s = StationState();
  const bool check = [&s] {
    std::lock_guard<std::mutex> g(s.lock);
    return s.check_mutex_owned;
  }();
  const bool owned = !check || doubles::MutexOwnedElsewhere();
  std::lock_guard<std::mutex> g(s.lock);
  s.order.push_back("WS_List_Man_Read");
  ++s.list_reads;
  if (!owned) ++s.reads_without_mutex;
  doubles::FreeList();
  const std::size_t n = std::min(s.workstations.size(), doubles::kMaxEntries);
  if (n == 0) return nullptr;
  doubles::g_list = static_cast<u8*>(emu::PrivateAlloc(n * doubles::kEntrySize));
  for (std::size_t i = 0; i < n; ++i) {
    u8* e = doubles::g_list + i * doubles::kEntrySize;
    std::memset(e, doubles::kUnset, doubles::kEntrySize);
    const doubles::Workstation& w = s.workstations[i];
    e[14] = w.active ? 1 : 0;
    e[15] = 0;
    std::memcpy(e + 22, w.data_a.data(), std::min<std::size_t>(w.data_a.size(), 24));
    std::memcpy(e + 98, w.data_b.data(), std::min<std::size_t>(w.data_b.size(), 14));
    const auto next =
        i + 1 < n ? static_cast<u32>(reinterpret_cast<std::uintptr_t>(e + doubles::kEntrySize))
                  : 0U;
    std::memcpy(e + 112, &next, 4);
  }
  return doubles::g_list;
}

extern "C" u16 get_nir_version(char* area) {
  auto& s = StationState();
  std::lock_guard<std::mutex> g(s.lock);
  s.order.push_back("get_nir_version");
  std::memset(area, 0, 10);
  std::memcpy(area, s.version.data(), std::min<std::size_t>(s.version.size(), 10));
  return 0;
}

extern "C" u16 write_PPAT() {
  auto& s = StationState();
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(s.lock);
    hook = s.on_write_ppat;
  }
  if (hook) hook();
  std::lock_guard<std::mutex> g(s.lock);
  s.order.push_back("write_PPAT");
  const unsigned call = ++s.ppat_calls;
  if (s.ppat_rc != 0) return s.ppat_rc;
  return doubles::WriteWorkFile(s.number_calls ? s.ppat_data + " " + std::to_string(call)
                                               : s.ppat_data);
}

extern "C" u16 write_obrin() {
  auto& s = StationState();
  std::lock_guard<std::mutex> g(s.lock);
  s.order.push_back("write_obrin");
  const unsigned call = ++s.obrin_calls;
  if (s.obrin_rc != 0) return s.obrin_rc;
  return doubles::WriteWorkFile(s.number_calls ? s.obrin_data + " " + std::to_string(call)
                                               : s.obrin_data);
}
