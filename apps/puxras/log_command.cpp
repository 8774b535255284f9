// puxras log: the suite's error log of the station, in the order written, across its rotated
// files: decoded, filtered and followed as a journal reader does.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "apps/common/json_style.h"
#include "apps/common/local_time.h"
#include "apps/common/station_folder.h"
#include "apps/puxras/chunk_fetch.h"
#include "apps/puxras/command.h"
#include "apps/puxras/interrupts.h"
#include "apps/puxras/log_names.h"
#include "emu/suite/error_log.h"

namespace puxras {
namespace {

constexpr auto kFollowPoll = std::chrono::milliseconds(500);
// Through the station host each look fetches the whole of errors.bin.
constexpr auto kFollowPollThroughHost = std::chrono::seconds(2);
// The error log's files as requesters see them (emu/station/error_log_files.h).
constexpr const char* kIndexOnDrive = "L:\\ERRORS.IDX";
constexpr const char* kLogOnDrive = "L:\\ERRORS.BIN";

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

std::string Hex32(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

// One line an entry; calls, classes and locations in hex, counts and codes in decimal.
void PrintLine(const emu::ErrorEntry& e) {
  std::string line = apps::LocalTime(e.time_ns) + " pid " + std::to_string(e.pid) + " " + KindName(e.kind) + ": ";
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
  nlohmann::json j = {{"schema", apps::kJsonSchema},   {"time_ns", e.time_ns},   {"time", apps::LocalTime(e.time_ns)},
                      {"pid", e.pid},           {"kind", e.kind},         {"kind_name", KindName(e.kind)},
                      {"reason", e.reason},     {"reason_name", ReasonName(e.kind, e.reason)},
                      {"code", e.code},         {"extra", e.extra},       {"location", e.location},
                      {"data_hex", apps::Hex(e.data)}};
  if (e.kind == 1) j["code_name"] = ReturnCodeName(e.code);
  if (Printable(e.data)) j["data_text"] = e.data;
  std::printf("%s\n", j.dump().c_str());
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

using Key = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t, std::string>;

Key KeyOf(const emu::ErrorEntry& e) {
  return {e.time_ns, e.pid, e.kind, e.reason, e.code, e.extra, e.location, e.data};
}

// The count of rotated files that the index text gives ("4\n"); false when it is none.
bool RotatedCount(const std::string& text, unsigned* count) {
  std::size_t digits = 0;
  *count = 0;
  while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9') {
    *count = *count * 10 + static_cast<unsigned>(text[digits++] - '0');
  }
  return digits > 0 && text.substr(digits) == "\n";
}

// The error log read through the station host, fetched by path from drive L: like any file:
// the index, then errors.bin and (with all) its rotated files, newest first. A rotation
// between two fetches moves a file one name further, so a later name can bring entries again
// but none is missed; those seen already are dropped. An exit code; the entries oldest first.
int ReadThroughHost(const GlobalOptions& global, bool all, std::vector<emu::ErrorEntry>* out, std::string* err) {
  out->clear();
  std::string bytes;
  unsigned rotated = 0;
  if (all) {
    if (int rc = FetchBytes(global, kIndexOnDrive, &bytes, err); rc != kExitOk) {
      if (rc == kExitNotCopied) {
        *err = "the station shows no error log to requesters (its [errpr] remote is false, or its host is of an "
               "older release); run 'puxras log' on the station's machine. " + *err;
      }
      return rc;
    }
    if (!RotatedCount(bytes, &rotated)) {
      *err = std::string(kIndexOnDrive) + " holds no count of rotated files";
      return kExitFailed;
    }
  }
  std::vector<std::vector<emu::ErrorEntry>> files(rotated + 1);
  for (unsigned n = 0; n <= rotated; ++n) {
    const std::string name = n == 0 ? std::string(kLogOnDrive) : kLogOnDrive + ("." + std::to_string(n));
    const int rc = FetchBytes(global, name, &bytes, err);
    // A rotated file the index named is missing for a moment while a rotation moves it on: the
    // rest is shown.
    if (rc == kExitNotCopied && n > 0) continue;
    if (rc != kExitOk) return rc;
    if (!emu::ParseErrorLog(name, bytes, &files[n], err)) return kExitFailed;
  }
  std::set<Key> seen;
  for (unsigned n = rotated + 1; n-- > 0;) {
    for (emu::ErrorEntry& e : files[n]) {
      if (seen.insert(KeyOf(e)).second) out->push_back(std::move(e));
    }
  }
  return kExitOk;
}

int Run(const GlobalOptions& global, const Options& o) {
  Filter filter;
  if (!o.since.empty() && !apps::ParseSince(o.since, &filter.since_ns)) {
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
  // all: every file of the log; else errors.bin alone will do (through the host).
  std::function<int(bool all, std::vector<emu::ErrorEntry>*, std::string*)> read;
  if (!global.connect.empty()) {
    read = [&global](bool every, std::vector<emu::ErrorEntry>* out, std::string* e) {
      return ReadThroughHost(global, every, out, e);
    };
  } else {
    if (!apps::StationFolder(global.station, &dir, &err)) {
      std::cerr << "puxras log: " << err << "\n";
      return kExitFailed;
    }
    if (access((dir + "/station.toml").c_str(), F_OK) != 0) {
      std::cerr << "puxras log: " << dir << " is no station (it has no station.toml); make one with "
                   "'puxstation init " << dir << "'\n";
      return kExitFailed;
    }
    read = [path = emu::ErrorLogPath(dir)](bool, std::vector<emu::ErrorEntry>* out, std::string* e) {
      return emu::ReadErrorLog(path, out, e) ? kExitOk : kExitFailed;
    };
  }
  std::vector<emu::ErrorEntry> all;
  if (const int rc = read(true, &all, &err); rc != kExitOk) {
    std::cerr << "puxras log: " << err << "\n";
    return rc;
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
    std::this_thread::sleep_for(global.connect.empty() ? kFollowPoll : kFollowPollThroughHost);
    std::vector<emu::ErrorEntry> now;
    // errors.bin holds what is new unless a rotation moved the last entry seen out of it.
    int rc = read(false, &now, &err);
    const auto holds_last = [&] {
      return std::any_of(now.begin(), now.end(), [&](const emu::ErrorEntry& e) { return Same(e, *last); });
    };
    if (rc == kExitOk && last && !holds_last()) {
      rc = read(true, &now, &err);
    }
    if (rc != kExitOk) {
      if (Interrupted()) break;
      std::cerr << "puxras log: " << err << "\n";
      return rc;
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
             "station's files, no running host needed; with --connect fetched from the station host, "
             "which shows the log's files as drive L:). Each entry shows its local time and zone, the "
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
