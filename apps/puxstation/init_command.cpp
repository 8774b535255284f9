#include <cstdio>
#include <filesystem>
#include <memory>

#include "apps/common/non_empty.h"
#include "apps/puxstation/command.h"
#include "emu/station/station_init.h"

namespace puxstation {

Command AddInitCommand(CLI::App& app, const GlobalOptions& global) {
  auto target = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand(
      "init",
      "Make a new station in DIR (created with any missing parents; an existing folder must "
      "be empty): station.toml with the default configuration, drive C with invented sample "
      "files, and the folders shm/ and log/");
  sub->add_option("DIR", *target, "The folder of the new station (overrides --station)")
      ->type_name("")
      ->check(apps::NonEmptyArgument());
  return {sub, [target, &global] {
            std::string dir = *target;
            std::string err;
            if (dir.empty() && !StationFolder(global, &dir, &err)) {
              std::fprintf(stderr, "puxstation init: %s\n", err.c_str());
              return kExitUsage;
            }
            std::vector<std::string> made;
            if (!emu::InitStation(dir, &err, &made)) {
              std::fprintf(stderr, "puxstation init: %s\n", err.c_str());
              return kExitFailed;
            }
            std::error_code ec;
            const std::filesystem::path shown = std::filesystem::absolute(dir, ec);
            std::printf("Made a station in %s:\n", (ec ? dir : shown.string()).c_str());
            for (const std::string& m : made) std::printf("  %s\n", m.c_str());
            return kExitOk;
          }};
}

}  // namespace puxstation
