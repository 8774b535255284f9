#include "apps/common/local_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

namespace apps {
namespace {

constexpr std::uint64_t kNsPerSecond = 1000000000ULL;

}  // namespace

std::string LocalTime(std::uint64_t ns) {
  const auto secs = static_cast<std::time_t>(ns / kNsPerSecond);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char day[32], zone[8];
  std::strftime(day, sizeof day, "%Y-%m-%d %H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s.%03u %s", day, static_cast<unsigned>(ns / 1000000ULL % 1000),
                zone);
  return buf;
}

bool ParseSince(const std::string& text, std::uint64_t* ns) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  if (text == "today" || text == "yesterday") {
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    if (text == "yesterday") tm.tm_mday -= 1;
    tm.tm_isdst = -1;
    *ns = static_cast<std::uint64_t>(std::mktime(&tm)) * kNsPerSecond;
    return true;
  }
  if (text.size() > 1 && (text[0] == '-' || text[0] == '@')) {
    std::size_t used = 0;
    unsigned long long n = 0;
    try {
      n = std::stoull(text.substr(1), &used);
    } catch (const std::exception&) {
      return false;
    }
    const std::string unit = text.substr(1 + used);
    if (text[0] == '@') {
      if (!unit.empty()) return false;
      *ns = n * kNsPerSecond;
      return true;
    }
    const unsigned long long scale = unit == "s"     ? 1
                                     : unit == "min" ? 60
                                     : unit == "h"   ? 3600
                                     : unit == "d"   ? 86400
                                                     : 0;
    if (scale == 0 || n * scale > static_cast<unsigned long long>(now)) return false;
    *ns = (static_cast<std::uint64_t>(now) - n * scale) * kNsPerSecond;
    return true;
  }
  for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
    std::tm at{};
    const char* end = strptime(text.c_str(), format, &at);
    if (end != nullptr && *end == '\0') {
      at.tm_isdst = -1;
      const std::time_t t = std::mktime(&at);
      if (t < 0) return false;
      *ns = static_cast<std::uint64_t>(t) * kNsPerSecond;
      return true;
    }
  }
  return false;
}

std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace apps
