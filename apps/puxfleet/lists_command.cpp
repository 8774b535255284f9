// puxfleet states and items: every station's state list or item list, its entries counted in
// the table and given whole with --json.
#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_session.h"
#include "apps/puxras/list_entries.h"
#include "apps/puxras/requests.h"

namespace puxfleet {
namespace {

constexpr std::uint8_t kTypeQuery = 5;
constexpr std::uint16_t kStatesFunction = 5;
constexpr std::uint16_t kItemsFunction = 6;

Command AddListCommand(CLI::App& app, const GlobalOptions& global, const char* name, std::uint16_t function,
                       bool states, const char* about) {
  CLI::App* sub = app.add_subcommand(name, about);
  return {sub, [&global, name, function, states] {
            return AskAndReport(global, name, puxras::RequestMessage(kTypeQuery, function, ""), false, "", {"ENTRIES"},
                                [states](ReportRow* row) {
                                  puxras::ListAnswer answer;
                                  if (!puxras::DecodeListAnswer(row->answer.response, states, &answer)) {
                                    row->answer.outcome = Outcome::kInvalid;
                                    row->answer.reason = "a short response";
                                    return;
                                  }
                                  row->cells = {std::to_string(answer.entries.size())};
                                  row->json["list"] = puxras::ListJson(answer, states);
                                });
          }};
}

}  // namespace

Command AddStatesCommand(CLI::App& app, const GlobalOptions& global) {
  return AddListCommand(app, global, "states", kStatesFunction, true, "Show every station's state list");
}

Command AddItemsCommand(CLI::App& app, const GlobalOptions& global) {
  return AddListCommand(app, global, "items", kItemsFunction, false, "Show every station's item list");
}

}  // namespace puxfleet
