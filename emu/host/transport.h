// The SRD's road to requesters: the UNIX socket srd.sock in the station folder, and TCP with
// TLS and pre-shared keys when [transport] names an address.
//
// Several event loops (event_loop.h) share the connections, each with its own epoll set,
// lock and workers; the first also listens, and hands each requester it admits (and each TCP
// requester once its handshake has ended) to the loop with the fewest connections. What spans
// requesters (admission, sender values, waiting bytes, the retrieval lease, log limits) is in
// TransportShared under small locks of its own. [transport] loops sets how many loops there
// are (0: one for every sixteen processors, at least one and at most eight, and never more than
// one for every three workers), and the workers are shared out among them.
//
// Admission: max_connections counts admitted requesters of both roads, max_connections_per_uid
// those of one user id; TCP requesters still in their handshakes count apart, against
// max_handshakes, so strangers never take a slot of srd.sock. Lines about refused and closed
// requesters go through rate limits (line_limiter.h).
//
// Responses: a send made while a worker hands a message over is held until that call has
// returned, then queued on the connection of its sender; its SendBlock is completed (its
// completion entry called, exactly once) when the bytes are out or the connection is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emu/host/event_loop.h"
#include "emu/host/transport_config.h"
#include "emu/host/transport_shared.h"

namespace emu::host {

struct TransportCounts {
  std::uint64_t accepted = 0;            // connections admitted
  std::uint64_t refused = 0;             // connections refused (identity, limits, handshakes)
  std::uint64_t handshakes_refused = 0;  // of them, TCP ones closed before a finished handshake
  std::uint64_t uid_refused = 0;         // of them, refused for max_connections_per_uid
  std::uint64_t lines_dropped = 0;       // log lines the rate limits left out
  std::uint64_t handshakes = 0;          // TCP handshakes in progress (or failed, not yet closed)
  std::uint64_t requests = 0;            // messages handed to the mailslot
  std::uint64_t responses = 0;           // responses written out whole
  std::uint64_t undeliverable = 0;       // sends completed without reaching their requester
  std::uint64_t sends_outstanding = 0;   // SendBlocks taken and not yet completed
  std::uint64_t waiting_max = 0;         // the most response bytes that waited for one requester
  std::uint64_t waiting_total = 0;       // response bytes waiting for all requesters now
  std::uint64_t waiting_total_max = 0;   // the most of them there have been
  // The retrieval lease (retrieval_lease.cpp): its holder on this host (sender 0: none here),
  // the requesters waiting for it, and how many leases have lapsed.
  u32 lease_sender = 0;
  u32 lease_uid = 0;
  std::uint64_t lease_waiters = 0;
  std::uint64_t leases_lapsed = 0;
};

// One connected requester's share of the host.
struct RequesterCounts {
  u32 sender = 0;
  u32 uid = 0;
  std::uint64_t waiting = 0;      // bytes of its responses made and not yet written out
  std::uint64_t waiting_max = 0;  // the most that has waited for it
  std::uint64_t requests = 0;     // its messages read and waiting for a worker
};

class Transport {
 public:
  Transport(TransportConfig cfg, MessageSink sink);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Listens, starts the threads, then puts srd.sock in place. False with a message.
  bool Start(std::string* err);
  // Removes srd.sock, stops reading, lets the messages being handed over finish and their
  // responses go out (for at most a second after the last one), then closes every
  // connection and completes what could not be sent. Returns when all threads have ended.
  void Stop();
  // A kind-9 request of the SRD: queues the SendBlock for the connection of its sender.
  // kSrdRequesterGone (the block is still completed) when that connection is closed.
  u16 Send(u8* block);
  TransportCounts Counts() const;
  // The connected requesters (handshakes in progress left out), at most limit of them;
  // *connected is how many there are.
  std::vector<RequesterCounts> Requesters(std::size_t limit, std::size_t* connected) const;
  // The TCP port listened on, once started with TCP; else 0.
  u32 TcpPort() const { return shared_.tcp_port; }
  // The event loops that share the requesters, once started; else 0.
  u32 Loops() const { return static_cast<u32>(loops_.size()); }
  // Reads the key file again for the TCP handshakes from now on (TlsServer::Reload). True,
  // and *identities 0, without TCP. False with a message, the keys in use kept.
  bool ReloadKeys(std::size_t* identities, std::string* err);
  // Takes a connected stream socket whose requester another road has proven (the fleet's bus,
  // bus_adoption.cpp) as a requester like any other, of user id uid, named by identity in log
  // lines. The fd is the host's from then on, even when refused: false with the reason (the
  // limits of max_connections, max_connections_per_uid, or the host stopping).
  bool Adopt(int fd, uid_t uid, const std::string& identity, std::string* why);

 private:
  // The TCP listener and its keys (tls_io.cpp), when [transport] names an address.
  bool StartTcp(std::string* err);

  TransportShared shared_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace emu::host
