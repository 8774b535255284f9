// puxstation reset and remove-object: the station's shared objects made new, or one removed.
#include <cstdio>
#include <memory>

#include "apps/puxstation/command.h"
#include "emu/os/shared_objects.h"
#include "emu/station/station.h"

namespace puxstation {

Command AddResetCommand(CLI::App& app, const GlobalOptions& global) {
  CLI::App* sub = app.add_subcommand(
      "reset", "Make the station's shared objects new, with their first-use contents (the "
               "settings record is cleared and settings.rec removed); the drives are not "
               "touched. Stop the host first.");
  return {sub, [&global] {
            std::string dir, err;
            if (!OpenStation(global, &dir, &err) || !emu::StationResetShared(&err)) {
              std::fprintf(stderr, "puxstation reset: %s\n", err.c_str());
              return kExitFailed;
            }
            std::printf("The shared objects of %s were made new.\n", dir.c_str());
            return kExitOk;
          }};
}

Command AddRemoveObjectCommand(CLI::App& app, const GlobalOptions& global) {
  auto name = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand(
      "remove-object", "Remove one named object (for instance \\SEM\\PUXRAS.SEM, the settings "
                       "semaphore), so what happens without it can be seen; reset brings it back");
  sub->add_option("NAME", *name, "\\SHAREMEM\\..., \\SEM32\\... or \\SEM\\...")->required();
  return {sub, [&global, name] {
            std::string dir, err;
            if (!OpenStation(global, &dir, &err)) {
              std::fprintf(stderr, "puxstation remove-object: %s\n", err.c_str());
              return kExitFailed;
            }
            if (emu::SharedRemove(name->c_str()) != 0) {
              std::fprintf(stderr, "puxstation remove-object: the station has no object %s\n", name->c_str());
              return kExitFailed;
            }
            std::printf("Removed %s.\n", name->c_str());
            return kExitOk;
          }};
}

}  // namespace puxstation
