// puxras settings: the settings record, and changes of the audit path and the program.
//
// The station sets a whole group of the record at once: the audit path with auditValue and
// auditOption, or the program's name with programFlag, programOption and programBits (and
// programValue, always 0). A change therefore queries the record first and sends back the
// values of every field of the group the user did not name.
#include <cstdio>
#include <iostream>
#include <memory>

#include "apps/common/json_style.h"
#include "apps/common/settings_change.h"
#include "apps/common/settings_record.h"
#include "apps/puxras/change_report.h"
#include "apps/puxras/command.h"
#include "apps/puxras/requests.h"
#include "apps/puxras/road.h"
#include "rassrd/platform/message_layout.h"
#include "rassrd/platform/settings_layout.h"
#include "rassrd/platform/bytes.h"

namespace puxras {
namespace {

constexpr const char* kGroupsHelp =
    "The station stores a whole group at once: the audit path with auditValue and auditOption, "
    "or the program's name with programFlag, programOption and programBits (programValue "
    "becomes 0). The command queries the record first and sends back every field of the group "
    "you do not give, so only what you name changes. Two users changing the same group at once "
    "may undo each other's fields: the change that arrives last is stored whole.";

struct Options {
  bool json = false;
  std::string path;
  std::uint32_t value = 0;
  unsigned option = 0;
  std::string program;
  unsigned flag = 0;
  unsigned bits = 0;
};

// The record as the station holds it now; kExitOk, or the exit code after a message.
int Fetch(const GlobalOptions& global, const std::string& what, apps::SettingsRecord* record) {
  std::string response, err;
  if (!Exchange(global, RequestMessage(5, kFunctionSettings, ""), &response, &err)) {
    std::cerr << "puxras " << what << ": " << err << "\n";
    return kExitFailed;
  }
  if (response.size() < kQueryResponseSize) {
    std::cerr << "puxras " << what << ": "
              << (response.empty() ? "no response to the query" : "a short response") << "\n";
    return response.empty() ? NoResponseExit() : kExitFailed;
  }
  *record = apps::DecodeSettings(BytesOf(response).data() + kMsgRecord);
  return kExitOk;
}

int Query(const GlobalOptions& global, bool json) {
  apps::SettingsRecord record;
  if (const int rc = Fetch(global, "settings", &record); rc != kExitOk) return rc;
  if (json) {
    nlohmann::json j = apps::SettingsJson(record);
    j["schema"] = apps::kJsonSchema;
    std::printf("%s\n", j.dump(2).c_str());
  } else {
    std::printf("%s", apps::SettingsTable(record).c_str());
  }
  return kExitOk;
}

// Sends a change request; the status it got, or nothing after a message with *rc set.
bool Change(const GlobalOptions& global, const std::string& body, const char* what,
            std::uint16_t* status, int* rc) {
  std::string response, err;
  if (!Exchange(global, RequestMessage(1, kFunctionSettings, body), &response, &err)) {
    std::cerr << "puxras settings " << what << ": " << err << "\n";
    *rc = kExitFailed;
    return false;
  }
  if (response.empty()) {
    std::cerr << "puxras settings " << what << ": " << NoResponseText(global) << "\n";
    *rc = NoResponseExit();
    return false;
  }
  *status = ResponseStatus(response);
  return true;
}

// A value is sent as it is, never cut: one longer than its field is refused.
bool Fits(const std::string& value, const char* what, const char* field) {
  if (value.size() <= kPathField) return true;
  std::cerr << "puxras settings " << what << ": " << value.size() << " bytes; " << field
            << " holds at most " << kPathField << "\n";
  return false;
}

int SetAuditPath(const GlobalOptions& global, const Options& o, bool value_given,
                 bool option_given) {
  if (!Fits(o.path, "audit-path", "the audit path")) return kExitUsage;
  apps::SettingsRecord now;
  if (const int rc = Fetch(global, "settings audit-path", &now); rc != kExitOk) return rc;
  apps::SettingsRecord group = now;
  if (option_given) group.audit_option = static_cast<std::uint8_t>(o.option);
  if (value_given) group.audit_value = o.value;
  const std::string body = apps::AuditPathBody(group, o.path);
  std::uint16_t status = 0;
  int rc = kExitOk;
  if (!Change(global, body, "audit-path", &status, &rc)) return rc;
  nlohmann::json asked = {{"audit_option", group.audit_option}, {"audit_value", group.audit_value}};
  apps::PutBytes(asked, "audit_path", o.path);
  return ReportChange(o.json, "settings audit-path", asked, status);
}

int SetProgram(const GlobalOptions& global, const Options& o, bool flag_given, bool bits_given,
               bool option_given) {
  if (!Fits(o.program, "program", "the program name")) return kExitUsage;
  apps::SettingsRecord now;
  if (const int rc = Fetch(global, "settings program", &now); rc != kExitOk) return rc;
  const unsigned flag = flag_given ? o.flag : now.program_flag;
  const unsigned bits = bits_given ? o.bits : now.program_bits;
  apps::SettingsRecord group = now;
  if (option_given) group.program_option = static_cast<std::uint8_t>(o.option);
  group.program_flag = static_cast<std::uint8_t>(flag);
  group.program_bits = static_cast<std::uint16_t>(bits);
  const std::string body = apps::ProgramBody(group, o.program);
  std::uint16_t status = 0;
  int rc = kExitOk;
  if (!Change(global, body, "program", &status, &rc)) return rc;
  nlohmann::json asked = {
      {"program_option", group.program_option}, {"program_flag", flag}, {"program_bits", bits}};
  apps::PutBytes(asked, "program_name", o.program);
  if (status != kStatusNoProgram) return ReportChange(o.json, "settings program", asked, status);
  std::string why;
  if (flag != 0) {
    why = "programFlag is " + std::to_string(flag) + (flag_given ? "" : " (kept from the record)");
  }
  if ((bits & kProgramBitsMustExist) != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "programBits 0x%04X has bits of 0x%04X", bits,
                  kProgramBitsMustExist);
    why += (why.empty() ? "" : " and ") + std::string(text) +
           (bits_given ? "" : " (kept from the record)");
  }
  return ReportChange(o.json, "settings program", asked, status,
                      "stored but not announced: the station did not find the program " +
                          o.program + ", which it looks for because " + why);
}

}  // namespace

Command AddSettingsCommand(CLI::App& app, const GlobalOptions& global) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "settings", "Show the settings record; change the audit path or the program");
  sub->add_flag("--json", o->json, "Show the record as JSON");
  CLI::App* audit = sub->add_subcommand(
      "audit-path",
      "Set the audit path (its folder must exist); auditValue and auditOption stay "
      "as they are unless given");
  audit->footer(kGroupsHelp);
  audit->add_flag("--json", o->json, "Show what was asked and the answer as JSON (docs/json.md)");
  audit->add_option("PATH", o->path, "OS/2 path of the audit file, at most 64 bytes")->required();
  CLI::Option* value = audit->add_option("--value", o->value, "auditValue to store");
  CLI::Option* audit_option =
      audit->add_option("--option", o->option, "auditOption to store (0-255)")
          ->check(CLI::Range(0, 255));
  CLI::App* program = sub->add_subcommand(
      "program",
      "Set the program name; programFlag, programBits and programOption stay as they "
      "are unless given");
  program->footer(std::string(kGroupsHelp) +
                  " When the stored or given programFlag is nonzero, or programBits has any bit "
                  "of 0x7F00, the station checks that the program exists: status 15 means the "
                  "values were stored but the change was not announced.");
  program->add_flag("--json", o->json, "Show what was asked and the answer as JSON (docs/json.md)");
  program
      ->add_option("NAME", o->program,
                   "Program name, bare (searched along PATH) or with a path, at most 64 bytes")
      ->required();
  CLI::Option* flag =
      program
          ->add_option("--flag", o->flag,
                       "programFlag: nonzero makes the program's existence required")
          ->check(CLI::Range(0, 255));
  CLI::Option* bits = program
                          ->add_option("--bits", o->bits,
                                       "programBits (0-65535); bits 8-14 make existence required")
                          ->check(CLI::Range(0, 65535));
  CLI::Option* program_option = program->add_option("--option", o->option, "programOption (0-255)")
                                    ->check(CLI::Range(0, 255));
  return {sub, [&global, o, audit, program, value, audit_option, flag, bits, program_option] {
            if (audit->parsed()) {
              return SetAuditPath(global, *o, value->count() > 0, audit_option->count() > 0);
            }
            if (program->parsed()) {
              return SetProgram(global, *o, flag->count() > 0, bits->count() > 0,
                                program_option->count() > 0);
            }
            return Query(global, o->json);
          }};
}

}  // namespace puxras
