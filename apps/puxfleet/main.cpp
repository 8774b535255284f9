// puxfleet: asks many stations on the fleet's NATS bus at once and reports every station's
// outcome in one table.
#include <iostream>
#include <vector>

#include "apps/common/command_line.h"
#include "apps/common/non_empty.h"
#include "apps/puxfleet/command.h"
#include "emu/bus/bus.h"

namespace {

// Upper bound, in milliseconds, that main hands to bus::Release once a command has run.
constexpr int kReleaseMs = 2000;

constexpr const char* kAbout =
    "puxfleet asks the stations of a fleet, over its NATS cluster, for their settings and other "
    "answers, and changes them, many at once; every command ends with a table of each station's "
    "outcome (docs/fleet.md).";

constexpr const char* kExitCodes =
    "Exit codes: 0 every station asked answered with success; 1 a station failed (refused, no "
    "response, not on the bus, timed out, outcome unknown, a failure status) or the bus could not "
    "be used; 2 usage error; 3 a change was not confirmed.";

// Pairs a command's name with a sample line for it, and goes to AddHelpCommand, so a renamed
// command needs its entry changed too. The doubled backslashes leave single ones in the text: in
// the raw sample the shell's printf gets \x05 and makes the byte itself.
const apps::CommandExample kExamples[] = {
    {"stations", "puxfleet stations --json"},
    {"settings", "puxfleet --stations 'shop-*' settings audit-path 'C:\\RAS\\AUDIT.DAT' --yes"},
    {"audit", "puxfleet --yes audit on dcp smi"},
    {"station", "puxfleet station --json"},
    {"states", "puxfleet --stations 'shop-0*' states"},
    {"items", "puxfleet items --json"},
    {"files", "puxfleet files --json"},
    {"get", "puxfleet --stations 'shop-*' get \"Message Log\" -o logs"},
    {"log", "puxfleet --stations 'shop-*' log -n 20 --kind os-call"},
    {"xfer", "puxfleet --yes xfer 'C:\\XFER.DAT' --overwrite"},
    {"raw", "printf '\\x05\\x01\\x34\\x12\\x00\\x00\\x01\\x00\\x0a\\x00' | puxfleet raw"},
    {"init-bus", "puxfleet init-bus fleet --stations 20 --operators alice,bob"},
};

}  // namespace

int main(int argc, char** argv) {
  using namespace puxfleet;
  CLI::App app{kAbout, "puxfleet"};
  apps::SetUpHelp(app, apps::VersionText("puxfleet"));
  // The Add...Command functions take this by reference before app.parse has filled it, so they may
  // read its values only when their command runs, not while it is being added.
  GlobalOptions global;
  app.add_option(
         "--bus", global.bus_file,
         "The operator's bus file (default: $PUXFLEET_BUS, else ~/.config/puxfleet/bus.toml)")
      ->type_name("FILE")
      ->check(apps::NonEmptyArgument());
  app.add_option("--stations", global.patterns,
                 "Ask only the stations whose id matches this glob; may be repeated")
      ->type_name("PATTERN")
      ->check(apps::NonEmptyArgument());
  app.add_option("-j,--jobs", global.jobs, "Requests in flight at once (default 256)")
      ->type_name("N")
      ->check(CLI::Range(1u, 65536u));
  app.add_option("--timeout", global.timeout,
                 "Seconds to wait for each station's answer (default 10)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.1, 3600.0));
  app.add_flag("--yes", global.yes, "Change more than one station without asking");
  app.add_flag("--json", global.json, "Show the result as JSON (docs/fleet.md)");
  // Lets an option of the main program stand after the command's name, as in "puxfleet stations
  // --json". It is set before the commands are added because a CLI11 subcommand copies this
  // setting from its parent when it is created.
  app.fallthrough();
  app.require_subcommand(1);
  app.footer(kExitCodes);
  const std::vector<Command> commands = {
      AddStationsCommand(app, global), AddSettingsCommand(app, global),
      AddRawCommand(app, global),      AddAuditCommand(app, global),
      AddStationCommand(app, global),  AddStatesCommand(app, global),
      AddItemsCommand(app, global),    AddFilesCommand(app, global),
      AddXferCommand(app, global),     AddGetCommand(app, global),
      AddLogCommand(app, global),      AddInitBusCommand(app, global),
  };
  std::string topic;
  CLI::App* help = apps::AddHelpCommand(app, kExamples, &topic);
  // Done before parse so that a mistyped command gets this message and not CLI11's own. An empty
  // word means there is nothing to complain of.
  if (const std::string word = apps::UnknownCommandWord(app, argc, argv); !word.empty()) {
    std::cerr << "puxfleet: " << apps::UnknownCommandMessage(app, word) << "\n";
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help and --version too; app.exit prints the text and gives 0 for those.
    // Its other codes, which differ by kind of error, all become kExitUsage.
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  // The help command has no entry in commands, so it must be handled before the loop, which would
  // otherwise end in kExitUsage.
  if (help->parsed()) return apps::RunHelpCommand(app, topic);
  // A parent command counts as parsed when one of its own subcommands was given, so "settings
  // audit-path" is found here under settings.
  for (const Command& c : commands) {
    if (!c.sub->parsed()) continue;
    const int rc = c.run();
    // The bus's threads end before the process does, which tears down what they still use.
    bus::Release(kReleaseMs);
    return rc;
  }
  return kExitUsage;
}
