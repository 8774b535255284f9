// puxras: sends requests to a station's request handler and shows the answers.
#include <iostream>
#include <vector>

#include "apps/common/command_line.h"
#include "apps/common/non_empty.h"
#include "apps/common/station_folder.h"
#include "apps/puxras/command.h"
#include "apps/puxras/socket_road.h"

namespace {

constexpr const char* kAbout =
    "puxras asks a station's RAS request handler for its settings, station information, lists "
    "and files, and changes its settings.";

constexpr const char* kExitCodes =
    "Exit codes: 0 done (raw with --direct: also when the request gets no response); 1 the "
    "station could not be used, the message says why; 2 usage error; 3 the request was "
    "answered with a failure status; 4 the request got no response (over the socket: the host "
    "said the station gives none, or none came within the time-out); 9 the station's security "
    "rules refused the request. get also: 5 the system error log could not be fetched; 6 no such "
    "file, or the work file is gone; 7 reading the work file failed; 8 the file is too large "
    "for chunked retrieval; 10 the local file could not be written; 130 interrupted, nothing "
    "saved.";

// One example a command, shown at the end of its help.
const apps::CommandExample kExamples[] = {
    {"raw", "puxras raw < request.bin | xxd"},
    {"log", "puxras log -n 20 --kind 1 --since '2026-12-24 08:00'"},
    {"settings", "puxras settings audit-path 'C:\\RAS\\AUDIT.LOG' --value 7"},
    {"audit", "puxras audit on dcp smi"},
    {"station", "puxras station --json"},
    {"xfer", "puxras xfer 'C:\\XFER.DAT' --overwrite"},
    {"xfer-show", "puxras xfer-show XFER.DAT --extract sections"},
    {"states", "puxras states --json > states.json && puxras states apply states.json"},
    {"items", "puxras items save 'C:\\RAS\\ITEMS.LST'"},
    {"files", "puxras files --json"},
    {"get", "puxras get 'Error Log' -o - | xxd | head"},
};

// A time-out must be a positive number of seconds; the message says so instead of the range
// of a double.
CLI::Validator PositiveSeconds() {
  return CLI::Validator(
      [](std::string& value) {
        double seconds = 0;
        if (!CLI::detail::lexical_cast(value, seconds) || !(seconds > 0) || seconds > 1e9) {
          return "'" + value + "' is no time-out: give a number of seconds above 0, such as 30";
        }
        return std::string();
      },
      "", "");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace puxras;
  CLI::App app{kAbout, "puxras"};
  apps::SetUpHelp(app, apps::VersionText("puxras"));
  GlobalOptions global;
  app.add_option("--station", global.station, "The station folder")
      ->type_name("DIR")
      ->check(apps::NonEmptyArgument());
  CLI::Option* direct =
      app.add_flag("--direct", global.direct,
                   "Handle the request in this process instead of sending it to the station host");
  app.add_option("--timeout", global.timeout,
                 "Seconds to wait for the station host's response (default 30, longer than any "
                 "wait of the handler)")
      ->type_name("SECONDS")
      ->check(PositiveSeconds());
  app.add_option(
         "--connect", global.connect,
         "Reach the station host over TCP with TLS and a pre-shared key instead of srd.sock")
      ->type_name("HOST:PORT")
      ->check(apps::NonEmptyArgument())
      ->excludes(direct);
  app.add_option("--key-file", global.key_file,
                 "The key file for --connect: one line IDENTITY HEXKEY, readable by this user only "
                 "(default: $PUXRAS_KEY_FILE)")
      ->type_name("FILE")
      ->check(apps::NonEmptyArgument());
  app.fallthrough();
  app.require_subcommand(1);
  app.footer(std::string(apps::kStationLookupHelp) + "\n" + kExitCodes);
  const std::vector<Command> commands = {
      AddRawCommand(app, global),      AddLogCommand(app, global),
      AddSettingsCommand(app, global), AddAuditCommand(app, global),
      AddStationCommand(app, global),  AddXferCommand(app, global),
      AddXferShowCommand(app, global), AddStatesCommand(app, global),
      AddItemsCommand(app, global),    AddFilesCommand(app, global),
      AddGetCommand(app, global),
  };
  std::string topic;
  CLI::App* help = apps::AddHelpCommand(app, kExamples, &topic);
  if (const std::string word = apps::UnknownCommandWord(app, argc, argv); !word.empty()) {
    std::cerr << "puxras: " << apps::UnknownCommandMessage(app, word) << "\n";
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  if (help->parsed()) return apps::RunHelpCommand(app, topic);
  for (const Command& c : commands) {
    if (c.sub->parsed()) {
      const int rc = c.run();
      CloseHostLink();
      return rc;
    }
  }
  return kExitUsage;
}
