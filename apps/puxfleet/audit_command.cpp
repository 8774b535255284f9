// puxfleet audit on|off WHERE...: attaches or detaches the audit routine at the named places on
// every station; each station's other attachments stay as its record has them.
#include <memory>

#include "apps/puxfleet/command.h"
#include "apps/puxfleet/settings_rounds.h"

namespace puxfleet {
namespace {

constexpr std::size_t kBodySize = 143;

// An unknown name gives 0, which would change no flag; the option's IsMember check turns such
// names away at parsing.
std::uint8_t BitOf(const std::string& name) {
  if (name == "security") return 0x01;
  if (name == "dcp") return 0x02;
  return name == "smi" ? 0x04 : 0;
}

}  // namespace

Command AddAuditCommand(CLI::App& app, const GlobalOptions& global) {
  struct Options {
    std::vector<std::string> on, off;
  };
  // The options are bound to these vectors by reference and filled at parsing, after this function
  // has returned, so the returned function shares ownership to keep them alive. It holds global by
  // reference, which must therefore outlive it.
  auto o = std::make_shared<Options>();
  CLI::App* sub =
      app.add_subcommand("audit", "Switch the audit attachments on or off on every station");
  // Just one of on and off must be given, so on->parsed() being false below means off.
  sub->require_subcommand(1);
  const auto names = CLI::IsMember({"dcp", "smi", "security"});
  CLI::App* on = sub->add_subcommand("on", "Attach the audit routine to the named places");
  on->add_option("WHERE", o->on, "dcp, smi and/or security")->required()->check(names);
  CLI::App* off = sub->add_subcommand("off", "Detach the audit routine from the named places");
  off->add_option("WHERE", o->off, "dcp, smi and/or security")->required()->check(names);
  return {sub, [&global, o, on] {
            const bool switch_on = on->parsed();
            std::uint8_t bits = 0;
            std::string places;
            for (const std::string& n : switch_on ? o->on : o->off) {
              bits |= BitOf(n);
              places += (places.empty() ? "" : " ") + n;
            }
            const std::string command = switch_on ? "audit on" : "audit off";
            // The body is built by a callback from the settings record it is handed, so each call
            // starts from that record's own flags.
            return ChangeFromSettings(
                global, command,
                "switch the audit " + std::string(switch_on ? "on" : "off") + " at " + places,
                [bits, switch_on](const apps::SettingsRecord& now) {
                  std::string body(kBodySize, '\0');
                  body[0] = 1;
                  // Only the named bits change: with flags 0x05, "on dcp" gives 0x05 | 0x02 = 0x07
                  // and "off smi" gives 0x05 & ~0x04 = 0x01.
                  body[1] = static_cast<char>(switch_on ? (now.audit_flags | bits)
                                                        : (now.audit_flags & ~bits));
                  return body;
                });
          }};
}

}  // namespace puxfleet
