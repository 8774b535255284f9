#include "emu/host/srd_host.h"

#include "emu/host/host_log.h"
#include "rassrd/platform/bytes.h"
#include "emu/host/message_codes.h"
#include "rassrd/platform/memory.h"

namespace emu::host {
namespace {

constexpr u32 kRegistrationHandle = 1;
constexpr std::size_t kMaxShownName = 64;

std::string NameAt(FarPtr far) {
  const auto* p = static_cast<const char*>(FarToFlat(far));
  if (p == nullptr) return "";
  std::string name;
  while (name.size() < kMaxShownName && p[name.size()] != 0) name.push_back(p[name.size()]);
  return name;
}

}  // namespace

SrdHost::SrdHost(const TransportConfig& cfg)
    : transport_(cfg, [this](u32 sender, const std::vector<u8>& buffer) {
        return Deliver(sender, buffer);
      }) {}

u16 SrdHost::RegisterMailslot(u8* block) {
  std::lock_guard<std::mutex> lock(mu_);
  if (registered_) return kSrdBusy;  // one mailslot per host
  registered_ = true;
  user_handle_ = GetU32(block + kRegUserHandle);
  open_entry_ = GetU32(block + kRegOpenEntry);
  PutU32(block + kRegHandle, kRegistrationHandle);
  HostLog("mailslot %s registered", NameAt(GetU32(block + kRegMailslotName)).c_str());
  return kSrdDone;
}

u16 SrdHost::Send(u8* block) { return transport_.Send(block); }

bool SrdHost::Registered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return registered_;
}

u32 SrdHost::MailslotHandle() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mailslot_handle_;
}

bool SrdHost::StartServing(std::string* err) { return transport_.Start(err); }

void SrdHost::StopServing() {
  transport_.Stop();
  dropped_.End();
  unanswered_.End();
}

std::vector<NamedCount> NamedCounts(const HostCounts& c) {
  const TransportCounts& t = c.transport;
  return {
      {"accepted", t.accepted},
      {"refused", t.refused},
      {"handshakes_refused", t.handshakes_refused},
      {"uid_refused", t.uid_refused},
      {"handshakes", t.handshakes},
      {"lines_dropped", t.lines_dropped},
      {"requests", t.requests},
      {"responses", t.responses},
      {"undeliverable", t.undeliverable},
      {"sends_outstanding", t.sends_outstanding},
      {"waiting_bytes_max", t.waiting_max},
      {"waiting_bytes_total", t.waiting_total},
      {"waiting_bytes_total_max", t.waiting_total_max},
      {"lease_holder", t.lease_sender},
      {"lease_holder_uid", t.lease_uid},
      {"lease_waiters", t.lease_waiters},
      {"leases_lapsed", t.leases_lapsed},
      {"messages_outstanding", c.messages_outstanding},
      {"messages_refused", c.messages_refused},
      {"messages_dropped", c.messages_dropped},
      {"messages_unanswered", c.messages_unanswered},
  };
}

HostCounts SrdHost::Counts() const {
  return {transport_.Counts(), messages_outstanding_.load(), messages_refused_.load(),
          dropped_.Total(), unanswered_.Total()};
}

}  // namespace emu::host
