// puxras log: the suite's error log of the station, in the order written, across its rotated
// files: decoded, filtered and followed as a journal reader does.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "apps/common/json_style.h"
#include "apps/common/station_folder.h"
#include "apps/puxras/command.h"
#include "apps/puxras/interrupts.h"
#include "apps/puxras/log_names.h"
#include "emu/suite/error_log.h"

namespace puxras {
namespace {

constexpr auto kFollowPoll = std::chrono::milliseconds(500);
constexpr std::uint64_t kNsPerSecond = 1000000000ULL;

struct Options {
  bool json = false;
  int lines = -1;  // -n: the last N entries; -1 all
  std::string since;
  std::vector<std::string> kinds;
  bool follow = false;
};

bool Printable(const std::string& data) {
  for (unsigned char c : data) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Local time with its zone, to the millisecond: "2026-12-25 06:01:02.345 +0100".
std::string Time(std::uint64_t ns) {
  const auto secs = static_cast<std::time_t>(ns / kNsPerSecond);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char day[32], zone[8];
  std::strftime(day, sizeof day, "%Y-%m-%d %H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s.%03u %s", day, static_cast<unsigned>(ns / 1000000ULL % 1000), zone);
  return buf;
}

std::string Hex32(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

// One line an entry; calls, classes and locations in hex, counts and codes in decimal.
void PrintLine(const emu::ErrorEntry& e) {
  std::string line = Time(e.time_ns) + " pid " + std::to_string(e.pid) + " " + KindName(e.kind) + ": ";
  const std::string reason = ReasonName(e.kind, e.reason);
  if (e.kind == emu::kLogOwnKind) {
    line += std::to_string(e.code) + " " + (reason.empty() ? "entries dropped" : reason) + " (reason " +
            std::to_string(e.reason) + ")";
  } else {
    line += (reason.empty() ? "unknown" : reason) + (e.kind == 1 ? " (call " : " (class ") +
            Hex32(e.reason, 4) + "), code " + std::to_string(e.code);
    if (const std::string code = ReturnCodeName(e.code); e.kind == 1 && !code.empty()) line += " " + code;
    line += ", extra " + std::to_string(e.extra) + ", at " + Hex32(e.location, 8);
    if (!e.data.empty()) line += ", data " + (Printable(e.data) ? "\"" + e.data + "\"" : "hex " + apps::Hex(e.data));
  }
  std::printf("%s\n", line.c_str());
}

void PrintJson(const emu::ErrorEntry& e) {
  nlohmann::json j = {{"schema", apps::kJsonSchema},   {"time_ns", e.time_ns},   {"time", Time(e.time_ns)},
                      {"pid", e.pid},           {"kind", e.kind},         {"kind_name", KindName(e.kind)},
                      {"reason", e.reason},     {"reason_name", ReasonName(e.kind, e.reason)},
                      {"code", e.code},         {"extra", e.extra},       {"location", e.location},
                      {"data_hex", apps::Hex(e.data)}};
  if (e.kind == 1) j["code_name"] = ReturnCodeName(e.code);
  if (Printable(e.data)) j["data_text"] = e.data;
  std::printf("%s\n", j.dump().c_str());
}

// --since: "YYYY-MM-DD[ HH:MM[:SS]]" in local time, "today", "yesterday", "-N" with s, min, h
// or d behind it (that long ago), or "@SECONDS" since 1970. Nanoseconds since 1970.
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
    const unsigned long long scale = unit == "s" ? 1 : unit == "min" ? 60 : unit == "h" ? 3600 : unit == "d" ? 86400 : 0;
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

bool KindOf(const std::string& text, std::uint32_t* kind) {
  for (std::uint32_t k = 0; k <= 2; ++k) {
    if (text == std::to_string(k) || text == KindName(k)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

struct Filter {
  std::uint64_t since_ns = 0;
  std::set<std::uint32_t> kinds;  // empty: every kind
  bool Keeps(const emu::ErrorEntry& e) const {
    return e.time_ns >= since_ns && (kinds.empty() || kinds.count(e.kind) > 0);
  }
};

bool Same(const emu::ErrorEntry& a, const emu::ErrorEntry& b) {
  return a.time_ns == b.time_ns && a.pid == b.pid && a.kind == b.kind && a.reason == b.reason &&
         a.code == b.code && a.extra == b.extra && a.location == b.location && a.data == b.data;
}

// The entries written after last: those behind it, or, once a rotation took it away, every
// entry not older than it.
std::vector<emu::ErrorEntry> After(const std::vector<emu::ErrorEntry>& all, const emu::ErrorEntry& last) {
  for (std::size_t i = all.size(); i-- > 0;) {
    if (Same(all[i], last)) return {all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end()};
  }
  std::vector<emu::ErrorEntry> newer;
  for (const auto& e : all) {
    if (e.time_ns >= last.time_ns) newer.push_back(e);
  }
  return newer;
}

int Run(const GlobalOptions& global, const Options& o) {
  if (!global.connect.empty()) {
    std::cerr << "puxras log: the log is read from the station's own files, not over --connect; run "
                 "'puxras log' on the station's machine\n";
    return kExitUsage;
  }
  Filter filter;
  if (!o.since.empty() && !ParseSince(o.since, &filter.since_ns)) {
    std::cerr << "puxras log: --since '" << o.since << "' is no time: give YYYY-MM-DD [HH:MM[:SS]], today, "
                 "yesterday, -30min, -2h, -1d or @SECONDS\n";
    return kExitUsage;
  }
  for (const std::string& k : o.kinds) {
    std::uint32_t kind = 0;
    if (!KindOf(k, &kind)) {
      std::cerr << "puxras log: --kind '" << k << "' is none of 0 (log), 1 (os-call), 2 (suite)\n";
      return kExitUsage;
    }
    filter.kinds.insert(kind);
  }
  std::string dir, err;
  if (!apps::StationFolder(global.station, &dir, &err)) {
    std::cerr << "puxras log: " << err << "\n";
    return kExitFailed;
  }
  if (access((dir + "/station.toml").c_str(), F_OK) != 0) {
    std::cerr << "puxras log: " << dir << " is no station (it has no station.toml); make one with "
                 "'puxstation init " << dir << "'\n";
    return kExitFailed;
  }
  std::vector<emu::ErrorEntry> all;
  if (!emu::ReadErrorLog(emu::ErrorLogPath(dir), &all, &err)) {
    std::cerr << "puxras log: " << err << "\n";
    return kExitFailed;
  }
  std::vector<emu::ErrorEntry> shown;
  for (const auto& e : all) {
    if (filter.Keeps(e)) shown.push_back(e);
  }
  if (o.lines >= 0 && shown.size() > static_cast<std::size_t>(o.lines)) {
    shown.erase(shown.begin(), shown.end() - o.lines);
  }
  const auto print = [&o](const emu::ErrorEntry& e) { o.json ? PrintJson(e) : PrintLine(e); };
  for (const auto& e : shown) print(e);
  if (shown.empty() && !o.json) std::printf("-- No entries --\n");
  if (!o.follow) return kExitOk;
  std::fflush(stdout);
  CatchInterrupts();
  std::optional<emu::ErrorEntry> last;
  if (!all.empty()) last = all.back();
  while (!Interrupted()) {
    std::this_thread::sleep_for(kFollowPoll);
    std::vector<emu::ErrorEntry> now;
    if (!emu::ReadErrorLog(emu::ErrorLogPath(dir), &now, &err)) {
      std::cerr << "puxras log: " << err << "\n";
      return kExitFailed;
    }
    const std::vector<emu::ErrorEntry> fresh = last ? After(now, *last) : now;
    for (const auto& e : fresh) {
      if (filter.Keeps(e)) print(e);
    }
    if (!fresh.empty()) last = fresh.back();
    std::fflush(stdout);
  }
  return kExitOk;
}

}  // namespace

Command AddLogCommand(CLI::App& app, const GlobalOptions& global) {
  CLI::App* sub = app.add_subcommand(
      "log", "Show the station's error log, oldest entry first, across its rotated files (read from the "
             "station's files; no running host needed). Each entry shows its local time and zone, the "
             "writing process, its kind and what failed: the call (kind 1, os-call) with the OS/2 return "
             "code's name, or the failure class (kind 2, suite). Entries of kind 0 (log) are the log's "
             "own: code entries were dropped, reason 1 when a rotation removed them, 2 when a process "
             "could not write them");
  auto o = std::make_shared<Options>();
  sub->add_flag("--json", o->json, "One JSON object a line (docs/json.md): time_ns, time, pid, kind, "
                                   "kind_name, reason, reason_name, code, code_name, extra, location, "
                                   "data_hex, data_text");
  sub->add_option("-n,--lines", o->lines, "Only the last N entries (of those the other options keep)")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--since", o->since, "Only entries written at TIME or later: YYYY-MM-DD [HH:MM[:SS]] "
                                       "(local time), today, yesterday, -30min, -2h, -1d or @SECONDS")
      ->type_name("TIME");
  sub->add_option("--kind", o->kinds, "Only entries of this kind: 0 or log, 1 or os-call, 2 or suite "
                                      "(may be given more than once)")
      ->type_name("KIND");
  sub->add_flag("-f,--follow", o->follow, "Go on showing entries as they are written, until Ctrl-C");
  return {sub, [&global, o] { return Run(global, *o); }};
}

}  // namespace puxras
