// The commands of puxfleet. Each lives in a file of its own: it adds its subcommand to the
// program and returns the function that runs it once the command line has been parsed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace puxfleet {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a station failed, or the bus could not be used
constexpr int kExitUsage = 2;
constexpr int kExitDeclined = 3;  // a change was not confirmed

// A default that keeps a few hundred stations' requests in flight at once.
constexpr unsigned kDefaultJobs = 256;

struct GlobalOptions {
  std::string bus_file;  // --bus FILE (else $PUXFLEET_BUS, else ~/.config/puxfleet/bus.toml)
  std::vector<std::string> patterns;  // --stations PATTERN: globs on station ids; none: all
  unsigned jobs = kDefaultJobs;       // -j N: requests in flight
  double timeout = 10;                // --timeout SECONDS: for each station's answer
  bool yes = false;                   // --yes: change without asking
  bool json = false;                  // --json
};

struct Command {
  CLI::App* sub;
  std::function<int()> run;
};

Command AddStationsCommand(CLI::App& app, const GlobalOptions& global);
Command AddSettingsCommand(CLI::App& app, const GlobalOptions& global);
Command AddRawCommand(CLI::App& app, const GlobalOptions& global);
Command AddAuditCommand(CLI::App& app, const GlobalOptions& global);
Command AddStationCommand(CLI::App& app, const GlobalOptions& global);
Command AddStatesCommand(CLI::App& app, const GlobalOptions& global);
Command AddItemsCommand(CLI::App& app, const GlobalOptions& global);
Command AddXferCommand(CLI::App& app, const GlobalOptions& global);
Command AddFilesCommand(CLI::App& app, const GlobalOptions& global);
Command AddGetCommand(CLI::App& app, const GlobalOptions& global);
Command AddLogCommand(CLI::App& app, const GlobalOptions& global);
Command AddInitBusCommand(CLI::App& app, const GlobalOptions& global);

}  // namespace puxfleet
