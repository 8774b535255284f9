// puxras states: the state list as a table or JSON; "apply" sends new states back, "save"
// has the list written to a file of the station.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include "apps/common/json_style.h"
#include "apps/common/non_empty.h"
#include "apps/puxras/command.h"
#include "apps/puxras/list_entries.h"
#include "apps/puxras/list_exchange.h"
#include "apps/puxras/requests.h"
#include "apps/puxras/state_apply.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/message_layout.h"

namespace puxras {
namespace {

constexpr std::uint16_t kFunction = 5;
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

// The state list as the station holds it now; kExitOk, or the exit code after a message.
int Fetch(const GlobalOptions& global, const char* what, ListAnswer* answer) {
  std::string response;
  const int sent =
      SendListRequest(global, RequestMessage(kTypeQuery, kFunction, ""), what, &response);
  if (sent != kExitOk) return sent;
  if (!DecodeListAnswer(response, true, answer)) {
    std::cerr << "puxras " << what << ": a short response to the state-list query\n";
    return kExitFailed;
  }
  return answer->status != 0 ? PrintListStatus(answer->status) : kExitOk;
}

int Query(const GlobalOptions& global, bool json) {
  ListAnswer answer;
  if (const int rc = Fetch(global, "states", &answer); rc != kExitOk) return rc;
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

int Apply(const GlobalOptions& global, const std::string& file, bool json) {
  std::string input, err;
  if (!ReadInput(file, &input)) {
    std::cerr << "puxras states apply: cannot read " << file << ": " << std::strerror(errno)
              << "; give the file 'puxras states --json' wrote, or - for standard input\n";
    return kExitFailed;
  }
  StateChanges changes;
  if (!ParseStateChanges(input, &changes, &err)) {
    std::cerr << "puxras states apply: " << (file == "-" ? "standard input" : file) << ": " << err
              << "\n";
    return kExitFailed;
  }
  const std::string source = file == "-" ? "standard input" : file;
  // An update without entries is never carried out, list words or not.
  if (changes.entries.empty()) {
    std::cerr << "puxras states apply: " << source
              << " holds no entry; the station applies list words only together with at least "
                 "one \"IDENTIFIER STATE\" entry\n";
    return kExitFailed;
  }
  // The update's answer carries only a status, so the identifiers are checked against the
  // list first, to name the ones it lacks.
  ListAnswer now;
  if (const int rc = Fetch(global, "states apply", &now); rc != kExitOk) return rc;
  std::set<std::uint32_t> known;
  for (const ListEntry& e : now.entries) known.insert(e.identifier);
  bool lacking = false;
  for (const ListEntry& e : changes.entries) {
    if (known.count(e.identifier) != 0) continue;
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", e.identifier);
    std::cerr << "puxras states apply: " << source << ": the state list has no identifier " << id
              << "\n";
    lacking = true;
  }
  if (lacking) return kExitFailed;
  std::string response;
  const std::string message =
      RequestMessage(kTypeUpdate, kFunction, UpdateBody(changes.words, changes.entries));
  const int sent = SendListRequest(global, message, "states apply", &response);
  if (sent != kExitOk) return sent;
  const std::uint16_t status = ResponseStatus(response);
  nlohmann::json answered = nullptr;
  if (status == 0 && response.size() >= kUpdateResult + 2) {
    answered = {{"update_result", U16At(response, kUpdateResult)}};
  }
  nlohmann::json entries = nlohmann::json::array();
  for (const ListEntry& e : changes.entries)
    entries.push_back({{"identifier", e.identifier}, {"state", e.state}});
  const nlohmann::json asked = {{"source", source},
                                {"words", {changes.words[0], changes.words[1], changes.words[2]}},
                                {"entries", entries}};
  const int rc = ReportListChange(json, "states apply", asked, status, answered);
  if (!json && answered.is_object())
    std::printf("update result %u\n", answered["update_result"].get<unsigned>());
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
  nlohmann::json asked = {{"overwrite", o.overwrite}};
  apps::PutBytes(asked, "path", o.path);
  return ReportListChange(o.json, "states save", asked, ResponseStatus(response));
}

}  // namespace

Command AddStatesCommand(CLI::App& app, const GlobalOptions& global) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "states", "Show the state list; apply new states; save the list to a file");
  sub->add_flag("--json", o->json,
                "Show the list as JSON: words, entries (group, text, identifier, state)");
  CLI::App* apply = sub->add_subcommand(
      "apply",
      "Send new states back: FILE holds lines \"IDENTIFIER STATE\" (and optionally \"words W1 "
      "W2\"), "
      "or the JSON of \"puxras states --json\"; the list is queried first, and an input without "
      "entries or with an identifier the list lacks is refused");
  apply->add_option("FILE", o->file, "The file to read; - reads standard input")
      ->required()
      ->check(apps::NonEmptyArgument());
  apply->add_flag("--json", o->json, "Show what was asked and the answer as JSON (docs/json.md)");
  CLI::App* save =
      sub->add_subcommand("save", "Have the state list written to a file of the station");
  save->add_option("PATH", o->path, "OS/2 path of the file, e.g. 'C:\\RAS\\STATES.LST'")
      ->required()
      ->check(apps::NonEmptyArgument());
  save->add_flag("--overwrite", o->overwrite, "Replace the file when it exists");
  save->add_flag("--json", o->json, "Show what was asked and the answer as JSON (docs/json.md)");
  return {sub, [&global, o, apply, save] {
            if (apply->parsed()) return Apply(global, o->file, o->json);
            if (save->parsed()) return Save(global, *o);
            return Query(global, o->json);
          }};
}

}  // namespace puxras
