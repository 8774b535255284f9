// The commands of puxras. Each command lives in a file of its own: it adds its subcommand to
// the program and returns the function that runs it once the command line has been parsed.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace puxras {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the station or the request failed; the message says why
constexpr int kExitUsage = 2;
constexpr int kExitStatus = 3;      // the request was answered with a failure status
constexpr int kExitNoResponse = 4;  // the request got no response (over the socket: in time)

// Options of the program itself, accepted before or after the command.
struct GlobalOptions {
  std::string station;  // --station DIR
  bool direct = false;  // --direct: handle the request in this process
  double timeout = 30;  // --timeout SECONDS: how long to wait for the station host's response
};

struct Command {
  CLI::App* sub;
  std::function<int()> run;
};

Command AddRawCommand(CLI::App& app, const GlobalOptions& global);
Command AddLogCommand(CLI::App& app, const GlobalOptions& global);
Command AddSettingsCommand(CLI::App& app, const GlobalOptions& global);
Command AddAuditCommand(CLI::App& app, const GlobalOptions& global);
Command AddStationCommand(CLI::App& app, const GlobalOptions& global);
Command AddXferCommand(CLI::App& app, const GlobalOptions& global);
Command AddXferShowCommand(CLI::App& app, const GlobalOptions& global);

}  // namespace puxras
