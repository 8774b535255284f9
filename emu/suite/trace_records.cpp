// Reading the trace log back: the lines KYV_TRACE writes, as records.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "emu/suite/trace_service.h"

namespace emu {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// " HH HH ...": the bytes, or false when the text is anything else.
bool HexBytes(const std::string& text, std::size_t from, std::string* bytes) {
  if ((text.size() - from) % 3 != 0) return false;
  for (std::size_t i = from; i < text.size(); i += 3) {
    const int hi = HexDigit(text[i + 1]);
    const int lo = HexDigit(text[i + 2]);
    if (text[i] != ' ' || hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

bool ParseRecord(const std::string& line, TraceRecord* r) {
  std::tm tm{};
  long micros = 0;
  char sign = 0;
  int zone_h = 0, zone_m = 0, used = 0;
  unsigned pid = 0, location = 0, mask = 0;
  if (std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%6ld %c%2d%2d pid %u loc %8X mask %8X %n",
                  &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec,
                  &micros, &sign, &zone_h, &zone_m, &pid, &location, &mask, &used) != 13 ||
      used == 0 || (sign != '+' && sign != '-')) {
    return false;
  }
  // The label is what stands before the last colon; the data bytes follow it.
  const std::size_t colon = line.rfind(':');
  if (colon == std::string::npos || colon < static_cast<std::size_t>(used)) return false;
  r->data.clear();
  if (!HexBytes(line, colon + 1, &r->data)) return false;
  r->label = line.substr(static_cast<std::size_t>(used), colon - static_cast<std::size_t>(used));
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const long offset = (sign == '-' ? -1 : 1) * (zone_h * 3600L + zone_m * 60L);
  const std::time_t utc = timegm(&tm) - offset;
  if (utc < 0) return false;
  r->time_ns = static_cast<std::uint64_t>(utc) * 1000000000ULL +
               static_cast<std::uint64_t>(micros) * 1000ULL;
  r->pid = pid;
  r->location = location;
  r->mask = mask;
  return true;
}

}  // namespace

bool ReadTraceRecords(const std::string& path, std::vector<TraceRecord>* records,
                      std::size_t* skipped, std::string* err) {
  records->clear();
  *skipped = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return true;
    *err = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    TraceRecord r;
    if (ParseRecord(line, &r)) {
      records->push_back(std::move(r));
    } else {
      ++*skipped;
    }
  }
  if (in.bad()) {
    *err = "reading " + path + " failed";
    return false;
  }
  return true;
}

}  // namespace emu
