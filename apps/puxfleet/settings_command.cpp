// puxfleet settings: every station's settings record in one table; and a change of the audit
// path or the program on every station. A change first reads each station's record, so that
// what the person does not name stays as each station has it, then sends each station its
// change once.
#include <iostream>
#include <memory>

#include "apps/common/json_style.h"
#include "apps/common/settings_change.h"
#include "apps/common/settings_record.h"
#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_report.h"
#include "apps/puxfleet/fleet_session.h"
#include "apps/puxras/requests.h"

namespace puxfleet {
namespace {

constexpr std::uint16_t kFunction = 1;
constexpr std::size_t kRecordOffset = 11;
constexpr std::size_t kQueryResponseSize = kRecordOffset + apps::kSettingsRecordSize + 1;

struct Options {
  std::string path;
  std::string program;
};

std::optional<apps::SettingsRecord> Record(const Answer& a) {
  if (a.outcome != Outcome::kAnswered || a.response.size() < kQueryResponseSize) return std::nullopt;
  return apps::DecodeSettings(reinterpret_cast<const unsigned char*>(a.response.data()) + kRecordOffset);
}

ReportRow QueryRow(const Answer& a) {
  ReportRow row{a, std::nullopt, {}, nlohmann::json::object()};
  if (a.outcome != Outcome::kAnswered) return row;
  row.status = puxras::ResponseStatus(a.response);
  if (const auto r = Record(a)) {
    row.cells = {apps::Printable(r->audit_path), std::to_string(r->audit_value), std::to_string(r->audit_option),
                 apps::Printable(r->program_name)};
    row.json["settings"] = apps::SettingsJson(*r);
  } else if (row.status == 0) {
    row.answer.outcome = Outcome::kInvalid;
    row.answer.reason = "a short response";
  }
  return row;
}

const std::vector<std::string> kColumns = {"AUDIT PATH", "VALUE", "OPTION", "PROGRAM"};

int Query(const GlobalOptions& global) {
  FleetLink link;
  std::vector<std::string> ids;
  if (const int rc = OpenFleet(global, "settings", &link, &ids); rc != kExitOk) return rc;
  const std::string query = puxras::RequestMessage(5, kFunction, "");
  std::vector<ReportRow> rows;
  for (const Answer& a : AskEach(link, global, "settings", ids, [&](const std::string&) { return query; }, false)) {
    rows.push_back(QueryRow(a));
  }
  return PrintReport(global, "settings", kColumns, rows);
}

// Reads every station's record, then sends each the change body(record) once.
int Change(const GlobalOptions& global, const std::string& command, const std::string& what,
           const std::function<std::string(const apps::SettingsRecord&)>& body) {
  FleetLink link;
  std::vector<std::string> ids;
  if (const int rc = OpenFleet(global, command, &link, &ids); rc != kExitOk) return rc;
  if (!Confirm(global, command, what, ids.size())) return kExitDeclined;
  const std::string query = puxras::RequestMessage(5, kFunction, "");
  std::map<std::string, apps::SettingsRecord> records;
  std::vector<ReportRow> rows;
  std::vector<std::string> reachable;
  for (const Answer& a : AskEach(link, global, command, ids, [&](const std::string&) { return query; }, false)) {
    if (const auto r = Record(a)) {
      records[a.station] = *r;
      reachable.push_back(a.station);
    } else {
      ReportRow row = QueryRow(a);
      row.cells = {"not changed: its settings could not be read"};
      rows.push_back(std::move(row));
    }
  }
  for (const Answer& a : AskEach(link, global, command, reachable,
                                 [&](const std::string& id) {
                                   return puxras::RequestMessage(1, kFunction, body(records[id]));
                                 },
                                 true)) {
    ReportRow row{a, std::nullopt, {}, nlohmann::json::object()};
    if (a.outcome == Outcome::kAnswered) row.status = puxras::ResponseStatus(a.response);
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(), [](const ReportRow& x, const ReportRow& y) { return x.answer.station < y.answer.station; });
  return PrintReport(global, command, {}, rows);
}

}  // namespace

Command AddSettingsCommand(CLI::App& app, const GlobalOptions& global) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("settings", "Show every station's settings record; change the audit path or the program");
  CLI::App* audit = sub->add_subcommand(
      "audit-path", "Set the audit path on every station; each keeps its auditValue and auditOption");
  audit->add_option("PATH", o->path, "OS/2 path of the audit file, at most 64 bytes")->required();
  CLI::App* program = sub->add_subcommand(
      "program", "Set the program name on every station; each keeps its programFlag, programBits and programOption");
  program->add_option("NAME", o->program, "Program name, at most 64 bytes")->required();
  return {sub, [&global, o, audit, program] {
            if (audit->parsed()) {
              if (!apps::SettingsFieldFits(o->path)) {
                std::cerr << "puxfleet settings audit-path: the audit path holds at most 64 bytes\n";
                return kExitUsage;
              }
              return Change(global, "settings audit-path", "set the audit path to " + o->path,
                            [o](const apps::SettingsRecord& now) { return apps::AuditPathBody(now, o->path); });
            }
            if (program->parsed()) {
              if (!apps::SettingsFieldFits(o->program)) {
                std::cerr << "puxfleet settings program: the program name holds at most 64 bytes\n";
                return kExitUsage;
              }
              return Change(global, "settings program", "set the program to " + o->program,
                            [o](const apps::SettingsRecord& now) { return apps::ProgramBody(now, o->program); });
            }
            return Query(global);
          }};
}

}  // namespace puxfleet
