#include <cstdio>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "apps/common/json_style.h"
#include "apps/puxstation/command.h"
#include "emu/host/host_preflight.h"
#include "emu/station/config.h"

namespace puxstation {
namespace {

int Check(const GlobalOptions& global, bool json) {
  std::string dir;
  std::string err;
  if (!StationFolder(global, &dir, &err)) {
    std::fprintf(stderr, "puxstation check: %s\n", err.c_str());
    return kExitUsage;
  }
  std::error_code ec;
  dir = std::filesystem::absolute(dir, ec).lexically_normal().string();
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::vector<std::string> problems = emu::host::HostProblems(dir);
  emu::StationConfig cfg;
  if (emu::LoadConfig(dir, &cfg, &err)) {
    for (const auto& [letter, folder] : cfg.drives) {
      if (!std::filesystem::is_directory(folder, ec)) {
        problems.push_back(std::string("drive ") + letter + ": the folder " + folder +
                           " does not exist");
      }
    }
  }
  if (json) {
    const nlohmann::json j = {{"schema", apps::kJsonSchema},
                              {"station", dir},
                              {"ok", problems.empty()},
                              {"problems", problems}};
    std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    for (const std::string& p : problems) std::printf("%s\n", p.c_str());
    if (problems.empty()) std::printf("configuration ok\n");
  }
  return problems.empty() ? kExitOk : kExitFailed;
}

}  // namespace

Command AddCheckCommand(CLI::App& app, const GlobalOptions& global) {
  CLI::App* sub = app.add_subcommand(
      "check",
      "Read the station's station.toml and list every problem a host would refuse (an unknown "
      "key, a value of the wrong type or out of range, keys that do not go together, a group "
      "or address the machine lacks, a key file that is not private or has a bad line, a "
      "socket path too long) and every drive folder that does not exist, or say "
      "\"configuration ok\"; exit 1 when there is a problem");
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "Show the result as JSON: ok and the problems (docs/json.md)");
  return {sub, [&global, json] { return Check(global, *json); }};
}

}  // namespace puxstation
