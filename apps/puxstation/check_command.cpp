#include <cstdio>
#include <filesystem>
#include <sstream>

#include "apps/puxstation/command.h"
#include "emu/station/config.h"

namespace puxstation {
namespace {

int Check(const GlobalOptions& global) {
  std::string dir;
  std::string err;
  if (!StationFolder(global, &dir, &err)) {
    std::fprintf(stderr, "puxstation check: %s\n", err.c_str());
    return kExitUsage;
  }
  emu::StationConfig cfg;
  std::vector<std::string> problems;
  if (!emu::LoadConfig(dir, &cfg, &err)) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) problems.push_back(line);
  } else {
    for (const auto& [letter, folder] : cfg.drives) {
      std::error_code ec;
      if (!std::filesystem::is_directory(folder, ec)) {
        problems.push_back(std::string("drive ") + letter + ": the folder " + folder +
                           " does not exist");
      }
    }
  }
  for (const std::string& p : problems) std::printf("%s\n", p.c_str());
  if (!problems.empty()) return kExitFailed;
  std::printf("configuration ok\n");
  return kExitOk;
}

}  // namespace

Command AddCheckCommand(CLI::App& app, const GlobalOptions& global) {
  CLI::App* sub = app.add_subcommand(
      "check",
      "Read the station's station.toml and list each problem (a bad key or value, a drive "
      "folder that does not exist), or say \"configuration ok\"");
  return {sub, [&global] { return Check(global); }};
}

}  // namespace puxstation
