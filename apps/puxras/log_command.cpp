// puxras log: the suite's error log of the station, in the order written, across its rotated
// files.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <ctime>
#include <iostream>

#include <nlohmann/json.hpp>

#include "apps/common/station_folder.h"
#include "apps/puxras/command.h"
#include "emu/suite/error_log.h"

namespace puxras {
namespace {

std::string Hex(const std::string& data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : data) {
    h.push_back(kDigits[c >> 4]);
    h.push_back(kDigits[c & 15]);
  }
  return h;
}

std::string Time(std::uint64_t ns) {
  const auto secs = static_cast<std::time_t>(ns / 1000000000ULL);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03u", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<unsigned>(ns / 1000000ULL % 1000));
  return buf;
}

// The data as text when it is printable, else as hex.
std::string Shown(const std::string& data) {
  for (unsigned char c : data) {
    if (c < 0x20 || c > 0x7E) return "hex:" + Hex(data);
  }
  return "\"" + data + "\"";
}

void PrintLine(const emu::ErrorEntry& e) {
  const char* kind = e.kind == emu::kLogOwnKind ? "log" : e.kind == 1 ? "os-call" : e.kind == 2 ? "suite" : "kind";
  std::printf("%s %s(%u) %s=0x%04X code=%u extra=%u loc=0x%08X data=%s\n", Time(e.time_ns).c_str(),
              kind, e.kind, e.kind == 1 ? "call" : "reason", e.reason, e.code, e.extra, e.location,
              e.data.empty() ? "-" : Shown(e.data).c_str());
}

void PrintJson(const emu::ErrorEntry& e) {
  const nlohmann::json j = {{"time_ns", e.time_ns}, {"pid", e.pid},       {"kind", e.kind},
                            {"reason", e.reason},   {"code", e.code},     {"extra", e.extra},
                            {"location", e.location}, {"data", Hex(e.data)}};
  std::printf("%s\n", j.dump().c_str());
}

}  // namespace

Command AddLogCommand(CLI::App& app, const GlobalOptions& global) {
  CLI::App* sub = app.add_subcommand(
      "log", "Show the station's error log, oldest entry first, across its rotated files (read from the "
             "station's files; no running host needed). Entries of kind 0 (log) are the log's own: code "
             "entries were dropped, reason 1 when a rotation removed them, 2 when a process could not write them");
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "One JSON object a line: kind, reason (the call for kind 1), "
                                 "code, extra, location, data (hex), time_ns, pid");
  return {sub, [&global, json] {
            std::string dir, err;
            // The log is read from the station's files on this machine: a remote station's
            // would silently be this one's.
            if (!global.connect.empty()) {
              std::cerr << "puxras log: the error log is read from the station's files on this machine; it "
                           "cannot be read over --connect (run 'puxras log' on the station's machine)\n";
              return kExitUsage;
            }
            if (!apps::StationFolder(global.station, &dir, &err)) {
              std::cerr << "puxras log: " << err << "\n";
              return kExitFailed;
            }
            if (access((dir + "/station.toml").c_str(), F_OK) != 0) {
              std::cerr << "puxras log: " << dir << " is no station (it has no station.toml)\n";
              return kExitFailed;
            }
            std::vector<emu::ErrorEntry> entries;
            if (!emu::ReadErrorLog(emu::ErrorLogPath(dir), &entries, &err)) {
              std::cerr << "puxras log: " << err << "\n";
              return kExitFailed;
            }
            for (const auto& e : entries) *json ? PrintJson(e) : PrintLine(e);
            return kExitOk;
          }};
}

}  // namespace puxras
