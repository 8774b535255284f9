// puxstation audit-event: raises an audit event at one of the places an audit routine can be
// attached to, calling every routine attached there (from whichever process attached it).
#include <cstdio>
#include <memory>

#include "apps/puxstation/command.h"
#include "emu/hooks/hook_registry.h"

namespace puxstation {

Command AddAuditEventCommand(CLI::App& app, const GlobalOptions& global) {
  struct Options {
    std::string place, text;
  };
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "audit-event",
      "Raise an audit event at dcp, smi or security: every audit routine attached "
      "there is called with the text (PUXAUDIT's routine appends it to the audit file)");
  sub->add_option("PLACE", o->place, "dcp, smi or security")
      ->required()
      ->check(CLI::IsMember({"dcp", "smi", "security"}));
  sub->add_option("TEXT", o->text, "What happened")->required();
  return {sub, [&global, o] {
            std::string dir, err;
            if (!OpenStation(global, &dir, &err)) {
              std::fprintf(stderr, "puxstation audit-event: %s\n", err.c_str());
              return kExitFailed;
            }
            const emu::HookPlace place = o->place == "dcp"   ? emu::HookPlace::Dcp
                                         : o->place == "smi" ? emu::HookPlace::Smi
                                                             : emu::HookPlace::Security;
            const unsigned n = emu::HookRaise(place, o->text);
            std::printf("%u audit routine%s called at %s\n", n, n == 1 ? "" : "s",
                        o->place.c_str());
            return kExitOk;
          }};
}

}  // namespace puxstation
