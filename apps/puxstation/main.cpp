// puxstation: makes an emulated OS/2 station and checks its configuration.
#include <iostream>
#include <vector>

#include "apps/common/command_line.h"
#include "apps/common/non_empty.h"
#include "apps/puxstation/command.h"

namespace {

constexpr const char* kAbout =
    "puxstation makes and looks after an emulated OS/2 station: a folder holding the "
    "configuration station.toml, one folder per drive (drives/C, ...) and the station's "
    "shared objects.";

constexpr const char* kFooter =
    "The station folder is --station DIR (before or after the command), else the environment "
    "variable PUXRAS_STATION, else ${XDG_STATE_HOME:-$HOME/.local/state}/puxras/station.\n"
    "Exit codes: 0 done; 1 the command failed (its message says why); 2 usage error;\n"
    "3 (status) no host runs on the station.";

// One example a command, shown at the end of its help.
const apps::CommandExample kExamples[] = {
    {"init", "puxstation init ~/stations/branch-12"},
    {"check", "puxstation --station ~/stations/branch-12 check"},
    {"run", "puxstation run --station ~/stations/branch-12 &"},
    {"status", "puxstation status --json"},
    {"reset", "puxstation reset --yes"},
    {"remove-object", "puxstation remove-object '\\SEM\\PUXRAS.SEM' --yes"},
    {"audit-event", "puxstation audit-event dcp 'door opened'"},
    {"trace", "puxstation trace on && puxras station && puxstation trace show -n 4"},
};

}  // namespace

int main(int argc, char** argv) {
  using namespace puxstation;
  CLI::App app{kAbout, "puxstation"};
  apps::SetUpHelp(app, apps::VersionText("puxstation"));
  GlobalOptions global;
  app.add_option("--station", global.station, "The station folder")
      ->type_name("DIR")
      ->check(apps::NonEmptyArgument());
  // Lets --station follow the command as well as precede it.
  app.fallthrough();
  app.require_subcommand(1);
  app.footer(kFooter);
  const std::vector<Command> commands = {
      AddInitCommand(app, global),         AddCheckCommand(app, global),
      AddRunCommand(app, global),          AddStatusCommand(app, global),
      AddStopCommand(app, global),         AddResetCommand(app, global),
      AddRemoveObjectCommand(app, global), AddAuditEventCommand(app, global),
      AddTraceCommand(app, global),
  };
  std::string topic;
  CLI::App* help = apps::AddHelpCommand(app, kExamples, &topic);
  if (const std::string word = apps::UnknownCommandWord(app, argc, argv); !word.empty()) {
    std::cerr << "puxstation: " << apps::UnknownCommandMessage(app, word) << "\n";
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  if (help->parsed()) return apps::RunHelpCommand(app, topic);
  for (const Command& c : commands) {
    if (c.sub->parsed()) return c.run();
  }
  return kExitUsage;
}
