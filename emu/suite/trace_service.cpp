#include "emu/suite/trace_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "emu/os/shared_objects.h"
#include "emu/os/file_modes.h"
#include "emu/station/station.h"
#include "emu/station/station_modes.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/suite.h"

namespace emu {
namespace {

constexpr const char* kMaskObject = "\\SHAREMEM\\PUXTRACE.MSK";

u32* Masks() {
  if (!StationIsOpen()) return nullptr;
  void* p = nullptr;
  if (SharedFind(kMaskObject, ObjectKind::Memory, &p) == kNoError) return static_cast<u32*>(p);
  const ApiRet rc = SharedCreate(kMaskObject, ObjectKind::Memory, kTraceComponents * 4, &p);
  if (rc == kErrorAlreadyExists) SharedFind(kMaskObject, ObjectKind::Memory, &p);
  return static_cast<u32*>(p);
}

}  // namespace

u32* TraceMaskWord(u16 id) {
  u32* masks = Masks();
  return masks == nullptr || id >= kTraceComponents ? nullptr : masks + id;
}

bool TraceChangeMask(u16 id, u32 set, u32 clear, u32* now) {
  u32* word = TraceMaskWord(id);
  if (word == nullptr) return false;
  std::atomic_ref<u32> mask(*word);
  u32 before = mask.load();
  while (!mask.compare_exchange_weak(before, (before | set) & ~clear)) {
  }
  *now = (before | set) & ~clear;
  return true;
}

std::string TraceLogPath(const std::string& station_dir) { return station_dir + "/log/trace.log"; }

}  // namespace emu

// Components are known by id; the name is not kept.
extern "C" u16 KYV_INIT_TRACE(FarPtr /*component*/, FarPtr maskRef, u16 id) {
  u32* word = emu::TraceMaskWord(id);
  auto* ref = static_cast<FarPtr*>(FarToFlat(maskRef));
  if (word == nullptr || ref == nullptr) return 1;
  std::atomic_ref<FarPtr>(*ref).store(FlatToFar(word), std::memory_order_relaxed);
  return 0;
}

extern "C" u16 KYV_TRACE(FarPtr data, u16 dataLength, FarPtr text, u32 location, u32 mask) {
  if (!emu::StationIsOpen()) return 1;
  const auto* bytes = static_cast<const unsigned char*>(FarToFlat(data));
  const auto* label = static_cast<const char*>(FarToFlat(text));
  char head[160];
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &tm);
  std::snprintf(
      head, sizeof head,
      "%04d-%02d-%02d %02d:%02d:%02d.%06ld %s pid %d loc %08X mask %08X %s:", tm.tm_year + 1900,
      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(us), zone,
      getpid(), location, mask, label == nullptr ? "" : label);
  std::string line = head;
  static const char kHex[] = "0123456789ABCDEF";
  for (u16 i = 0; bytes != nullptr && i < dataLength; ++i) {
    line.push_back(' ');
    line.push_back(kHex[bytes[i] >> 4]);
    line.push_back(kHex[bytes[i] & 15]);
  }
  line.push_back('\n');
  const std::string path = emu::TraceLogPath(emu::StationDir());
  const int fd = emu::OpenCreating(path, O_WRONLY | O_APPEND | O_CLOEXEC, emu::kLogFileMode);
  if (fd < 0) return 1;
  const ssize_t w = write(fd, line.data(), line.size());
  close(fd);
  return w == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
