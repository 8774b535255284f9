// puxstation reset and remove-object: the station's shared objects made new, or one removed.
#include <cstdio>
#include <memory>

#include "apps/common/non_empty.h"
#include "apps/puxstation/command.h"
#include "apps/puxstation/host_guard.h"
#include "emu/os/shared_objects.h"
#include "emu/station/station.h"

namespace puxstation {

Command AddResetCommand(CLI::App& app, const GlobalOptions& global) {
  CLI::App* sub = app.add_subcommand(
      "reset",
      "Make the station's shared objects new, with their first-use contents (the "
      "settings record is cleared and settings.rec removed); the drives are not "
      "touched. Refused while a host runs on the station; asks first at a terminal.");
  auto yes = std::make_shared<bool>(false);
  sub->add_flag("--yes", *yes, "Do not ask");
  return {sub, [&global, yes] {
            std::string dir, err;
            emu::host::HostLock lock;
            if (!OpenToWipe("reset", global,
                            "make every shared object new, clearing the settings "
                            "record?",
                            *yes, &lock, &dir)) {
              return kExitFailed;
            }
            if (!emu::StationResetShared(&err)) {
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
      "remove-object",
      "Remove one named object (for instance \\SEM\\PUXRAS.SEM, the settings "
      "semaphore), so what happens without it can be seen; reset brings it back. "
      "Refused while a host runs on the station; asks first at a terminal.");
  sub->add_option("NAME", *name, "\\SHAREMEM\\..., \\SEM32\\... or \\SEM\\...")
      ->required()
      ->check(apps::NonEmptyArgument());
  auto yes = std::make_shared<bool>(false);
  sub->add_flag("--yes", *yes, "Do not ask");
  return {
      sub, [&global, name, yes] {
        std::string dir;
        emu::host::HostLock lock;
        if (!OpenToWipe("remove-object", global, "remove " + *name + "?", *yes, &lock, &dir)) {
          return kExitFailed;
        }
        if (emu::SharedRemove(name->c_str()) != 0) {
          std::fprintf(
              stderr,
              "puxstation remove-object: the station has no object %s; 'puxstation status' lists "
              "the objects it has\n",
              name->c_str());
          return kExitFailed;
        }
        std::printf("Removed %s.\n", name->c_str());
        return kExitOk;
      }};
}

}  // namespace puxstation
