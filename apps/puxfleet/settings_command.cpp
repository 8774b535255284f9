// puxfleet settings: every station's settings record in one table; and a change of the audit
// path or the program on every station, each keeping the rest of its own record.
#include <iostream>
#include <memory>

#include "apps/common/settings_change.h"
#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_report.h"
#include "apps/puxfleet/fleet_session.h"
#include "apps/puxfleet/settings_rounds.h"

namespace puxfleet {
namespace {

// Each field belongs to one subcommand and stays empty unless that one is given.
struct Options {
  std::string path;
  std::string program;
};

// Shows the records without changing them. OpenFleet gives the link and the station ids, or an
// exit code that is passed on as it is. One query text serves all stations, and SettingsRow makes
// a row even from an answer that failed, so such a station still appears in the table.
int Query(const GlobalOptions& global) {
  FleetLink link;
  std::vector<std::string> ids;
  if (const int rc = OpenFleet(global, "settings", &link, &ids); rc != kExitOk) return rc;
  const std::string query = SettingsQuery();
  std::vector<ReportRow> rows;
  for (const Answer& a : AskEach(
           link, global, "settings", ids, [&](const std::string&) { return query; }, false)) {
    rows.push_back(SettingsRow(a));
  }
  return PrintReport(global, "settings", {"AUDIT PATH", "VALUE", "OPTION", "PROGRAM"}, rows);
}

// Called before the bus is opened, so a value that does not fit is refused as a usage error
// without asking a station.
int TooLong(const char* command, const char* field) {
  std::cerr << "puxfleet " << command << ": " << field << " holds at most 64 bytes\n";
  return kExitUsage;
}

}  // namespace

// Neither subcommand is required: plain "settings" reaches Query at the end of the run function.
// The options are held by a shared pointer because parsing and running happen after this function
// has returned.
Command AddSettingsCommand(CLI::App& app, const GlobalOptions& global) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "settings", "Show every station's settings record; change the audit path or the program");
  CLI::App* audit = sub->add_subcommand(
      "audit-path",
      "Set the audit path on every station; each keeps its auditValue and auditOption");
  audit->add_option("PATH", o->path, "OS/2 path of the audit file, at most 64 bytes")->required();
  CLI::App* program = sub->add_subcommand("program",
                                          "Set the program name on every station; each keeps its "
                                          "programFlag, programBits and programOption");
  program->add_option("NAME", o->program, "Program name, at most 64 bytes")->required();
  return {
      sub, [&global, o, audit, program] {
        if (audit->parsed()) {
          if (!apps::SettingsFieldFits(o->path))
            return TooLong("settings audit-path", "the audit path");
          // The function is called with a station's own record, and only the path in it is
          // replaced. If one station has auditValue 1 and another 3, each is sent its own value
          // back; one body made for all would level them.
          return ChangeFromSettings(
              global, "settings audit-path", "set the audit path to " + o->path,
              [o](const apps::SettingsRecord& now) { return apps::AuditPathBody(now, o->path); });
        }
        if (program->parsed()) {
          if (!apps::SettingsFieldFits(o->program))
            return TooLong("settings program", "the program name");
          // Works as for the audit path: the new name is combined with the record that the station
          // itself returned, so its other program fields go back as they came.
          return ChangeFromSettings(
              global, "settings program", "set the program to " + o->program,
              [o](const apps::SettingsRecord& now) { return apps::ProgramBody(now, o->program); });
        }
        return Query(global);
      }};
}

}  // namespace puxfleet
