// puxfleet station: every station's suite version, workstations and units.
#include <span>

#include "apps/common/json_style.h"
#include "apps/common/station_info.h"
#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_session.h"
#include "apps/puxras/requests.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/message_layout.h"

namespace puxfleet {

Command AddStationCommand(CLI::App& app, const GlobalOptions& global) {
  CLI::App* sub = app.add_subcommand(
      "station", "Show every station's suite version, active workstations and units");
  return {sub, [&global] {
            // A plain query: it is passed as no change, so the text for the confirming question is
            // empty.
            return AskAndReport(
                global, "station", puxras::RequestMessage(kTypeQuery, kFunctionStationInfo, ""),
                false, "", {"VERSION", "WORKSTATIONS", "UNITS"}, [](ReportRow* row) {
                  const std::string& r = row->answer.response;
                  const apps::StationInfo info = apps::DecodeStationInfo(BytesOf(r));
                  // A response cut short although its status is 0 is marked invalid, and the early
                  // return leaves its cells and JSON unfilled. With a failure status the row stays
                  // answered and shows whatever could be decoded.
                  if (!info.complete && row->status == 0) {
                    row->answer.outcome = Outcome::kInvalid;
                    row->answer.reason = "a short response";
                    return;
                  }
                  // The table has room only for counts, while the JSON carries the lists
                  // themselves: 3 workstations give the cell "3" and an array of three node and
                  // name pairs.
                  row->cells = {info.version, std::to_string(info.workstations.size()),
                                std::to_string(info.units.size())};
                  apps::PutBytes(row->json, "version", info.version);
                  // Made as an array from the start so that a station without workstations shows
                  // [] and not null.
                  nlohmann::json workstations = nlohmann::json::array();
                  for (const auto& w : info.workstations)
                    workstations.push_back({{"node", w.node}, {"name", w.name}});
                  row->json["workstations"] = workstations;
                  row->json["units"] = info.units;
                });
          }};
}

}  // namespace puxfleet
