// puxras items: the item list as a table or JSON; "save" has it written to a file of the
// station.
#include <cstdio>
#include <iostream>
#include <memory>

#include "apps/common/json_style.h"
#include "apps/common/non_empty.h"
#include "apps/puxras/command.h"
#include "apps/puxras/list_entries.h"
#include "apps/puxras/list_exchange.h"
#include "apps/puxras/requests.h"
#include "rassrd/platform/message_layout.h"

namespace puxras {
namespace {

constexpr std::uint16_t kFunction = 6;
constexpr std::uint8_t kTypeSave = 1;
// The save's overwrite flag: 1 replaces an existing file; 0 has the handler refuse one.
constexpr char kReplace = 1;
constexpr char kRefuseExisting = 0;

struct Options {
  bool json = false;
  std::string path;
  bool overwrite = false;
};

int Query(const GlobalOptions& global, bool json) {
  std::string response;
  const int sent =
      SendListRequest(global, RequestMessage(kTypeQuery, kFunction, ""), "items", &response);
  if (sent != kExitOk) return sent;
  ListAnswer answer;
  if (!DecodeListAnswer(response, false, &answer)) {
    std::cerr << "puxras items: a short response\n";
    return kExitFailed;
  }
  if (answer.status != 0) return PrintListStatus(answer.status);
  if (json) {
    std::printf("%s\n", ListJson(answer, false).dump(2).c_str());
  } else {
    PrintListTable(answer, false);
  }
  return kExitOk;
}

int Save(const GlobalOptions& global, const Options& o) {
  std::string body(4, '\0');
  body.push_back(o.overwrite ? kReplace : kRefuseExisting);
  body += o.path;
  body.push_back('\0');
  std::string response;
  const int sent =
      SendListRequest(global, RequestMessage(kTypeSave, kFunction, body), "items save", &response);
  if (sent != kExitOk) return sent;
  nlohmann::json asked = {{"overwrite", o.overwrite}};
  apps::PutBytes(asked, "path", o.path);
  return ReportListChange(o.json, "items save", asked, ResponseStatus(response));
}

}  // namespace

Command AddItemsCommand(CLI::App& app, const GlobalOptions& global) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("items", "Show the item list; save it to a file");
  sub->add_flag("--json", o->json, "Show the list as JSON: entries (group, text, identifier)");
  CLI::App* save =
      sub->add_subcommand("save", "Have the item list written to a file of the station");
  save->add_option("PATH", o->path, "OS/2 path of the file, e.g. 'C:\\RAS\\ITEMS.LST'")
      ->required()
      ->check(apps::NonEmptyArgument());
  save->add_flag("--overwrite", o->overwrite, "Replace the file when it exists");
  save->add_flag("--json", o->json, "Show what was asked and the answer as JSON (docs/json.md)");
  return {sub, [&global, o, save] {
            if (save->parsed()) return Save(global, *o);
            return Query(global, o->json);
          }};
}

}  // namespace puxras
