// puxfleet raw: one request message, read from standard input, to every station; each
// response in hex (or, with --json, as response_hex).
#include <iostream>
#include <iterator>

#include "apps/common/json_style.h"
#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_session.h"

namespace puxfleet {

Command AddRawCommand(CLI::App& app, const GlobalOptions& global) {
  // Shared with the run function below: CLI11 writes the flag during parse and the command runs
  // later, both after this function has returned, so a plain local would be gone.
  auto change = std::make_shared<bool>(false);
  CLI::App* sub = app.add_subcommand(
      "raw",
      "Send the request message read from standard input (Message header first, at most 65,531 "
      "bytes) to every station and show each response in hex. It is asked again after a lost "
      "answer unless --change says it changes the station");
  sub->add_flag("--change", *change,
                "The message changes the station: ask before, and send it once only");
  return {sub, [&global, change] {
            std::cin >> std::noskipws;
            // Reads straight from the stream buffer until end of input, so zero bytes, spaces and
            // line ends stay part of the message. The message goes on as read, with no header
            // added.
            const std::string message((std::istreambuf_iterator<char>(std::cin)),
                                      std::istreambuf_iterator<char>());
            return AskAndReport(global, "raw", message, *change, "send this change", {"RESPONSE"},
                                [](ReportRow* row) {
                                  // The same hex text goes into the table's RESPONSE cell and the
                                  // JSON.
                                  row->cells = {apps::Hex(row->answer.response)};
                                  row->json["response_hex"] = apps::Hex(row->answer.response);
                                });
          }};
}

}  // namespace puxfleet
