// puxras audit: switch the audit attachments (dcp, smi, security) on and off, and show them.
#include <cstdio>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "apps/common/json_style.h"
#include "apps/common/station_folder.h"
#include "apps/puxras/change_report.h"
#include "apps/puxras/command.h"
#include "apps/puxras/requests.h"
#include "apps/puxras/road.h"
#include "emu/os/shared_objects.h"
#include "emu/station/station.h"
#include "emu/station/station_init.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/settings_layout.h"
#include "rassrd/platform/station_objects.h"

namespace puxras {
namespace {

constexpr std::uint16_t kFunction = 1;

// The same bits that Show tests in the flags byte. An unknown name gives 0 and so would change
// nothing, but the IsMember check on the command line already refuses such names.
std::uint8_t BitOf(const std::string& name) {
  if (name == "security") return 0x01;
  if (name == "dcp") return 0x02;
  if (name == "smi") return 0x04;
  return 0;
}

// The flags are byte 11 of the response, so at least 12 bytes are needed before it is read. An
// empty response also ends here, as an error.
bool QueryFlags(const GlobalOptions& global, std::uint8_t* flags, std::string* err) {
  std::string response;
  if (!Exchange(global, RequestMessage(5, kFunction, ""), &response, err)) return false;
  if (response.size() < 12) {
    *err = "no settings record came back";
    return false;
  }
  *flags = static_cast<std::uint8_t>(response[11]);
  return true;
}

// The hook handles are not part of any response: they are read from the station's block.
bool HookHandles(const GlobalOptions& global, std::uint32_t* dcp, std::uint32_t* smi,
                 std::string* err) {
  // The exchange made before this may already have opened the station in this process, so it is
  // opened only when it is not. Finding the folder, checking it and opening it each leave their
  // own message in err.
  if (!emu::StationIsOpen()) {
    std::string dir;
    if (!apps::StationFolder(global.station, &dir, err) || !emu::StationThere(dir, err) ||
        !emu::StationOpen(dir, err)) {
      return false;
    }
  }
  void* p = nullptr;
  // On success p points at the station's settings block itself, and the handles are read from
  // fixed offsets in it.
  if (emu::SharedFind(kSettingsBlockName, emu::ObjectKind::Memory, &p) != 0) {
    *err = "the station has no settings block";
    return false;
  }
  *dcp = GetU32(static_cast<const unsigned char*>(p) + kBlkDcpHookHandle);
  *smi = GetU32(static_cast<const unsigned char*>(p) + kBlkSmiHookHandle);
  return true;
}

int Show(const GlobalOptions& global, bool json) {
  std::uint8_t flags = 0;
  std::uint32_t dcp = 0, smi = 0;
  std::string err;
  // The hook handles lie in the settings block beyond the record a query returns: only a
  // process of the station's own machine can read them.
  const bool handles = global.connect.empty();
  // The handles are fetched only after the query has worked, and only for a local station; over
  // --connect the second half is skipped and dcp and smi keep their 0.
  if (!QueryFlags(global, &flags, &err) || (handles && !HookHandles(global, &dcp, &smi, &err))) {
    std::cerr << "puxras audit: " << err << "\n";
    return kExitFailed;
  }
  if (json) {
    nlohmann::json j = {{"schema", apps::kJsonSchema},
                        {"audit_flags", flags},
                        {"dcp", (flags & 0x02) != 0},
                        {"smi", (flags & 0x04) != 0},
                        {"security", (flags & 0x01) != 0}};
    // Left out over --connect, so that a reader of the JSON does not take the unread 0 for a real
    // handle.
    if (handles) {
      j["dcp_hook_handle"] = dcp;
      j["smi_hook_handle"] = smi;
    }
    std::printf("%s\n", j.dump(2).c_str());
    return kExitOk;
  }
  // Prints eight hex digits, 26 becoming 0x0000001A, or says the handle is not known where the 0
  // would only be the starting value.
  const auto handle = [handles](std::uint32_t h) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X", h);
    return handles ? std::string(text) : std::string("not known over --connect");
  };
  std::printf("auditFlags  0x%02X\n", flags);
  std::printf("dcp         %s  (hook handle %s)\n", (flags & 0x02) ? "on " : "off",
              handle(dcp).c_str());
  std::printf("smi         %s  (hook handle %s)\n", (flags & 0x04) ? "on " : "off",
              handle(smi).c_str());
  std::printf("security    %s\n", (flags & 0x01) ? "on" : "off");
  return kExitOk;
}

// The change carries the whole flags byte, not single bits, so the present flags are queried first
// and the named places merged into them. Without that query, switching one place would also reset
// the other two.
int Switch(const GlobalOptions& global, const std::vector<std::string>& names, bool on, bool json) {
  std::uint8_t bits = 0;
  for (const std::string& n : names) bits |= BitOf(n);
  std::uint8_t flags = 0;
  std::string err, response;
  if (!QueryFlags(global, &flags, &err)) {
    std::cerr << "puxras audit: " << err << "\n";
    return kExitFailed;
  }
  std::string body(143, '\0');
  body[0] = 1;
  // With flags 0x03, "on smi" sends 0x03 | 0x04 = 0x07, and "off dcp" sends 0x03 & ~0x02 = 0x01.
  // Naming a place that already is in the wanted state leaves its bit as it was.
  body[1] = static_cast<char>(on ? (flags | bits) : (flags & ~bits));
  if (!Exchange(global, RequestMessage(1, kFunction, body), &response, &err)) {
    std::cerr << "puxras audit: " << err << "\n";
    return kExitFailed;
  }
  // An exchange can succeed and still bring no response. That has its own text and exit code,
  // because there is no status to report.
  if (response.empty()) {
    std::cerr << "puxras audit: " << NoResponseText(global) << "\n";
    return NoResponseExit();
  }
  // Shows the names given and the full byte that was sent. The cast keeps the number within 0 to
  // 255 where char is signed.
  const nlohmann::json asked = {{"places", names},
                                {"audit_flags", static_cast<unsigned char>(body[1])}};
  return ReportChange(json, on ? "audit on" : "audit off", asked, ResponseStatus(response));
}

}  // namespace

Command AddAuditCommand(CLI::App& app, const GlobalOptions& global) {
  struct Options {
    bool json = false;
    std::vector<std::string> on, off;
  };
  auto o = std::make_shared<Options>();
  CLI::App* sub =
      app.add_subcommand("audit", "Show the audit attachments, or switch them on or off");
  sub->add_flag("--json", o->json, "Show them as JSON");
  // Used by both on and off, so any other word ends as a parse error before a station is touched.
  const auto names = CLI::IsMember({"dcp", "smi", "security"});
  CLI::App* on = sub->add_subcommand("on", "Attach the audit routine to the named places");
  on->add_option("WHERE", o->on, "dcp, smi and/or security")->required()->check(names);
  CLI::App* off = sub->add_subcommand("off", "Detach the audit routine from the named places");
  off->add_option("WHERE", o->off, "dcp, smi and/or security")->required()->check(names);
  // These write the same field as the flag on audit itself, so --json works both before and after
  // on or off.
  for (CLI::App* change : {on, off}) {
    change->add_flag("--json", o->json,
                     "Show what was asked and the answer as JSON (docs/json.md)");
  }
  // Without on or off the command only shows the present state.
  return {sub, [&global, o, on, off] {
            if (on->parsed()) return Switch(global, o->on, true, o->json);
            if (off->parsed()) return Switch(global, o->off, false, o->json);
            return Show(global, o->json);
          }};
}

}  // namespace puxras
