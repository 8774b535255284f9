// puxstation status: the station's shared state.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include <nlohmann/json.hpp>

#include "apps/common/json_style.h"
#include "apps/common/settings_record.h"
#include "apps/puxstation/command.h"
#include "emu/host/host_lock.h"
#include "emu/host/published_counts.h"
#include "emu/hooks/hook_registry.h"
#include "emu/os/retrieval_lock.h"
#include "emu/os/shared_objects.h"
#include "emu/station/station.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/settings_layout.h"
#include "rassrd/platform/station_objects.h"

namespace puxstation {
namespace {

const char* KindName(emu::ObjectKind k) {
  switch (k) {
    case emu::ObjectKind::Memory:
      return "memory";
    case emu::ObjectKind::Mutex32:
      return "mutex";
    case emu::ObjectKind::Sem16:
      return "semaphore";
  }
  return "?";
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
    return "running" + process +
           (socket ? ", ready (srd.sock)" : ", not serving yet (no srd.sock)");
  }
  return socket ? "not running (srd.sock is left from a host that ended)" : "not running";
}

// The host's published counters: current while the host that wrote them holds the lock.
struct HostCountsView {
  bool found = false;
  bool current = false;
  std::string why;  // when not found
  emu::host::PublishedCounts counts;
};

HostCountsView ReadHostCounts(const emu::host::HostState& host) {
  HostCountsView v;
  v.found = emu::host::ReadPublishedCounts(&v.counts, &v.why);
  v.current = v.found && host.running && host.pid == v.counts.pid;
  return v;
}

nlohmann::json HostCountsJson(const HostCountsView& v) {
  if (!v.found) return {{"published", false}, {"why", v.why}};
  nlohmann::json j{{"published", true},
                   {"current", v.current},
                   {"pid", v.counts.pid},
                   {"written_unix", v.counts.written_unix},
                   {"requesters_connected", v.counts.requesters_connected}};
  for (const emu::host::NamedCount& c : v.counts.counts) j["counts"][c.name] = c.value;
  j["requesters"] = nlohmann::json::array();
  for (const emu::host::RequesterCounts& r : v.counts.requesters) {
    j["requesters"].push_back({{"sender", r.sender},
                               {"uid", r.uid},
                               {"waiting_bytes", r.waiting},
                               {"waiting_bytes_max", r.waiting_max},
                               {"requests_waiting", r.requests}});
  }
  return j;
}

void PrintHostCounts(const HostCountsView& v) {
  if (!v.found) {
    std::printf("host counters  none: %s\n", v.why.c_str());
    return;
  }
  const long long age = static_cast<long long>(std::time(nullptr)) - v.counts.written_unix;
  std::printf("host counters  of process %d, written %lld s ago%s\n",
              static_cast<int>(v.counts.pid), age,
              v.current ? "" : " (stale: that host has ended)");
  for (const emu::host::NamedCount& c : v.counts.counts) {
    std::printf("  %-22s %llu\n", c.name.c_str(), static_cast<unsigned long long>(c.value));
  }
  std::printf(
      "  requesters connected: %zu%s\n", v.counts.requesters_connected,
      v.counts.requesters.size() < v.counts.requesters_connected ? " (the first listed)" : "");
  if (v.counts.requesters.empty()) return;
  std::printf("  %-8s %-8s %14s %18s %9s\n", "sender", "uid", "bytes waiting", "most bytes waiting",
              "requests");
  for (const emu::host::RequesterCounts& r : v.counts.requesters) {
    std::printf("  #%-7u %-8u %14llu %18llu %9llu\n", r.sender, r.uid,
                static_cast<unsigned long long>(r.waiting),
                static_cast<unsigned long long>(r.waiting_max),
                static_cast<unsigned long long>(r.requests));
  }
}

std::uint64_t CountOf(const HostCountsView& v, const std::string& name) {
  for (const emu::host::NamedCount& c : v.counts.counts) {
    if (c.name == name) return c.value;
  }
  return 0;
}

// Who holds the station's retrieval lease: a requester of the running host, or another
// process (`puxras --direct`); and how many of the host's requesters wait for it.
nlohmann::json LeaseJson(const std::string& dir, const HostCountsView& v) {
  emu::RetrievalLock lock;
  std::string err;
  const bool held = lock.Open(dir, &err) && lock.HeldElsewhere();
  const std::uint64_t sender = v.current ? CountOf(v, "lease_holder") : 0;
  nlohmann::json j{{"held", held}, {"waiters", v.current ? CountOf(v, "lease_waiters") : 0}};
  if (!held) return j;
  if (sender != 0) {
    j["holder"] = {{"sender", sender}, {"uid", CountOf(v, "lease_holder_uid")}};
  } else {
    j["holder"] = "another process";
  }
  return j;
}

std::string LeaseText(const nlohmann::json& lease) {
  std::string text = "free";
  if (lease["held"].get<bool>()) {
    const nlohmann::json& h = lease["holder"];
    text = h.is_string()
               ? "held by another process (puxras --direct)"
               : "held by requester #" + std::to_string(h["sender"].get<std::uint64_t>()) +
                     " (uid " + std::to_string(h["uid"].get<std::uint64_t>()) + ")";
  }
  return text + ", " + std::to_string(lease["waiters"].get<std::uint64_t>()) + " waiting";
}

int Show(const std::string& dir, bool json) {
  const unsigned char* settings = Object(kSettingsBlockName);
  const unsigned char* state = Object(kModuleStateName);
  nlohmann::json j;
  j["schema"] = apps::kJsonSchema;
  j["station"] = emu::StationDir();
  const emu::host::HostState host = emu::host::QueryHost(dir);
  const bool socket = HostSocketPresent(dir);
  j["host_running"] = host.running;
  j["host_pid"] = host.running ? host.pid : 0;
  j["host_ready"] = host.running && socket;
  const HostCountsView counts = ReadHostCounts(host);
  j["host_counters"] = HostCountsJson(counts);
  j["retrieval_lease"] = LeaseJson(dir, counts);
  for (const emu::ObjectInfo& o : emu::SharedList()) {
    j["objects"].push_back({{"name", o.name}, {"kind", KindName(o.kind)}, {"size", o.size}});
  }
  if (settings != nullptr) {
    j["settings_block"] = {
        {"mailslot_handle", GetU32(settings + kBlkMailslotHandle)},
        {"dcp_hook_handle", GetU32(settings + kBlkDcpHookHandle)},
        {"smi_hook_handle", GetU32(settings + kBlkSmiHookHandle)},
        {"record", apps::SettingsJson(apps::DecodeSettings(settings + kBlkRecord))}};
  }
  if (state != nullptr) {
    j["module_state"] = {
        {"mailslot_handle", GetU32(state + static_cast<unsigned>(StateWord::MailslotHandle))},
        {"security_enabled", GetU32(state + static_cast<unsigned>(StateWord::SecurityEnabled))},
        {"srd_user_handle", GetU32(state + static_cast<unsigned>(StateWord::SrdUserHandle))}};
  }
  for (emu::HookPlace place :
       {emu::HookPlace::Dcp, emu::HookPlace::Smi, emu::HookPlace::Security}) {
    nlohmann::json hooks = nlohmann::json::array();
    for (const emu::Hook& h : emu::HookList(place))
      hooks.push_back({{"handle", h.handle}, {"routine", h.routine}});
    j["attachments"][emu::HookPlaceName(place)] = hooks;
  }
  const int code = host.running ? kExitOk : kExitNotRunning;
  if (json) {
    std::printf("%s\n", j.dump(2).c_str());
    return code;
  }
  std::printf("station        %s\n", emu::StationDir().c_str());
  std::printf("host           %s\n", HostText(host, socket).c_str());
  PrintHostCounts(counts);
  std::printf("retrieval lease %s\n", LeaseText(j["retrieval_lease"]).c_str());
  if (settings == nullptr) {
    std::printf("settings block %s is missing\n", kSettingsBlockName);
  } else {
    std::printf("mailslot       0x%08X (settings block offset 4)\n",
                GetU32(settings + kBlkMailslotHandle));
    std::printf("hook handles   dcp 0x%08X  smi 0x%08X\n", GetU32(settings + kBlkDcpHookHandle),
                GetU32(settings + kBlkSmiHookHandle));
    std::printf("settings record:\n%s",
                apps::SettingsTable(apps::DecodeSettings(settings + kBlkRecord)).c_str());
  }
  if (state != nullptr) {
    std::printf(
        "module state   mailslot 0x%08X  security %s  SRD user 0x%08X\n",
        GetU32(state + static_cast<unsigned>(StateWord::MailslotHandle)),
        GetU32(state + static_cast<unsigned>(StateWord::SecurityEnabled)) != 0 ? "on" : "off",
        GetU32(state + static_cast<unsigned>(StateWord::SrdUserHandle)));
  }
  std::printf("audit attachments:\n");
  for (emu::HookPlace place :
       {emu::HookPlace::Dcp, emu::HookPlace::Smi, emu::HookPlace::Security}) {
    const auto hooks = emu::HookList(place);
    std::printf("  %-9s", emu::HookPlaceName(place));
    if (hooks.empty()) std::printf(" none");
    for (const emu::Hook& h : hooks)
      std::printf(" handle 0x%08X -> entry 0x%08X", h.handle, h.routine);
    std::printf("\n");
  }
  std::printf("shared objects:\n");
  for (const emu::ObjectInfo& o : emu::SharedList()) {
    std::printf("  %-28s %-9s %u bytes\n", o.name.c_str(), KindName(o.kind), o.size);
  }
  return code;
}

}  // namespace

Command AddStatusCommand(CLI::App& app, const GlobalOptions& global) {
  auto json = std::make_shared<bool>(false);
  CLI::App* sub = app.add_subcommand(
      "status",
      "Show the station's shared state: whether its host runs and is ready, its counters "
      "(bytes waiting per requester among them), the mailslot handle, "
      "the hook handles, the settings record, the module's state and the shared objects. "
      "Exit 0 while a host runs, 3 when none runs");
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
