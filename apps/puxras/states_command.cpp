// puxras states: the state list as a table or JSON; "apply" sends new states back, "save"
// has the list written to a file of the station.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

#include "apps/puxras/command.h"
#include "apps/puxras/list_entries.h"
#include "apps/puxras/list_exchange.h"
#include "apps/puxras/requests.h"
#include "apps/puxras/state_apply.h"

namespace puxras {
namespace {

constexpr std::uint16_t kFunction = 5;
constexpr std::uint8_t kTypeQuery = 5;
constexpr std::uint8_t kTypeUpdate = 1;
constexpr std::uint8_t kTypeSave = 6;
constexpr std::size_t kUpdateResult = 10;
// The save's overwrite flag: 1 replaces an existing file, anything else has it refused.
constexpr char kReplace = 1;
constexpr char kRefuse = 0;

struct Options {
  bool json = false;
  std::string file;
  std::string path;
  bool overwrite = false;
};

int Query(const GlobalOptions& global, bool json) {
  std::string response;
  const int sent = SendListRequest(global, RequestMessage(kTypeQuery, kFunction, ""), "states", &response);
  if (sent != kExitOk) return sent;
  ListAnswer answer;
  if (!DecodeListAnswer(response, true, &answer)) {
    std::cerr << "puxras states: a short response\n";
    return kExitFailed;
  }
  if (answer.status != 0) return PrintListStatus(answer.status);
  if (json) {
    std::printf("%s\n", ListJson(answer, true).dump(2).c_str());
  } else {
    PrintListTable(answer, true);
  }
  return kExitOk;
}

bool ReadInput(const std::string& file, std::string* text) {
  if (file == "-") {
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

int Apply(const GlobalOptions& global, const std::string& file) {
  std::string input, err;
  if (!ReadInput(file, &input)) {
    std::cerr << "puxras states apply: cannot read " << file << "\n";
    return kExitFailed;
  }
  StateChanges changes;
  if (!ParseStateChanges(input, &changes, &err)) {
    std::cerr << "puxras states apply: " << (file == "-" ? "standard input" : file) << ": " << err << "\n";
    return kExitFailed;
  }
  std::string response;
  const std::string message =
      RequestMessage(kTypeUpdate, kFunction, UpdateBody(changes.words, changes.entries));
  const int sent = SendListRequest(global, message, "states apply", &response);
  if (sent != kExitOk) return sent;
  const std::uint16_t status = ResponseStatus(response);
  const int rc = PrintListStatus(status);
  if (status == 0 && response.size() >= kUpdateResult + 2) {
    std::printf("update result %u\n", static_cast<unsigned char>(response[kUpdateResult]) |
                                          (static_cast<unsigned char>(response[kUpdateResult + 1]) << 8));
  }
  return rc;
}

int Save(const GlobalOptions& global, const Options& o) {
  std::string body(1, o.overwrite ? kReplace : kRefuse);
  body += o.path;
  body.push_back('\0');
  std::string response;
  const int sent =
      SendListRequest(global, RequestMessage(kTypeSave, kFunction, body), "states save", &response);
  if (sent != kExitOk) return sent;
  return PrintListStatus(ResponseStatus(response));
}

}  // namespace

Command AddStatesCommand(CLI::App& app, const GlobalOptions& global) {
  auto o = std::make_shared<Options>();
  CLI::App* sub =
      app.add_subcommand("states", "Show the state list; apply new states; save the list to a file");
  sub->add_flag("--json", o->json, "Show the list as JSON: words, entries (group, text, identifier, state)");
  CLI::App* apply = sub->add_subcommand(
      "apply",
      "Send new states back: FILE holds lines \"IDENTIFIER STATE\" (and optionally \"words W1 W2\"), "
      "or the JSON of \"puxras states --json\"");
  apply->add_option("FILE", o->file, "The file to read; - reads standard input")->required();
  CLI::App* save = sub->add_subcommand("save", "Have the state list written to a file of the station");
  save->add_option("PATH", o->path, "OS/2 path of the file, e.g. 'C:\\RAS\\STATES.LST'")->required();
  save->add_flag("--overwrite", o->overwrite, "Replace the file when it exists");
  return {sub, [&global, o, apply, save] {
            if (apply->parsed()) return Apply(global, o->file);
            if (save->parsed()) return Save(global, *o);
            return Query(global, o->json);
          }};
}

}  // namespace puxras
