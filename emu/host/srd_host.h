// The SRD of the station host: takes the module's mailslot registration, opens the mailslot
// through the entry it was handed once the module's start has returned, brings every message
// from srd.sock to the module's message entry and carries its responses back, and closes the
// mailslot on shutdown.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "emu/host/drop_burst.h"
#include "emu/host/transport.h"
#include "emu/suite/srd_service.h"

namespace emu::host {

struct HostCounts {
  TransportCounts transport;
  std::uint64_t messages_outstanding = 0;  // MessageBlocks handed over and not yet given back
  std::uint64_t messages_refused = 0;      // messages the module did not accept (security)
  std::uint64_t messages_dropped = 0;      // not handed over: no private memory to take them
  std::uint64_t messages_unanswered = 0;   // handed over, the handler could not take them
};

// One counter as the host publishes it: its name (lower case, words joined by '_') and value.
struct NamedCount {
  std::string name;
  std::uint64_t value;
};

// The host's counters by name, in the order they are shown; the one list that status and the
// published object follow.
std::vector<NamedCount> NamedCounts(const HostCounts& c);

class SrdHost final : public SrdTransport {
 public:
  explicit SrdHost(const TransportConfig& cfg);

  // SRD request kind 1: keeps the registration; the mailslot opens later, in OpenMailslot.
  u16 RegisterMailslot(u8* block) override;
  // SRD request kind 9.
  u16 Send(u8* block) override;

  bool Registered() const;
  // Calls the registration's open entry with an event block. False with a message when the
  // module refuses (the event's return code) or hands back no message entry.
  bool OpenMailslot(std::string* err);
  // The mailslot's handle while it is open, else 0.
  u32 MailslotHandle() const;
  // Puts srd.sock in place and serves; Stop ends that.
  bool StartServing(std::string* err);
  void StopServing();
  // Calls the close entry the open handed back. Returns the event's return code.
  u16 CloseMailslot();
  HostCounts Counts() const;
  std::vector<RequesterCounts> Requesters(std::size_t limit, std::size_t* connected) const {
    return transport_.Requesters(limit, connected);
  }
  // The TCP port served, once serving with TCP; else 0.
  u32 TcpPort() const { return transport_.TcpPort(); }
  // The event loops serving, once serving; else 0.
  u32 Loops() const { return transport_.Loops(); }
  // Transport::ReloadKeys.
  bool ReloadKeys(std::size_t* identities, std::string* err) {
    return transport_.ReloadKeys(identities, err);
  }
  // A requester of another road (Transport::Adopt).
  bool Adopt(int fd, uid_t uid, const std::string& identity, std::string* why) {
    return transport_.Adopt(fd, uid, identity, why);
  }

 private:
  u16 Deliver(u32 sender, const std::vector<u8>& buffer);

  mutable std::mutex mu_;
  bool registered_ = false;
  FarPtr open_entry_ = 0;
  FarPtr close_entry_ = 0;
  // Read by every delivery without mu_; written under it.
  std::atomic<u32> user_handle_{0};
  std::atomic<void (*)(FarPtr)> message_routine_{nullptr};
  std::atomic<u32> mailslot_handle_{0};
  std::atomic<std::uint64_t> messages_outstanding_{0};
  std::atomic<std::uint64_t> messages_refused_{0};
  DropBurst dropped_{
      "no private memory to take them (a worker's scratch area, the message or its block)"};
  // The handler's intake gives a return code of its own only when it has no memory for the
  // SendBlock of its answer.
  DropBurst unanswered_{"the handler could not take them (no memory for the answer's SendBlock)"};
  Transport transport_;
};

}  // namespace emu::host
