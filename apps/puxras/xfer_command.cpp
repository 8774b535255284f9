// puxras xfer: has the station build a diagnostic transfer file at an OS/2 path of its own.
#include <cstdio>
#include <iostream>
#include <memory>

#include "apps/common/json_style.h"
#include "apps/common/non_empty.h"
#include "apps/puxras/change_report.h"
#include "apps/puxras/command.h"
#include "apps/puxras/requests.h"
#include "apps/puxras/road.h"
#include "rassrd/platform/message_layout.h"

namespace puxras {
namespace {

constexpr std::uint16_t kFunction = 2;

struct Options {
  std::string path;
  bool overwrite = false;
  bool json = false;
};

}  // namespace

Command AddXferCommand(CLI::App& app, const GlobalOptions& global) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "xfer", "Build a diagnostic transfer file on the station (show it with xfer-show)");
  sub->add_option("PATH", o->path, "OS/2 path of the file to build, e.g. 'C:\\XFER.DAT'")
      ->required()
      ->check(apps::NonEmptyArgument());
  sub->add_flag("--overwrite", o->overwrite, "Replace the file when it exists");
  sub->add_flag("--json", o->json, "Show what was asked and the answer as JSON (docs/json.md)");
  return {sub, [&global, o] {
            std::string body(1, o->overwrite ? '\1' : '\0');
            body += o->path;
            body.push_back('\0');
            std::string response, err;
            if (!Exchange(global, RequestMessage(kTypeCreate, kFunction, body), &response, &err)) {
              std::cerr << "puxras xfer: " << err << "\n";
              return kExitFailed;
            }
            if (response.empty()) {
              std::cerr << "puxras xfer: " << NoResponseText(global) << "\n";
              return NoResponseExit();
            }
            nlohmann::json asked = {{"overwrite", o->overwrite}};
            apps::PutBytes(asked, "path", o->path);
            return ReportChange(o->json, "xfer", asked, ResponseStatus(response));
          }};
}

}  // namespace puxras
