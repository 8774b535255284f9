// puxstation trace: switches the request handler's tracing on and off while the station runs
// (through the trace service's station-wide mask word, which the handler reads before every
// trace) and shows the trace records as puxras log shows the error log.
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "apps/common/json_style.h"
#include "apps/common/local_time.h"
#include "apps/common/settings_record.h"
#include "apps/puxstation/command.h"
#include "emu/suite/trace_service.h"
#include "rassrd/platform/trace_layout.h"

namespace puxstation {
namespace {

struct Options {
  int lines = -1;  // -n: the last N records; -1 all
  std::string since;
  bool json = false;
};

std::string Hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

bool IsText(const std::string& bytes) { return !bytes.empty() && apps::Printable(bytes) == bytes; }

// What the mask word means for the handler, which traces only when every bit of its mask is set.
std::string MaskState(std::uint32_t mask) {
  return std::string((mask & kTraceMask) == kTraceMask ? "on" : "off") + " (mask " + Hex32(mask) +
         " of component " + std::to_string(kTraceComponentId) +
         "; the handler traces when every bit of " + Hex32(kTraceMask) + " is set)";
}

int Switch(const GlobalOptions& global, const char* what, std::uint32_t set, std::uint32_t clear) {
  std::string dir, err;
  if (!OpenStation(global, &dir, &err)) {
    std::fprintf(stderr, "puxstation trace %s: %s\n", what, err.c_str());
    return kExitFailed;
  }
  std::uint32_t now = 0;
  if (!emu::TraceChangeMask(kTraceComponentId, set, clear, &now)) {
    std::fprintf(
        stderr,
        "puxstation trace %s: the station's trace masks cannot be made; 'puxstation status' "
        "lists its shared objects\n",
        what);
    return kExitFailed;
  }
  std::printf("tracing is %s; records go to %s ('puxstation trace show')\n", MaskState(now).c_str(),
              emu::TraceLogPath(dir).c_str());
  return kExitOk;
}

void PrintLine(const emu::TraceRecord& r) {
  std::string line = apps::LocalTime(r.time_ns) + " pid " + std::to_string(r.pid) + " " + r.label +
                     " at " + Hex32(r.location) + ", mask " + Hex32(r.mask);
  if (!r.data.empty()) {
    line += ", " + std::to_string(r.data.size()) + " bytes " +
            (IsText(r.data) ? "\"" + r.data + "\"" : "hex " + apps::Hex(r.data));
  }
  std::printf("%s\n", line.c_str());
}

void PrintJson(const emu::TraceRecord& r) {
  nlohmann::json j = {{"schema", apps::kJsonSchema},
                      {"time_ns", r.time_ns},
                      {"time", apps::LocalTime(r.time_ns)},
                      {"pid", r.pid},
                      {"label", r.label},
                      {"location", r.location},
                      {"mask", r.mask},
                      {"data_hex", apps::Hex(r.data)}};
  if (IsText(r.data)) j["data_text"] = r.data;
  std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

int Show(const GlobalOptions& global, const Options& o) {
  std::uint64_t since_ns = 0;
  if (!o.since.empty() && !apps::ParseSince(o.since, &since_ns)) {
    std::fprintf(
        stderr,
        "puxstation trace show: --since '%s' is no time: give YYYY-MM-DD [HH:MM[:SS]], today, "
        "yesterday, -30min, -2h, -1d or @SECONDS\n",
        o.since.c_str());
    return kExitUsage;
  }
  std::string dir, err;
  if (!ExistingStationFolder(global, &dir, &err)) {
    std::fprintf(stderr, "puxstation trace show: %s\n", err.c_str());
    return kExitFailed;
  }
  std::vector<emu::TraceRecord> all;
  std::size_t skipped = 0;
  if (!emu::ReadTraceRecords(emu::TraceLogPath(dir), &all, &skipped, &err)) {
    std::fprintf(stderr, "puxstation trace show: %s\n", err.c_str());
    return kExitFailed;
  }
  if (skipped > 0) {
    std::fprintf(stderr, "puxstation trace show: %zu line%s of %s %s no trace record, left out\n",
                 skipped, skipped == 1 ? "" : "s", emu::TraceLogPath(dir).c_str(),
                 skipped == 1 ? "is" : "are");
  }
  std::vector<emu::TraceRecord> shown;
  for (const auto& r : all) {
    if (r.time_ns >= since_ns) shown.push_back(r);
  }
  if (o.lines >= 0 && shown.size() > static_cast<std::size_t>(o.lines)) {
    shown.erase(shown.begin(), shown.end() - o.lines);
  }
  for (const auto& r : shown) o.json ? PrintJson(r) : PrintLine(r);
  if (shown.empty() && !o.json) std::printf("-- No entries --\n");
  return kExitOk;
}

}  // namespace

Command AddTraceCommand(CLI::App& app, const GlobalOptions& global) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "trace",
      "Switch the request handler's tracing on or off while the station runs (no restart: the "
      "handler reads the station's trace mask before each trace), say whether it is on, or show "
      "the trace records");
  sub->require_subcommand(1);
  CLI::App* on =
      sub->add_subcommand("on", "Switch tracing on: records go to the station's log/trace.log");
  CLI::App* off = sub->add_subcommand("off", "Switch tracing off (the records written stay)");
  CLI::App* status = sub->add_subcommand("status", "Say whether tracing is on, with the mask word");
  CLI::App* show = sub->add_subcommand(
      "show",
      "Show the trace records, oldest first: local time and zone, the writing process, the label, "
      "the location code, the mask, the data (as text when it is printable, else in hex)");
  show->add_flag("--json", o->json,
                 "One JSON object a line (docs/json.md): time_ns, time, pid, label, "
                 "location, mask, data_hex, data_text");
  show->add_option("-n,--lines", o->lines, "Only the last N records (of those --since keeps)")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  show->add_option("--since", o->since,
                   "Only records written at TIME or later: YYYY-MM-DD [HH:MM[:SS]] "
                   "(local time), today, yesterday, -30min, -2h, -1d or @SECONDS")
      ->type_name("TIME");
  return {sub, [&global, o, on, off, status, show] {
            if (on->parsed()) return Switch(global, "on", kTraceMask, 0);
            if (off->parsed()) return Switch(global, "off", 0, kTraceMask);
            if (status->parsed()) return Switch(global, "status", 0, 0);
            if (show->parsed()) return Show(global, *o);
            return kExitUsage;
          }};
}

}  // namespace puxstation
