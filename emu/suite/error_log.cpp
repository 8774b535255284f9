#include "emu/suite/error_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "emu/os/file_modes.h"
#include "emu/station/station.h"
#include "emu/station/station_modes.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace emu {
namespace {

constexpr std::uint32_t kMagic = 0x45584550;
constexpr std::size_t kFixed = 4 + 8 + 4 * 6 + 2;  // magic, time, pid, five fields, data length

void Put(std::string& b, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t Get(const std::string& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

}  // namespace

std::string ErrorLogPath(const std::string& station_dir) { return station_dir + "/log/errors.bin"; }

bool ReadErrorLog(const std::string& path, std::vector<ErrorEntry>* out, std::string* err) {
  out->clear();
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (access(path.c_str(), F_OK) != 0) return true;  // nothing logged yet
    *err = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  while (b.size() - at >= 4) {
    const auto len = static_cast<std::size_t>(Get(b, at, 4));
    if (b.size() - at - 4 < len) break;
    const std::size_t r = at + 4;
    if (len < kFixed || Get(b, r, 4) != kMagic || kFixed + Get(b, r + kFixed - 2, 2) != len) {
      *err = path + ": damaged record at byte " + std::to_string(at);
      return false;
    }
    ErrorEntry e;
    e.time_ns = Get(b, r + 4, 8);
    e.pid = static_cast<std::uint32_t>(Get(b, r + 12, 4));
    e.kind = static_cast<std::uint32_t>(Get(b, r + 16, 4));
    e.reason = static_cast<std::uint32_t>(Get(b, r + 20, 4));
    e.code = static_cast<std::uint32_t>(Get(b, r + 24, 4));
    e.extra = static_cast<std::uint32_t>(Get(b, r + 28, 4));
    e.location = static_cast<std::uint32_t>(Get(b, r + 32, 4));
    e.data = b.substr(r + kFixed, len - kFixed);
    out->push_back(std::move(e));
    at = r + len;
  }
  return true;
}

}  // namespace emu

extern "C" u16 KYV_LOGERR(u32 kind, u32 reason, u32 code, u32 extra, u16 dataLength, FarPtr data,
                          u32 location) {
  if (!emu::StationIsOpen()) return 1;
  const auto* bytes = static_cast<const char*>(FarToFlat(data));
  const u16 n = bytes == nullptr ? 0 : dataLength;
  std::string rec;
  rec.reserve(4 + emu::kFixed + n);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  emu::Put(rec, emu::kFixed + n, 4);
  emu::Put(rec, emu::kMagic, 4);
  emu::Put(rec, static_cast<std::uint64_t>(std::chrono::nanoseconds(now).count()), 8);
  emu::Put(rec, static_cast<std::uint64_t>(getpid()), 4);
  for (u32 v : {kind, reason, code, extra, location}) emu::Put(rec, v, 4);
  emu::Put(rec, n, 2);
  rec.append(bytes == nullptr ? "" : bytes, n);
  const std::string path = emu::ErrorLogPath(emu::StationDir());
  const int fd = emu::OpenCreating(path, O_WRONLY | O_APPEND | O_CLOEXEC, emu::kLogFileMode);
  if (fd < 0) return 1;
  const ssize_t w = write(fd, rec.data(), rec.size());
  close(fd);
  return w == static_cast<ssize_t>(rec.size()) ? 0 : 1;
}
