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
constexpr int kExitRefused = 9;     // the station's security rules refused the request
// puxras get: the failure statuses of a retrieval, and what the program itself refuses.
constexpr int kExitLogUnavailable = 5;  // status 5: the system error log could not be fetched
constexpr int kExitNotCopied = 6;       // status 9: no such file, or the work file is gone
constexpr int kExitReadFailed = 7;      // status 14: reading the work file failed
constexpr int kExitTooLarge = 8;        // more than 65,536 full chunks
constexpr int kExitLocalWrite = 10;     // the file on this machine could not be written
constexpr int kExitInterrupted = 130;   // interrupted; nothing saved

// Options of the program itself, accepted before or after the command.
struct GlobalOptions {
  std::string station;   // --station DIR
  bool direct = false;   // --direct: handle the request in this process
  double timeout = 30;   // --timeout SECONDS: how long to wait for the station host's response
  std::string connect;   // --connect HOST:PORT: the station host over TCP with TLS
  std::string key_file;  // --key-file FILE (else PUXRAS_KEY_FILE): the key for --connect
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
Command AddStatesCommand(CLI::App& app, const GlobalOptions& global);
Command AddItemsCommand(CLI::App& app, const GlobalOptions& global);
Command AddFilesCommand(CLI::App& app, const GlobalOptions& global);
Command AddGetCommand(CLI::App& app, const GlobalOptions& global);

}  // namespace puxras
