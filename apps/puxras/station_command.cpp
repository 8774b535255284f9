// puxras station: the suite's version, the active workstations and the unit identifiers.
#include <cstdio>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "apps/common/json_style.h"
#include "apps/common/settings_record.h"
#include "apps/common/station_info.h"
#include "apps/common/status_text.h"
#include "apps/puxras/command.h"
#include "apps/puxras/requests.h"
#include "apps/puxras/road.h"
#include "rassrd/platform/message_layout.h"
#include "rassrd/platform/bytes.h"

namespace puxras {
namespace {

constexpr std::uint16_t kFunction = 2;

void PrintTable(const apps::StationInfo& info) {
  std::printf("version       %s\n", apps::Printable(info.version).c_str());
  std::printf("workstations  %zu\n", info.workstations.size());
  for (std::size_t i = 0; i < info.workstations.size(); ++i) {
    const auto& w = info.workstations[i];
    std::printf("  %3zu  name %-16s  node %s\n", i + 1, apps::Printable(w.name).c_str(),
                apps::Printable(w.node).c_str());
  }
  std::printf("units         %zu\n", info.units.size());
  for (std::size_t i = 0; i < info.units.size(); ++i) {
    std::printf("  %3zu  %s\n", i + 1, apps::Printable(info.units[i]).c_str());
  }
}

nlohmann::json Json(const apps::StationInfo& info) {
  nlohmann::json workstations = nlohmann::json::array();
  for (const auto& w : info.workstations) {
    nlohmann::json j;
    apps::PutBytes(j, "name", w.name);
    apps::PutBytes(j, "node", w.node);
    workstations.push_back(j);
  }
  nlohmann::json units = nlohmann::json::array();
  nlohmann::json units_hex = nlohmann::json::array();
  for (const auto& u : info.units) {
    units.push_back(apps::Printable(u));
    units_hex.push_back(apps::Hex(u));
  }
  nlohmann::json j = {{"schema", apps::kJsonSchema},
                      {"workstations", workstations},
                      {"units", units},
                      {"units_hex", units_hex}};
  apps::PutBytes(j, "version", info.version);
  return j;
}

}  // namespace

Command AddStationCommand(CLI::App& app, const GlobalOptions& global) {
  CLI::App* sub = app.add_subcommand(
      "station", "Show the suite's version, the active workstations and the units");
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "Show them as JSON: version, workstations (name, node), units");
  return {sub, [&global, json] {
            std::string response, err;
            if (!Exchange(global, RequestMessage(kTypeQuery, kFunction, ""), &response, &err)) {
              std::cerr << "puxras station: " << err << "\n";
              return kExitFailed;
            }
            if (response.empty()) {
              std::cerr << "puxras station: " << NoResponseText(global) << "\n";
              return NoResponseExit();
            }
            const auto info = apps::DecodeStationInfo(BytesOf(response));
            if (info.status != 0) {
              std::printf("status %u: %s\n", info.status, apps::StatusText(info.status).c_str());
              return kExitStatus;
            }
            if (!info.complete) {
              std::cerr << "puxras station: a short response\n";
              return kExitFailed;
            }
            if (*json) {
              std::printf("%s\n", Json(info).dump(2).c_str());
            } else {
              PrintTable(info);
            }
            return kExitOk;
          }};
}

}  // namespace puxras
