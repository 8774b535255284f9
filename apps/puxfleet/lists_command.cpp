// puxfleet states and items: every station's state list or item list, its entries counted in
// the table and given whole with --json.
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>

#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_session.h"
#include "apps/puxras/list_entries.h"
#include "apps/puxras/requests.h"
#include "apps/puxras/state_apply.h"
#include "rassrd/platform/message_layout.h"

namespace puxfleet {
namespace {

// New states for every station: each station's list is read first, and a station whose list
// lacks one of the identifiers gets nothing.
int Apply(const GlobalOptions& global, const std::string& file) {
  // The input is read whole before it is parsed, so standard input and a file go through the same
  // check and a read problem ends the command before any station is asked.
  std::string input;
  if (file == "-") {
    input.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "puxfleet states apply: cannot read " << file << "\n";
      return kExitFailed;
    }
    input.assign(std::istreambuf_iterator<char>(in), {});
  }
  puxras::StateChanges changes;
  std::string err;
  if (!puxras::ParseStateChanges(input, &changes, &err)) {
    std::cerr << "puxfleet states apply: " << file << ": " << err << "\n";
    return kExitFailed;
  }
  if (changes.entries.empty()) {
    std::cerr << "puxfleet states apply: " << file
              << " holds no entry; the stations apply list words only "
                 "together with at least one \"IDENTIFIER STATE\" entry\n";
    return kExitUsage;
  }
  // Built once, since every station that passes the check below gets the same message. The list
  // words of the file travel in it together with the entries.
  const std::string update = puxras::RequestMessage(
      kTypeChange, kFunctionStateList, puxras::UpdateBody(changes.words, changes.entries));
  // The query's answer decides station by station. The function returns a Prepared that holds
  // either the update to send or an empty message with the reason why this station is left as it
  // is.
  return ChangeAfterQuery(
      global, "states apply", "apply " + std::to_string(changes.entries.size()) + " new states",
      puxras::RequestMessage(kTypeQuery, kFunctionStateList, ""), [&](const Answer& a) {
        puxras::ListAnswer now;
        // An answer that did not come, does not decode or carries a status other than 0 gives no
        // list to check against, so the station is not changed.
        if (a.outcome != Outcome::kAnswered || !puxras::DecodeListAnswer(a.response, true, &now) ||
            now.status != 0) {
          return Prepared{"", "its state list could not be read"};
        }
        // All or nothing for each station: if the file names 0x00000010 and 0x00000020 and the
        // list has only the first, nothing is sent and the reason names 0x00000020. The search
        // ends at the first identifier that is absent, so only that one is reported.
        std::set<std::uint32_t> known;
        for (const puxras::ListEntry& e : now.entries) known.insert(e.identifier);
        for (const puxras::ListEntry& e : changes.entries) {
          if (known.count(e.identifier) != 0) continue;
          char id[16];
          std::snprintf(id, sizeof id, "0x%08X", e.identifier);
          return Prepared{"", std::string("its state list has no identifier ") + id};
        }
        return Prepared{update, ""};
      });
}

// Both lists share this path; function picks the list to ask for and states picks the layout it is
// decoded and printed in, so the two arguments have to agree. The lambda keeps the name pointer
// and a reference to global, and both must outlive the command.
Command AddListCommand(CLI::App& app, const GlobalOptions& global, const char* name,
                       std::uint16_t function, bool states, const char* about) {
  CLI::App* sub = app.add_subcommand(name, about);
  return {sub, [&global, name, function, states] {
            return AskAndReport(
                global, name, puxras::RequestMessage(kTypeQuery, function, ""), false, "",
                {"ENTRIES"}, [states](ReportRow* row) {
                  puxras::ListAnswer answer;
                  // A response that does not decode turns an answered row into an invalid one, and
                  // returning here leaves its cells and its list unset.
                  if (!puxras::DecodeListAnswer(row->answer.response, states, &answer)) {
                    row->answer.outcome = Outcome::kInvalid;
                    row->answer.reason = "a short response";
                    return;
                  }
                  // One cell for the one extra column, ENTRIES; the entries themselves go only
                  // into the JSON.
                  row->cells = {std::to_string(answer.entries.size())};
                  row->json["list"] = puxras::ListJson(answer, states);
                });
          }};
}

}  // namespace

Command AddStatesCommand(CLI::App& app, const GlobalOptions& global) {
  Command c = AddListCommand(app, global, "states", kFunctionStateList, true,
                             "Show every station's state list; apply new states");
  auto file = std::make_shared<std::string>();
  CLI::App* apply = c.sub->add_subcommand("apply",
                                          "Apply new states on every station (the text or JSON of "
                                          "puxras states apply); a station whose list "
                                          "lacks an identifier is not changed");
  apply->add_option("FILE", *file, "The file to read; - reads standard input")->required();
  // The plain query has to be copied out before run is replaced, or the new function would end up
  // calling itself. With "apply" on the command line the file is applied; without it the list is
  // shown as before.
  const std::function<int()> query = c.run;
  c.run = [&global, apply, file, query] {
    return apply->parsed() ? Apply(global, *file) : query();
  };
  return c;
}

Command AddItemsCommand(CLI::App& app, const GlobalOptions& global) {
  return AddListCommand(app, global, "items", kFunctionItemList, false,
                        "Show every station's item list");
}

}  // namespace puxfleet
