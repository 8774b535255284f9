#include "apps/common/station_info.h"

#include <algorithm>

namespace apps {
namespace {

constexpr std::size_t kVersion = 26;
constexpr std::size_t kVersionSize = 10;
constexpr std::size_t kWorkstationCount = 36;
constexpr std::size_t kFirstWorkstation = 38;
constexpr std::size_t kWorkstationSize = 32;
constexpr std::size_t kFieldSize = 16;
constexpr std::size_t kUnitSize = 13;
constexpr std::size_t kUnitIdSize = 12;

std::string Text(std::span<const unsigned char> b, std::size_t at, std::size_t width) {
  const auto field = b.subspan(at, width);
  return std::string(field.begin(), std::find(field.begin(), field.end(), 0));
}

std::size_t U16(std::span<const unsigned char> b, std::size_t at) {
  return static_cast<std::size_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

StationInfo DecodeStationInfo(std::span<const unsigned char> response) {
  StationInfo info;
  if (response.size() < 10) return info;
  info.status = static_cast<std::uint16_t>(U16(response, 4));
  const auto b = response.first(std::min(response.size(), U16(response, 8)));
  if (b.size() < kFirstWorkstation) return info;
  info.version = Text(b, kVersion, kVersionSize);
  const std::size_t w = U16(b, kWorkstationCount);
  const std::size_t units_at = kFirstWorkstation + kWorkstationSize * w;
  for (std::size_t at = kFirstWorkstation; at < units_at && at + kWorkstationSize <= b.size(); at += kWorkstationSize) {
    info.workstations.push_back({Text(b, at, kFieldSize), Text(b, at + kFieldSize, kFieldSize)});
  }
  if (units_at + 2 > b.size()) return info;
  const std::size_t n = U16(b, units_at);
  for (std::size_t i = 0; i < n && units_at + 2 + kUnitSize * (i + 1) <= b.size(); ++i) {
    const std::size_t at = units_at + 2 + kUnitSize * i;
    info.units.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at),
                            b.begin() + static_cast<std::ptrdiff_t>(at + kUnitIdSize));
  }
  info.complete = info.units.size() == n;
  return info;
}

}  // namespace apps
