// The commands of puxstation. Each command lives in a file of its own (init_command.cpp,
// check_command.cpp, ...): it adds its subcommand to the program and returns the function
// that runs it once the command line has been parsed.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace puxstation {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// puxstation status: no host runs on the station (as systemctl status says of a stopped unit).
constexpr int kExitNotRunning = 3;

// Options of the program itself, accepted before or after the command.
struct GlobalOptions {
  std::string station;  // --station DIR
};

struct Command {
  CLI::App* sub;
  // Does the command's work; returns the exit code.
  std::function<int()> run;
};

// The station folder: --station, else $PUXRAS_STATION, else the default folder. False with a
// message when none of them gives a folder.
bool StationFolder(const GlobalOptions& global, std::string* dir, std::string* err);

// StationFolder, and false with a message naming the next step when it holds no station.
bool ExistingStationFolder(const GlobalOptions& global, std::string* dir, std::string* err);

// Opens the station in this process (ExistingStationFolder, then emu::StationOpen).
bool OpenStation(const GlobalOptions& global, std::string* dir, std::string* err);

Command AddInitCommand(CLI::App& app, const GlobalOptions& global);
Command AddCheckCommand(CLI::App& app, const GlobalOptions& global);
Command AddRunCommand(CLI::App& app, const GlobalOptions& global);
Command AddStatusCommand(CLI::App& app, const GlobalOptions& global);
Command AddStopCommand(CLI::App& app, const GlobalOptions& global);
Command AddResetCommand(CLI::App& app, const GlobalOptions& global);
Command AddRemoveObjectCommand(CLI::App& app, const GlobalOptions& global);
Command AddAuditEventCommand(CLI::App& app, const GlobalOptions& global);
Command AddTraceCommand(CLI::App& app, const GlobalOptions& global);

}  // namespace puxstation
