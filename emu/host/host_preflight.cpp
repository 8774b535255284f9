/*
 * Gathers what would keep a host from starting on a station, in an order where later checks use
 * what earlier ones loaded. HostProblems therefore returns early when the station, its
 * configuration or its transport settings fail, while a bad socket path, key file or fleet section
 * does not hide other problems.
 */
#include "emu/host/host_preflight.h"

#include <unistd.h>

#include <sstream>

#include "emu/host/fleet_config.h"
#include "emu/host/psk_keys.h"
#include "emu/host/transport_config.h"
#include "emu/station/config.h"
#include "emu/station/station_init.h"

namespace emu::host {

std::vector<std::string> HostProblems(const std::string& dir) {
  std::vector<std::string> problems;
  std::string err;
  if (!SocketPathFits(SocketPath(dir), &err)) problems.push_back(err);
  if (!StationThere(dir, &err)) {
    problems.push_back(err);
    return problems;
  }
  StationConfig station;
  if (!LoadConfig(dir, &station, &err)) {
    // LoadConfig may report several problems in one text; each line becomes its own entry.
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) problems.push_back(line);
    return problems;
  }
  TransportConfig cfg;
  if (!TransportConfigFromText(dir, station.text, &cfg, &err)) {
    problems.push_back(err);
    return problems;
  }
  if (cfg.has_tcp) {
    // Loaded only to see whether the key file is usable; the keys are dropped at the end of this
    // block.
    PskKeys keys;
    if (!LoadPskKeys(cfg.key_file, geteuid(), &keys, &err)) problems.push_back(err);
  }
  FleetConfig fleet;
  if (!FleetConfigFromText(dir, station.text, geteuid(), &fleet, &err)) problems.push_back(err);
  return problems;
}

}  // namespace emu::host
