// puxfleet stations: every station the presence bucket knows, up or not, with how long ago
// the servers last stored its record.
#include <cstdio>
#include <ctime>
#include <iostream>

#include <nlohmann/json.hpp>

#include "apps/common/json_style.h"
#include "apps/puxfleet/bus_file.h"
#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_link.h"
#include "apps/puxfleet/fleet_report.h"

namespace puxfleet {
namespace {

// Moves to the larger unit only at two of it, and the division drops the rest: 119 gives "119 s
// ago", 120 gives "2 min ago", 7199 gives "119 min ago" and 7200 gives "2 h ago".
std::string Ago(std::int64_t seconds) {
  if (seconds < 120) return std::to_string(seconds) + " s ago";
  if (seconds < 7200) return std::to_string(seconds / 60) + " min ago";
  return std::to_string(seconds / 3600) + " h ago";
}

// Uses the time zone of the machine puxfleet runs on, not the station's. The text takes 19
// characters, well within the buffer.
std::string LocalTime(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

}  // namespace

// Sends no request to a station: the list comes from the presence bucket alone, which is why
// stations that are down can appear in it.
Command AddStationsCommand(CLI::App& app, const GlobalOptions& global) {
  CLI::App* sub = app.add_subcommand(
      "stations",
      "List every station known on the bus, up or not: its suite version, host name, when it "
      "started and how long ago it was last seen");
  return {
      sub, [&global] {
        OperatorBus bus;
        FleetLink link;
        std::map<std::string, ::bus::Entry> entries;
        std::string err;
        // The order matters: the bus file says how to open the link, and the link must be open to
        // read the presence. The first step that fails ends the chain, and its message is the one
        // printed.
        if (!LoadOperatorBus(BusFilePath(global.bus_file), &bus, &err) || !link.Open(bus, &err) ||
            !link.Presence(&entries, &err)) {
          std::cerr << "puxfleet stations: " << err << "\n";
          return kExitFailed;
        }
        // Taken once, so that all ages in the list are measured from the same moment.
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        nlohmann::json list = nlohmann::json::array();
        std::vector<std::vector<std::string>> table = {
            {"STATION", "VERSION", "HOST", "STARTED", "LAST SEEN"}};
        for (const auto& [id, entry] : entries) {
          // With false as the last argument a malformed record does not throw but gives a value
          // that is not an object. The station is then still listed, with empty texts and no start
          // time.
          const nlohmann::json record = nlohmann::json::parse(entry.value, nullptr, false);
          const std::int64_t seen = entry.stored_unix_ns / 1000000000;
          // The stored time comes from the servers' clock. If that is ahead of this machine's, the
          // difference is negative and is shown as 0.
          const std::int64_t ago = std::max<std::int64_t>(0, now - seen);
          const auto text = [&](const char* key) {
            return record.is_object() && record.contains(key) && record[key].is_string()
                       ? record[key].get<std::string>()
                       : std::string();
          };
          // 0 stands for a start time that is missing or not an integer; the JSON shows the 0, the
          // table an empty cell.
          const std::int64_t started = record.is_object() && record.contains("started") &&
                                               record["started"].is_number_integer()
                                           ? record["started"].get<std::int64_t>()
                                           : 0;
          list.push_back({{"station", id},
                          {"version", text("version")},
                          {"host", text("host")},
                          {"started", started},
                          {"last_seen", seen},
                          {"last_seen_seconds_ago", ago}});
          table.push_back({id, text("version"), text("host"),
                           started != 0 ? LocalTime(started) : "", Ago(ago)});
        }
        if (global.json) {
          std::printf(
              "%s\n",
              nlohmann::json({{"schema", apps::kJsonSchema}, {"stations", list}}).dump(2).c_str());
          return kExitOk;
        }
        std::printf("%s", AlignedTable(table).c_str());
        std::printf("%zu station%s known\n", entries.size(), entries.size() == 1 ? "" : "s");
        return kExitOk;
      }};
}

}  // namespace puxfleet
