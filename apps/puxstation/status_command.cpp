// puxstation status: the station's shared state.
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "apps/common/settings_record.h"
#include "apps/puxstation/command.h"
#include "emu/host/host_lock.h"
#include "emu/hooks/hook_registry.h"
#include "emu/os/shared_objects.h"
#include "emu/station/station.h"
#include "rassrd/core/module_state.h"
#include "rassrd/platform/station_objects.h"

namespace puxstation {
namespace {

const char* KindName(emu::ObjectKind k) {
  switch (k) {
    case emu::ObjectKind::Memory: return "memory";
    case emu::ObjectKind::Mutex32: return "mutex";
    case emu::ObjectKind::Sem16: return "semaphore";
  }
  return "?";
}

std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

const unsigned char* Object(const char* name) {
  void* p = nullptr;
  if (emu::SharedFind(name, emu::ObjectKind::Memory, &p) != 0) return nullptr;
  return static_cast<const unsigned char*>(p);
}

bool HostSocketPresent(const std::string& dir) {
  struct stat st {};
  return stat((dir + "/srd.sock").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The host line: whether a host process holds the station's lock, and whether it serves.
std::string HostText(const emu::host::HostState& host, bool socket) {
  const std::string process = host.pid > 0 ? " (process " + std::to_string(host.pid) + ")" : "";
  if (host.running) {
    return "running" + process + (socket ? ", ready (srd.sock)" : ", not serving yet (no srd.sock)");
  }
  return socket ? "not running (srd.sock is left from a host that ended)" : "not running";
}

int Show(const std::string& dir, bool json) {
  const unsigned char* settings = Object(kSettingsBlockName);
  const unsigned char* state = Object(kModuleStateName);
  nlohmann::json j;
  j["station"] = emu::StationDir();
  const emu::host::HostState host = emu::host::QueryHost(dir);
  const bool socket = HostSocketPresent(dir);
  j["host_running"] = host.running;
  j["host_pid"] = host.running ? host.pid : 0;
  j["host_ready"] = host.running && socket;
  for (const emu::ObjectInfo& o : emu::SharedList()) {
    j["objects"].push_back({{"name", o.name}, {"kind", KindName(o.kind)}, {"size", o.size}});
  }
  if (settings != nullptr) {
    j["settings_block"] = {{"mailslot_handle", Le32(settings + 4)},
                           {"dcp_hook_handle", Le32(settings + 150)},
                           {"smi_hook_handle", Le32(settings + 154)},
                           {"record", apps::SettingsJson(apps::DecodeSettings(settings + 8))}};
  }
  if (state != nullptr) {
    j["module_state"] = {
        {"mailslot_handle", Le32(state + static_cast<unsigned>(StateWord::MailslotHandle))},
        {"security_enabled", Le32(state + static_cast<unsigned>(StateWord::SecurityEnabled))},
        {"srd_user_handle", Le32(state + static_cast<unsigned>(StateWord::SrdUserHandle))}};
  }
  for (emu::HookPlace place : {emu::HookPlace::Dcp, emu::HookPlace::Smi, emu::HookPlace::Security}) {
    nlohmann::json hooks = nlohmann::json::array();
    for (const emu::Hook& h : emu::HookList(place)) hooks.push_back({{"handle", h.handle}, {"routine", h.routine}});
    j["attachments"][emu::HookPlaceName(place)] = hooks;
  }
  if (json) {
    std::printf("%s\n", j.dump(2).c_str());
    return kExitOk;
  }
  std::printf("station        %s\n", emu::StationDir().c_str());
  std::printf("host           %s\n", HostText(host, socket).c_str());
  if (settings == nullptr) {
    std::printf("settings block %s is missing\n", kSettingsBlockName);
  } else {
    std::printf("mailslot       0x%08X (settings block offset 4)\n", Le32(settings + 4));
    std::printf("hook handles   dcp 0x%08X  smi 0x%08X\n", Le32(settings + 150), Le32(settings + 154));
    std::printf("settings record:\n%s", apps::SettingsTable(apps::DecodeSettings(settings + 8)).c_str());
  }
  if (state != nullptr) {
    std::printf("module state   mailslot 0x%08X  security %s  SRD user 0x%08X\n",
                Le32(state + static_cast<unsigned>(StateWord::MailslotHandle)),
                Le32(state + static_cast<unsigned>(StateWord::SecurityEnabled)) != 0 ? "on" : "off",
                Le32(state + static_cast<unsigned>(StateWord::SrdUserHandle)));
  }
  std::printf("audit attachments:\n");
  for (emu::HookPlace place : {emu::HookPlace::Dcp, emu::HookPlace::Smi, emu::HookPlace::Security}) {
    const auto hooks = emu::HookList(place);
    std::printf("  %-9s", emu::HookPlaceName(place));
    if (hooks.empty()) std::printf(" none");
    for (const emu::Hook& h : hooks) std::printf(" handle 0x%08X -> entry 0x%08X", h.handle, h.routine);
    std::printf("\n");
  }
  std::printf("shared objects:\n");
  for (const emu::ObjectInfo& o : emu::SharedList()) {
    std::printf("  %-28s %-9s %u bytes\n", o.name.c_str(), KindName(o.kind), o.size);
  }
  return kExitOk;
}

}  // namespace

Command AddStatusCommand(CLI::App& app, const GlobalOptions& global) {
  auto json = std::make_shared<bool>(false);
  CLI::App* sub = app.add_subcommand(
      "status", "Show the station's shared state: whether its host runs and is ready, the mailslot handle, "
                "the hook handles, the settings record, the module's state and the shared objects");
  sub->add_flag("--json", *json, "Show it as JSON");
  return {sub, [&global, json] {
            std::string dir, err;
            if (!OpenStation(global, &dir, &err)) {
              std::fprintf(stderr, "puxstation status: %s\n", err.c_str());
              return kExitFailed;
            }
            return Show(dir, *json);
          }};
}

}  // namespace puxstation
