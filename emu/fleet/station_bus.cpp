#include "emu/fleet/station_bus.h"

#include <unistd.h>

#include <chrono>
#include <ctime>

#include "emu/fleet/file_stream_subjects.h"
#include "emu/host/host_log.h"
#include "emu/station/config.h"
#include "emu/station/config_check.h"
#include "emu/station/config_schema.h"

namespace emu::fleet {
namespace {

using host::HostLog;
using host::HostLogAt;
using host::LogPriority;

constexpr int kReleaseMs = 2000;

std::int64_t UnixNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string HostName() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string SuiteVersion(const std::string& text) {
  try {
    const toml::table root = toml::parse(text);
    return SchemaString(root["cdfxf"].as_table(), "cdfxf", "version");
  } catch (const toml::parse_error&) {
    return std::string(kDefaultSuiteVersion);
  }
}

}  // namespace

std::string StationSubject(const std::string& id, const std::string& op) {
  return "pux.station." + id + ".srd." + op;
}

std::string StationInboxPrefix(const std::string& id) { return "_PUXSTATION_INBOX." + id; }

std::string OperatorInboxPrefix(const std::string& op) { return "_INBOX_" + op; }

StationBus::~StationBus() { Stop(); }

bool StationBus::Start(const std::string& dir, host::SrdHost* host, std::string* err) {
  StationConfig station;
  if (!LoadConfig(dir, &station, err)) return false;
  if (!host::FleetConfigFromText(dir, station.text, geteuid(), &cfg_, err)) return false;
  if (!cfg_.enabled) return true;
  presence_ = {cfg_.station_id, SuiteVersion(station.text), HostName(), UnixNow(), UnixNow()};
  // Both roads into the host, requests and file streams, publish what comes back the same way.
  const AdoptFn adopt = [host](int fd, uid_t uid, const std::string& identity, std::string* why) {
    return host->Adopt(fd, uid, identity, why);
  };
  const ReplyFn publish = [this](const std::string& subject, const std::vector<u8>& data,
                                 const Headers& headers) {
    std::string why;
    if (bus_ != nullptr && !bus_->Publish(subject, "", data, headers, &why)) Note(why);
  };
  requesters_ = std::make_unique<BusRequesters>(adopt, publish);
  if (!requesters_->Start(err)) return false;
  streams_ = std::make_unique<FileStreams>(cfg_.station_id, adopt, publish, [this] {
    return bus_ != nullptr ? bus_->ServerId() : std::string();
  });
  bus::Options o = bus::ConnectAs(cfg_.servers, cfg_.user, cfg_.password, cfg_.token, cfg_.ca_file);
  o.inbox_prefix = StationInboxPrefix(cfg_.station_id);
  o.name = "station " + cfg_.station_id;
  o.send_at_once = true;
  o.on_state = [](bus::State s, const std::string& server) {
    HostLog("fleet bus: %s%s%s", bus::StateName(s), server.empty() ? "" : " ", server.c_str());
  };
  o.on_error = [](const std::string& e) {
    HostLogAt(LogPriority::Warning, "fleet bus: %s", e.c_str());
  };
  bus_ = bus::Bus::Open(o, err);
  if (bus_ == nullptr) return false;
  library_used_ = true;
  const std::string subject = "pux.station." + cfg_.station_id + ".srd.*";
  if (!bus_->Subscribe(
          subject, [this](bus::Message&& m) { OnRequest(std::move(m)); }, err))
    return false;
  if (!bus_->Subscribe(
          GetSubject(cfg_.station_id, "*"), [this](bus::Message&& m) { OnGet(std::move(m)); },
          err)) {
    return false;
  }
  HostLog("fleet bus: station %s answers %s; connecting to %zu server(s) in the background",
          cfg_.station_id.c_str(), subject.c_str(), cfg_.servers.size());
  presence_thread_ = std::thread([this] { PresenceLoop(); });
  return true;
}

void StationBus::Stop() {
  const bool release = library_used_;
  Leave();
  if (release) bus::Release(kReleaseMs);
}

void StationBus::Leave() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  if (presence_thread_.joinable()) presence_thread_.join();
  // The requesters' last replies still go out before the connection closes.
  if (streams_ != nullptr) streams_->Stop();
  if (requesters_ != nullptr) requesters_->Stop();
  std::string why;
  if (bus_ != nullptr) {
    bus_->Flush(1000, &why);
    bus_.reset();
  }
  library_used_ = false;
  streams_.reset();
  requesters_.reset();
}

bool StationBus::OperatorUid(const std::string& op, const bus::Message& m, uid_t* uid) {
  const auto it = cfg_.operators.find(op);
  if (it != cfg_.operators.end()) {
    // Answers go only into the asking operator's own inbox, so that nobody can have a station
    // send into another's (a message that wants no answer, such as a stream's acknowledgement,
    // has no reply subject).
    if (!m.reply.empty() && m.reply.rfind(OperatorInboxPrefix(op) + ".", 0) != 0) {
      std::lock_guard<std::mutex> lock(mu_);
      if (refusals_.Admit(std::chrono::steady_clock::now())) {
        HostLog(
            "fleet bus: dropped a request of operator %s whose reply subject is not in its inbox",
            op.c_str());
      }
      return false;
    }
    *uid = it->second;
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (refusals_.Admit(std::chrono::steady_clock::now())) {
      HostLog("fleet bus: refused a request of operator %s: not among [[fleet.operators]]",
              op.c_str());
    }
  }
  std::string why;
  if (!m.reply.empty()) {
    bus_->Publish(m.reply, "", {},
                  {{kOutcomeHeader, kRefused},
                   {kReasonHeader, "operator " + op + " is not among the station's operators"}},
                  &why);
  }
  return false;
}

void StationBus::OnRequest(bus::Message&& m) {
  if (m.reply.empty()) return;  // nobody to answer
  const std::string op = m.subject.substr(m.subject.rfind('.') + 1);
  uid_t uid = 0;
  if (!OperatorUid(op, m, &uid)) return;
  // The reply inbox without its last token names the operator's process.
  const std::size_t dot = m.reply.rfind('.');
  const std::string process = dot == std::string::npos ? m.reply : m.reply.substr(0, dot);
  requesters_->Take(op + " " + process, uid, "bus operator " + op, m.reply, m.data);
}

void StationBus::OnGet(bus::Message&& m) {
  const std::string op = m.subject.substr(m.subject.rfind('.') + 1);
  uid_t uid = 0;
  if (!OperatorUid(op, m, &uid)) return;
  const Headers reply = streams_->Take(op, uid, m.headers, m.data);
  std::string why;
  if (!m.reply.empty() && !reply.empty()) bus_->Publish(m.reply, "", {}, reply, &why);
}

void StationBus::Note(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (line == last_note_) return;
  last_note_ = line;
  if (!line.empty()) HostLogAt(LogPriority::Warning, "fleet bus: %s", line.c_str());
}

void StationBus::PresenceLoop() {
  bool open = false;
  bool written = false;
  for (;;) {
    std::string why;
    if (bus_->Connected()) {
      if (!open) open = bus_->OpenBucket(kPresenceBucket, kPresenceReplicas, true, &why);
      presence_.last_seen = UnixNow();
      if (open && bus_->Put(presence_.id, PresenceJson(presence_), &why)) {
        if (!written)
          HostLog("fleet bus: presence record written (every %u ms)", cfg_.presence_interval_ms);
        written = true;
        why.clear();
      } else {
        written = false;
      }
      Note(why.empty() ? "" : "presence: " + why);
    }
    std::unique_lock<std::mutex> lock(mu_);
    const auto wait =
        std::chrono::milliseconds(bus_->Connected() && written ? cfg_.presence_interval_ms : 500);
    if (cv_.wait_for(lock, wait, [this] { return stopping_; })) return;
  }
}

}  // namespace emu::fleet
