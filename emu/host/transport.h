// The SRD's road to requesters: the UNIX socket srd.sock in the station folder, and TCP with
// TLS and pre-shared keys when [transport] names an address.
//
// One thread at a time runs the loop (io_loop.cpp): it does all socket work and never blocks
// on a requester (it accepts and admits requesters, reads frames, writes responses and closes
// connections that break the rules or time out), and it hands the quick requesters' messages
// to the mailslot itself (loop_turns.cpp), so a quick request passes between no threads and
// waits at no lock another thread holds for long. A bounded set of workers (workers.cpp)
// hands over the messages that may wait (waiting_requests.h); they never take the last two
// workers, so two are left to watch the loop. The steps, for every requester alike:
//   - a turn: at most one message of a requester at a time, a few in a row, then the next
//     requester queued (kTurnMessages, kTurnTime); requesters take turns in the order queued;
//   - the hand-over: the message given to the mailslot without the lock (HandOver), then its
//     sends queued on their connections (AfterHandOver);
//   - sending: a connection's responses written by whoever queued them while its socket takes
//     them, the rest by the loop when the socket is writable again.
// Should a hand-over of the loop's last kReliefAfter after all, an idle worker watching the
// loop takes it over and the thread in the hand-over ends it as a worker: a request that
// waits holds up one thread and never the others, and a slow, silent or vanished requester
// holds none.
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

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "emu/host/connection.h"
#include "emu/host/line_limiter.h"
#include "emu/host/tls_server.h"
#include "emu/host/transport_tags.h"
#include "emu/host/transport_config.h"
#include "emu/os/retrieval_lock.h"

namespace emu::host {

// Hands one message buffer (its prefix already the requester's uid) to the mailslot, on a
// worker thread, in a MessageBlock carrying sender.
// Returns the incoming block's return code as the module left it (kMessageNotAccepted: the
// security check refused the message).
using MessageSink = std::function<u16(u32 sender, const std::vector<u8>& buffer)>;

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
  u32 TcpPort() const { return tcp_port_; }
  // Reads the key file again for the TCP handshakes from now on (TlsServer::Reload). True,
  // and *identities 0, without TCP. False with a message, the keys in use kept.
  bool ReloadKeys(std::size_t* identities, std::string* err);
  // Takes a connected stream socket whose requester another road has proven (the fleet's bus,
  // bus_adoption.cpp) as a requester like any other, of user id uid, named by identity in log
  // lines. The fd is the host's from then on, even when refused: false with the reason (the
  // limits of max_connections, max_connections_per_uid, or the host stopping).
  bool Adopt(int fd, uid_t uid, const std::string& identity, std::string* why);

 private:
  using ConnPtr = std::shared_ptr<Connection>;
  struct Delivery;

  // A thread of the transport: the loop, or a worker, taking the loop over when the loop's
  // own hand-over lasts (loop_turns.cpp), until the transport has stopped.
  void Run(bool loop);
  // The loop: accepts, reads, writes and closes, then runs the quick requesters' turns
  // itself (LoopTurns). True once it has closed everything on stop; false when a worker has
  // taken it over while this thread was in a hand-over.
  bool IoLoop();
  // One round of turns for the quick requesters queued now, under lock (let go around each
  // hand-over). False when the loop was taken over meanwhile.
  bool LoopTurns(std::unique_lock<std::mutex>& lock, std::vector<u8*>* completed);
  // Counts a hand-over of the loop's and calls a watcher when none watches.
  void StartLoopHandOver();
  // An idle worker's watch of the loop: true when it has taken the loop over.
  bool WatchLoop(std::unique_lock<std::mutex>& lock);
  void AcceptAll(Clock::time_point now);
  // A new connection on fd, watched by epoll and kept in conns_; nullptr when epoll refuses.
  ConnPtr Register(int fd, Clock::time_point now);
  void HandleEvent(u32 sender, u32 events, Clock::time_point now, std::vector<u8*>* completed,
                   std::vector<ConnPtr>* to_read);
  // A UNIX-socket requester's read, in two steps: Receive (without mu_ when the I/O thread
  // has marked it reading), then TakeReceived, which appends what came or takes in its end
  // or failure; FinishRead is the I/O thread's second step.
  static void Receive(Connection& c);
  void TakeReceived(Connection& c, Clock::time_point now, std::vector<u8*>* completed);
  void FinishRead(const ConnPtr& c, Clock::time_point now, std::vector<u8*>* completed);
  void ReadFrom(Connection& c, Clock::time_point now, std::vector<u8*>* completed);
  void Flush(Connection& c, Clock::time_point now, std::vector<u8*>* completed);
  bool TakeFrames(Connection& c, std::vector<u8*>* completed);
  // Takes its whole frames, sets what epoll watches for, and queues it for a worker when it
  // has messages; wake_worker false leaves the waking to the caller.
  void Settle(const ConnPtr& c, std::vector<u8*>* completed, bool wake_worker = true);
  void Sweep(Clock::time_point now, std::vector<u8*>* completed);
  void Kill(Connection& c, std::vector<u8*>* completed);
  // Whether one more requester of uid may be admitted; the reason in *why when not.
  enum class Room { kFree, kAllTaken, kUidTaken };
  Room RoomFor(uid_t uid, std::string* why) const;
  void CountAdmitted(Connection& c);
  // Writes a line about a refused or closed requester when limit lets it through, saying how
  // many were left out before it.
  void LimitedLog(LineLimiter& limit, Clock::time_point now, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // The count of lines a limit left out, once it lets one through and nothing else said it.
  void ReportLeftOut(LineLimiter& limit, Clock::time_point now);
  bool Drained(Clock::time_point now);
  void CloseListener();

  // TCP requesters (tls_io.cpp): every step is non-blocking, so a handshake that stalls or
  // fails holds nobody else up.
  bool StartTcp(std::string* err);
  void AcceptTcp(Clock::time_point now);
  void Handshake(Connection& c, Clock::time_point now);
  void FailHandshake(Connection& c, const std::string& why, Clock::time_point now);
  // With max_handshakes in progress: closes a failed one or the oldest that has sent nothing.
  // False when every one has begun to talk.
  bool MakeRoomForHandshake(Clock::time_point now, std::vector<u8*>* completed);
  void TlsRead(Connection& c, Clock::time_point now, std::vector<u8*>* completed);
  void TlsFlush(Connection& c, Clock::time_point now, std::vector<u8*>* completed);
  void Watch(Connection& c, u32 events);

  // A worker's life: turns of requesters whose next message may wait, watching the loop
  // when called to. True when it has taken the loop over; false on stop.
  bool WorkerLoop();
  // Hands c's message in buffer to the mailslot, without mu_; the sends made meanwhile in
  // *sends. Returns the incoming block's return code.
  u16 HandOver(const Connection& c, const std::vector<u8>& buffer, std::vector<u8*>* sends);
  // After that hand-over, under mu_ (workers.cpp). True when the turn goes on.
  bool AfterHandOver(const ConnPtr& c, const std::vector<u8>& buffer, u16 rc,
                     const std::vector<u8*>& sends, unsigned turn, Clock::time_point turn_start,
                     Clock::time_point now, std::vector<u8*>* completed);
  // Queues a requester with messages behind the others: for the loop when its next message
  // is quick, else for a worker.
  void Queue(const ConnPtr& c);
  // A worker could take a queued requester now; how many it could: those whose next
  // message may wait, while fewer than slow_cap_ workers hand such messages over.
  bool HasWork() const;
  std::size_t Takeable() const;
  // The queued requester a worker takes next, the one queued first.
  ConnPtr TakeQueued();
  // The requester's next message may be taken by a worker now.
  bool MayTakeNext(const Connection& c) const;
  void TakeRequest(const ConnPtr& c, std::vector<u8>* buffer, std::vector<u8*>* completed);
  // After a hand-over: a message that may wait no longer holds its place among the workers.
  void EndHandOver(Connection& c);
  void ReleaseRequester(ConnPtr* c, std::vector<u8*>* completed);
  bool KeepHot(Connection& c);
  // Waits at most kHotWindow for a hot connection to become readable; without mu_.
  static bool AwaitReadable(const Connection& c);
  bool TakeNextHot(ConnPtr* c, bool readable, std::vector<u8>* buffer, std::vector<u8*>* completed);
  void CompleteAll(std::vector<u8*>* completed);

  // The retrieval lease (retrieval_lease.cpp). The module keeps one work file for every
  // retrieval, so a requester's chunk request is handed over only while it holds the lease:
  // taken by its chunk request, held until a response of its retrieval ends it (the last
  // chunk, or a status other than 0), the requester is gone, it asks for nothing for
  // lease_idle_ms, or it has held it lease_hold_ms while others wait. The others' chunk
  // requests wait in arrival order, off the queues for a worker. The lease rests on the
  // station's retrieval lock, which `puxras --direct` takes too.
  // True when c's next message is a chunk request it may not hand over now.
  bool LeaseBlocks(const Connection& c) const;
  // For a requester a worker has taken: true when its next message may be handed over; else
  // it waits for the lease (or, its lease lost to another, is closed once its answers are out).
  bool LeaseAdmit(const ConnPtr& c, Clock::time_point now, std::vector<u8*>* completed);
  // After c's message in buffer was handed over and made the responses in sends.
  void LeaseAfterHandOver(Connection& c, const std::vector<u8>& buffer,
                          const std::vector<u8*>& sends, Clock::time_point now,
                          std::vector<u8*>* completed);
  void LeaseRelease(Clock::time_point now, std::vector<u8*>* completed);
  // Nothing of c's is left to take as a request: no frame begun, no byte in its socket.
  static bool NothingUnread(const Connection& c);
  void LeaseLapse(Connection& holder, const char* why, Clock::time_point now,
                  std::vector<u8*>* completed);
  void LeaseGrantNext(Clock::time_point now, std::vector<u8*>* completed);
  void LeaseSweep(Clock::time_point now, std::vector<u8*>* completed);
  void WakeWorker();
  void Enqueue(Connection& c, u8* send);
  // Puts item at the end of what waits for c and counts its bytes as waiting; the queued item
  // stays where it is until it has been written out.
  OutItem& QueueOut(Connection& c, const OutItem& item);
  // After c's message in buffer was handed over (request_lines.cpp): the line for a refused or
  // changing request, and the notice for one without a response when c asked for notices.
  // True when a notice was queued.
  bool SeeOutcome(Connection& c, const std::vector<u8>& buffer, u16 rc,
                  const std::vector<u8*>& sends, bool answered, Clock::time_point now);
  void EnqueueNotice(Connection& c, u16 correlation, NoticeKind kind);
  // Whether one more of its messages may be handed over: its waiting responses are below
  // kMaxOutBytes, and none wait or all requesters' are below kMaxOutBytesTotal. So what
  // waits for it never passes its bound by more than one response, nor all of it the total
  // by more than one response a requester.
  bool MayHandOver(const Connection& c) const {
    return c.out_bytes < kMaxOutBytes && (c.out_bytes == 0 || waiting_total_ < kMaxOutBytesTotal);
  }
  // The front response of c has been written out whole.
  void SentFront(Connection& c, std::vector<u8*>* completed);
  void MarkDirty(const ConnPtr& c);
  void Hold(const ConnPtr& c, Clock::time_point now);
  void ArmHoldTimer(Clock::duration after);
  void FlushOldHeld(Clock::time_point now, std::vector<u8*>* completed);
  void Wake();
  void Complete(u8* send);
  u32 NextSender();

  const TransportConfig cfg_;
  const MessageSink sink_;

  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::unordered_map<u32, ConnPtr> conns_;
  std::deque<ConnPtr> runq_;   // requesters whose next message is quick: the loop's
  std::deque<ConnPtr> slowq_;  // requesters whose next message may wait: the workers'
  // The loop's hand-overs and their watch (loop_turns.cpp). loop_gen_ counts the times the
  // loop was taken over; handover_seq_ its hand-overs begun.
  u32 loop_gen_ = 0;
  std::uint64_t handover_seq_ = 0;
  bool loop_in_handover_ = false;
  bool watching_ = false;        // an idle worker watches the loop
  bool watcher_called_ = false;  // a worker has been woken to watch and has not yet begun
  static thread_local bool t_runs_loop;
  u32 slow_busy_ = 0;   // workers handing over a message that may wait
  const u32 slow_cap_;  // the most workers that may do so at once
  u32 admitted_ = 0;    // live admitted requesters, both roads
  std::unordered_map<uid_t, u32> admitted_by_uid_;
  u32 handshakes_ = 0;  // TCP requesters in their handshakes, or failed and not yet closed
  std::deque<ConnPtr> handshake_order_;  // those, oldest first, among some that have gone on
  LineLimiter refusal_lines_;            // strangers: refused connections and handshakes
  LineLimiter closure_lines_;            // admitted requesters closed for breaking the rules
  std::size_t waiting_ = 0;              // workers asleep on work_cv_
  std::size_t wakes_pending_ = 0;        // of them, woken and not yet running
  std::vector<ConnPtr> dirty_;
  std::vector<ConnPtr> held_;  // requesters whose answers may be held back (see Hold)
  bool hold_timer_armed_ = false;
  std::vector<u8*> orphans_;  // sends outside any hand-over whose requester is gone
  u32 next_sender_ = 1;
  bool started_ = false;
  bool stopping_ = false;
  bool wake_pending_ = false;
  bool listener_paused_ = false;
  bool tcp_paused_ = false;
  Clock::time_point drain_until_;
  Clock::time_point next_sweep_;
  TransportCounts counts_;         // sends_outstanding kept apart (sends_outstanding_)
  std::size_t waiting_total_ = 0;  // out_bytes of every connection
  std::atomic<std::uint64_t> sends_outstanding_{0};

  emu::RetrievalLock lease_lock_;
  u32 lease_holder_ = 0;        // the sender holding the lease; 0 when no requester here holds it
  bool lease_expired_ = false;  // lapses once the holder's hand-over in progress returns
  Clock::time_point lease_taken_;
  Clock::time_point lease_last_;  // the holder's last chunk answered
  std::deque<ConnPtr> lease_waiters_;

  int listen_fd_ = -1;
  int tcp_fd_ = -1;
  u32 tcp_port_ = 0;
  TlsServer tls_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  int hold_timer_fd_ = -1;
  std::vector<std::span<const u8>> frames_;  // the I/O thread's scratch for the frame reader
  std::thread io_;
  std::vector<std::thread> workers_;
};

}  // namespace emu::host
