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
#include <thread>

#include "apps/common/station_folder.h"
#include "apps/puxras/chunk_fetch.h"
#include "apps/puxras/command.h"
#include "apps/puxras/interrupts.h"
#include "apps/puxras/log_view.h"
#include "emu/suite/error_log.h"

namespace puxras {
namespace {

constexpr auto kFollowPoll = std::chrono::milliseconds(500);
// Through the station host each look fetches the whole of errors.bin.
constexpr auto kFollowPollThroughHost = std::chrono::seconds(2);

struct Options {
  bool json = false;
  int lines = -1;  // -n: the last N entries; -1 all
  std::string since;
  std::vector<std::string> kinds;
  bool follow = false;
};

void PrintLine(const emu::ErrorEntry& e) { std::printf("%s\n", EntryLine(e).c_str()); }

void PrintJson(const emu::ErrorEntry& e) { std::printf("%s\n", EntryJson(e).dump().c_str()); }

bool Same(const emu::ErrorEntry& a, const emu::ErrorEntry& b) {
  return a.time_ns == b.time_ns && a.pid == b.pid && a.kind == b.kind && a.reason == b.reason &&
         a.code == b.code && a.extra == b.extra && a.location == b.location && a.data == b.data;
}

// The entries written after last: those behind it, or, once a rotation took it away, every
// entry not older than it.
std::vector<emu::ErrorEntry> After(const std::vector<emu::ErrorEntry>& all,
                                   const emu::ErrorEntry& last) {
  for (std::size_t i = all.size(); i-- > 0;) {
    if (Same(all[i], last)) return {all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end()};
  }
  std::vector<emu::ErrorEntry> newer;
  for (const auto& e : all) {
    if (e.time_ns >= last.time_ns) newer.push_back(e);
  }
  return newer;
}

// The error log read through the station host, fetched by path from drive L: like any file:
// the index, then errors.bin and (with all) its rotated files, newest first, merged. An exit
// code; the entries oldest first.
int ReadThroughHost(const GlobalOptions& global, bool all, std::vector<emu::ErrorEntry>* out,
                    std::string* err) {
  out->clear();
  std::string bytes;
  unsigned rotated = 0;
  if (all) {
    if (int rc = FetchBytes(global, kIndexOnDrive, &bytes, err); rc != kExitOk) {
      if (rc == kExitNotCopied) {
        *err =
            "the station shows no error log to requesters (its [errpr] remote is false, or its "
            "host is of an "
            "older release); run 'puxras log' on the station's machine. " +
            *err;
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
    const std::string name = LogFileOnDrive(n);
    const int rc = FetchBytes(global, name, &bytes, err);
    // A rotated file the index named is missing for a moment while a rotation moves it on: the
    // rest is shown.
    if (rc == kExitNotCopied && n > 0) continue;
    if (rc != kExitOk) return rc;
    if (!emu::ParseErrorLog(name, bytes, &files[n], err)) return kExitFailed;
  }
  *out = MergeLogFiles(std::move(files));
  return kExitOk;
}

int Run(const GlobalOptions& global, const Options& o) {
  LogFilter filter;
  filter.lines = o.lines;
  std::string dir, err;
  if (!ParseLogFilter(o.since, o.kinds, &filter, &err)) {
    std::cerr << "puxras log: " << err << "\n";
    return kExitUsage;
  }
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
      std::cerr << "puxras log: " << dir
                << " is no station (it has no station.toml); make one with "
                   "'puxstation init "
                << dir << "'\n";
      return kExitFailed;
    }
    read = [path = emu::ErrorLogPath(dir)](bool, std::vector<emu::ErrorEntry>* out,
                                           std::string* e) {
      return emu::ReadErrorLog(path, out, e) ? kExitOk : kExitFailed;
    };
  }
  std::vector<emu::ErrorEntry> all;
  if (const int rc = read(true, &all, &err); rc != kExitOk) {
    std::cerr << "puxras log: " << err << "\n";
    return rc;
  }
  const std::vector<emu::ErrorEntry> shown = filter.Apply(all);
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
      return std::any_of(now.begin(), now.end(),
                         [&](const emu::ErrorEntry& e) { return Same(e, *last); });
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
      "log",
      "Show the station's error log, oldest entry first, across its rotated files (read from the "
      "station's files, no running host needed; with --connect fetched from the station host, "
      "which shows the log's files as drive L:). Each entry shows its local time and zone, the "
      "writing process, its kind and what failed: the call (kind 1, os-call) with the OS/2 return "
      "code's name, or the failure class (kind 2, suite). Entries of kind 0 (log) are the log's "
      "own: code entries were dropped, reason 1 when a rotation removed them, 2 when a process "
      "could not write them");
  auto o = std::make_shared<Options>();
  sub->add_flag("--json", o->json,
                "One JSON object a line (docs/json.md): time_ns, time, pid, kind, "
                "kind_name, reason, reason_name, code, code_name, extra, location, "
                "data_hex, data_text");
  sub->add_option("-n,--lines", o->lines,
                  "Only the last N entries (of those the other options keep)")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--since", o->since,
                  "Only entries written at TIME or later: YYYY-MM-DD [HH:MM[:SS]] "
                  "(local time), today, yesterday, -30min, -2h, -1d or @SECONDS")
      ->type_name("TIME");
  sub->add_option("--kind", o->kinds,
                  "Only entries of this kind: 0 or log, 1 or os-call, 2 or suite "
                  "(may be given more than once)")
      ->type_name("KIND");
  sub->add_flag("-f,--follow", o->follow,
                "Go on showing entries as they are written, until Ctrl-C");
  return {sub, [&global, o] { return Run(global, *o); }};
}

}  // namespace puxras
