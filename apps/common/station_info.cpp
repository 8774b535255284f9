#include "apps/common/station_info.h"

#include <algorithm>

#include "rassrd/platform/bytes.h"
#include "rassrd/platform/message_layout.h"
#include "rassrd/platform/station_layout.h"

namespace apps {
namespace {

std::string Text(std::span<const unsigned char> b, std::size_t at, std::size_t width) {
  const auto field = b.subspan(at, width);
  return std::string(field.begin(), std::find(field.begin(), field.end(), 0));
}

}  // namespace

StationInfo DecodeStationInfo(std::span<const unsigned char> response) {
  StationInfo info;
  if (response.size() < kHeaderSize) return info;
  info.status = static_cast<std::uint16_t>(U16At(response, kHdrStatus));
  const auto b =
      response.first(std::min<std::size_t>(response.size(), U16At(response, kHdrLength)));
  if (b.size() < kQueryWsFirst) return info;
  info.version = Text(b, kQueryVersion, kVersionSize);
  const std::size_t w = U16At(b, kQueryWsCount);
  const std::size_t units_at = kQueryWsFirst + kQueryWsSize * w;
  for (std::size_t at = kQueryWsFirst; at < units_at && at + kQueryWsSize <= b.size();
       at += kQueryWsSize) {
    info.workstations.push_back(
        {Text(b, at, kQueryWsFieldSize), Text(b, at + kQueryWsFieldSize, kQueryWsFieldSize)});
  }
  if (units_at + 2 > b.size()) return info;
  const std::size_t n = U16At(b, units_at);
  for (std::size_t i = 0; i < n && units_at + 2 + kUnitEntrySize * (i + 1) <= b.size(); ++i) {
    const std::size_t at = units_at + 2 + kUnitEntrySize * i;
    info.units.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at),
                            b.begin() + static_cast<std::ptrdiff_t>(at + kUnitIdSize));
  }
  info.complete = info.units.size() == n;
  return info;
}

}  // namespace apps
