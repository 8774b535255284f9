// puxfleet raw: one request message, read from standard input, to every station; each
// response in hex (or, with --json, as response_hex).
#include <iostream>
#include <iterator>

#include "apps/common/json_style.h"
#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_report.h"
#include "apps/puxfleet/fleet_session.h"
#include "apps/puxras/requests.h"

namespace puxfleet {

Command AddRawCommand(CLI::App& app, const GlobalOptions& global) {
  auto change = std::make_shared<bool>(false);
  CLI::App* sub = app.add_subcommand(
      "raw", "Send the request message read from standard input (Message header first, at most 65,531 "
             "bytes) to every station and show each response in hex. It is asked again after a lost "
             "answer unless --change says it changes the station");
  sub->add_flag("--change", *change, "The message changes the station: ask before, and send it once only");
  return {sub, [&global, change] {
            std::cin >> std::noskipws;
            const std::string message((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
            FleetLink link;
            std::vector<std::string> ids;
            if (const int rc = OpenFleet(global, "raw", &link, &ids); rc != kExitOk) return rc;
            if (*change && !Confirm(global, "raw", "send this change", ids.size())) return kExitDeclined;
            std::vector<ReportRow> rows;
            for (const Answer& a :
                 AskEach(link, global, "raw", ids, [&](const std::string&) { return message; }, *change)) {
              ReportRow row{a, std::nullopt, {}, nlohmann::json::object()};
              if (a.outcome == Outcome::kAnswered) {
                row.status = puxras::ResponseStatus(a.response);
                row.cells = {apps::Hex(a.response)};
                row.json["response_hex"] = apps::Hex(a.response);
              }
              rows.push_back(std::move(row));
            }
            return PrintReport(global, "raw", {"RESPONSE"}, rows);
          }};
}

}  // namespace puxfleet
