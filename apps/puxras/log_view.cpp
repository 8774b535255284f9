#include "apps/puxras/log_view.h"

#include <cstdio>
#include <tuple>

#include "apps/common/json_style.h"
#include "apps/common/local_time.h"
#include "apps/puxras/log_names.h"

namespace puxras {
namespace {

bool Printable(const std::string& data) {
  for (unsigned char c : data) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::string Hex32(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

using Key = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t, std::uint32_t, std::string>;

Key KeyOf(const emu::ErrorEntry& e) {
  return {e.time_ns, e.pid, e.kind, e.reason, e.code, e.extra, e.location, e.data};
}

}  // namespace

std::string LogFileOnDrive(unsigned n) {
  return n == 0 ? std::string(kLogOnDrive) : kLogOnDrive + ("." + std::to_string(n));
}

std::string EntryLine(const emu::ErrorEntry& e) {
  std::string line =
      apps::LocalTime(e.time_ns) + " pid " + std::to_string(e.pid) + " " + KindName(e.kind) + ": ";
  const std::string reason = ReasonName(e.kind, e.reason);
  if (e.kind == emu::kLogOwnKind) {
    line += std::to_string(e.code) + " " + (reason.empty() ? "entries dropped" : reason) +
            " (reason " + std::to_string(e.reason) + ")";
  } else {
    line += (reason.empty() ? "unknown" : reason) + (e.kind == 1 ? " (call " : " (class ") +
            Hex32(e.reason, 4) + "), code " + std::to_string(e.code);
    if (const std::string code = ReturnCodeName(e.code); e.kind == 1 && !code.empty())
      line += " " + code;
    line += ", extra " + std::to_string(e.extra) + ", at " + Hex32(e.location, 8);
    if (!e.data.empty())
      line += ", data " + (Printable(e.data) ? "\"" + e.data + "\"" : "hex " + apps::Hex(e.data));
  }
  return line;
}

nlohmann::json EntryJson(const emu::ErrorEntry& e) {
  nlohmann::json j = {{"schema", apps::kJsonSchema},
                      {"time_ns", e.time_ns},
                      {"time", apps::LocalTime(e.time_ns)},
                      {"pid", e.pid},
                      {"kind", e.kind},
                      {"kind_name", KindName(e.kind)},
                      {"reason", e.reason},
                      {"reason_name", ReasonName(e.kind, e.reason)},
                      {"code", e.code},
                      {"extra", e.extra},
                      {"location", e.location},
                      {"data_hex", apps::Hex(e.data)}};
  if (e.kind == 1) j["code_name"] = ReturnCodeName(e.code);
  if (Printable(e.data)) j["data_text"] = e.data;
  return j;
}

bool KindOf(const std::string& text, std::uint32_t* kind) {
  for (std::uint32_t k = 0; k <= 2; ++k) {
    if (text == std::to_string(k) || text == KindName(k)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

std::vector<emu::ErrorEntry> LogFilter::Apply(const std::vector<emu::ErrorEntry>& all) const {
  std::vector<emu::ErrorEntry> shown;
  for (const auto& e : all) {
    if (Keeps(e)) shown.push_back(e);
  }
  if (lines >= 0 && shown.size() > static_cast<std::size_t>(lines))
    shown.erase(shown.begin(), shown.end() - lines);
  return shown;
}

bool ParseLogFilter(const std::string& since, const std::vector<std::string>& kinds,
                    LogFilter* filter, std::string* err) {
  if (!since.empty() && !apps::ParseSince(since, &filter->since_ns)) {
    *err = "--since '" + since +
           "' is no time: give YYYY-MM-DD [HH:MM[:SS]], today, yesterday, -30min, -2h, "
           "-1d or @SECONDS";
    return false;
  }
  for (const std::string& k : kinds) {
    std::uint32_t kind = 0;
    if (!KindOf(k, &kind)) {
      *err = "--kind '" + k + "' is none of 0 (log), 1 (os-call), 2 (suite)";
      return false;
    }
    filter->kinds.insert(kind);
  }
  return true;
}

bool RotatedCount(const std::string& text, unsigned* count) {
  std::size_t digits = 0;
  *count = 0;
  while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9') {
    *count = *count * 10 + static_cast<unsigned>(text[digits++] - '0');
  }
  return digits > 0 && text.substr(digits) == "\n";
}

std::vector<emu::ErrorEntry> MergeLogFiles(std::vector<std::vector<emu::ErrorEntry>> files) {
  std::vector<emu::ErrorEntry> out;
  std::set<Key> seen;
  for (std::size_t n = files.size(); n-- > 0;) {
    for (emu::ErrorEntry& e : files[n]) {
      if (seen.insert(KeyOf(e)).second) out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace puxras
