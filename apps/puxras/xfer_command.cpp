// puxras xfer: has the station build a diagnostic transfer file at an OS/2 path of its own.
#include <cstdio>
#include <iostream>
#include <memory>

#include "apps/common/non_empty.h"
#include "apps/common/status_text.h"
#include "apps/puxras/command.h"
#include "apps/puxras/requests.h"
#include "apps/puxras/road.h"

namespace puxras {
namespace {

constexpr std::uint8_t kTypeCreate = 6;
constexpr std::uint16_t kFunction = 2;

struct Options {
  std::string path;
  bool overwrite = false;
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
              std::cerr << "puxras xfer: no response\n";
              return NoResponseExit();
            }
            const std::uint16_t status = ResponseStatus(response);
            std::printf("status %u: %s\n", status, apps::StatusText(status).c_str());
            return status == 0 ? kExitOk : kExitStatus;
          }};
}

}  // namespace puxras
