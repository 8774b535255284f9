// puxras settings: the settings record, and changes of the audit path and the program.
#include <cstdio>
#include <iostream>
#include <memory>

#include "apps/common/settings_record.h"
#include "apps/common/status_text.h"
#include "apps/puxras/command.h"
#include "apps/puxras/requests.h"
#include "apps/puxras/road.h"

namespace puxras {
namespace {

constexpr std::uint16_t kFunction = 1;

struct Options {
  bool json = false;
  std::string path;
  std::uint32_t value = 0;
  unsigned option = 0;
  std::string program;
  unsigned flag = 0;
  unsigned bits = 0;
};

int Query(const GlobalOptions& global, bool json) {
  std::string response, err;
  if (!Exchange(global, RequestMessage(5, kFunction, ""), &response, &err)) {
    std::cerr << "puxras settings: " << err << "\n";
    return kExitFailed;
  }
  if (response.size() < 153) {
    std::cerr << "puxras settings: " << (response.empty() ? "no response" : "a short response") << "\n";
    return response.empty() ? kExitNoResponse : kExitFailed;
  }
  const auto record = apps::DecodeSettings(reinterpret_cast<const unsigned char*>(response.data()) + 11);
  if (json) {
    std::printf("%s\n", apps::SettingsJson(record).dump(2).c_str());
  } else {
    std::printf("%s", apps::SettingsTable(record).c_str());
  }
  return kExitOk;
}

// Sends a change request and prints its status.
int Change(const GlobalOptions& global, const std::string& body, const char* what) {
  std::string response, err;
  if (!Exchange(global, RequestMessage(1, kFunction, body), &response, &err)) {
    std::cerr << "puxras settings " << what << ": " << err << "\n";
    return kExitFailed;
  }
  if (response.empty()) {
    std::cerr << "puxras settings " << what << ": no response\n";
    return kExitNoResponse;
  }
  const std::uint16_t status = ResponseStatus(response);
  std::printf("status %u: %s\n", status, apps::StatusText(status).c_str());
  return status == 0 ? kExitOk : kExitStatus;
}

}  // namespace

Command AddSettingsCommand(CLI::App& app, const GlobalOptions& global) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("settings", "Show the settings record; change the audit path or the program");
  sub->add_flag("--json", o->json, "Show the record as JSON");
  CLI::App* audit = sub->add_subcommand("audit-path", "Set the audit path (its folder must exist)");
  audit->add_option("PATH", o->path, "OS/2 path of the audit file, at most 64 characters")->required();
  audit->add_option("--value", o->value, "auditValue to store");
  audit->add_option("--option", o->option, "auditOption to store (0-255)")->check(CLI::Range(0, 255));
  CLI::App* program = sub->add_subcommand("program", "Set the program name and its settings");
  program->add_option("NAME", o->program, "Program name, bare (searched along PATH) or with a path")->required();
  program->add_option("--flag", o->flag, "programFlag: nonzero makes the program's existence required")
      ->check(CLI::Range(0, 255));
  program->add_option("--bits", o->bits, "programBits (0-65535); bits 8-14 make existence required")
      ->check(CLI::Range(0, 65535));
  program->add_option("--option", o->option, "programOption (0-255)")->check(CLI::Range(0, 255));
  return {sub, [&global, o, audit, program] {
            std::string body(143, '\0');
            if (audit->parsed()) {
              body[0] = 2;
              body[3] = static_cast<char>(o->option);
              PutLe(body, 7, o->value, 4);
              body.replace(15, 64, FixedField(o->path, 64));
              return Change(global, body, "audit-path");
            }
            if (program->parsed()) {
              body[0] = 3;
              body[2] = static_cast<char>(o->option);
              body[4] = static_cast<char>(o->flag);
              PutLe(body, 5, o->bits, 2);
              body.replace(79, 64, FixedField(o->program, 64));
              return Change(global, body, "program");
            }
            return Query(global, o->json);
          }};
}

}  // namespace puxras
