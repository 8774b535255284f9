// puxfleet xfer PATH: every station builds a diagnostic transfer file at an OS/2 path of its own.
#include <memory>

#include "apps/common/non_empty.h"
#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_session.h"
#include "apps/puxras/requests.h"
#include "rassrd/platform/message_layout.h"

namespace puxfleet {

Command AddXferCommand(CLI::App& app, const GlobalOptions& global) {
  struct Options {
    std::string path;
    bool overwrite = false;
  };
  // The run function shares ownership, as it reads the options long after this function has
  // returned.
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("xfer", "Have every station build a diagnostic transfer file");
  sub->add_option("PATH", o->path,
                  "OS/2 path of the file to build on each station, e.g. 'C:\\XFER.DAT'")
      ->required()
      ->check(apps::NonEmptyArgument());
  sub->add_flag("--overwrite", o->overwrite, "Replace the file when it exists");
  return {sub, [&global, o] {
            // The body is the overwrite byte, the path and a closing zero: C:\XFER.DAT without
            // --overwrite makes 1 + 11 + 1 = 13 bytes. The count form of the constructor is needed
            // because a string made from the literal "\0" would be empty.
            std::string body(1, o->overwrite ? '\1' : '\0');
            body += o->path;
            body.push_back('\0');
            // Passed as a change. The empty column list and the empty function mean that a row
            // adds nothing of its own to the report.
            return AskAndReport(global, "xfer",
                                puxras::RequestMessage(kTypeCreate, kFunctionStationInfo, body),
                                true, "build the transfer file " + o->path, {}, [](ReportRow*) {});
          }};
}

}  // namespace puxfleet
