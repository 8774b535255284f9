// One event loop of the transport, with its own share of the connections: its epoll set, its
// lock, its run queue, held list and hold timer, its wake eventfd, and its workers.
// A connection is one loop's from its admission (the first loop accepts every requester and
// runs the TCP handshakes, then hands each to the loop with the fewest connections) to its
// close; what spans requesters lives in TransportShared.
//
// One thread at a time runs the loop (io_loop.cpp): it does all socket work of its connections
// and never blocks on a requester, and it hands the quick requesters' messages to the mailslot
// itself (loop_turns.cpp), so a quick request passes between no threads and waits at no lock
// another thread holds for long. The loop's workers (workers.cpp) hand over the messages that
// may wait (waiting_requests.h); they never take the last two workers, so two are left to
// watch the loop. The steps, for every requester alike:
//   - a turn: at most one message of a requester at a time, a few in a row, then the next
//     requester queued (kTurnMessages, kTurnTime); requesters take turns in the order queued;
//   - the hand-over: the message given to the mailslot without the lock (HandOver), then its
//     sends queued on their connections (AfterHandOver); a send for a requester of another
//     loop is posted to that loop (Post), which queues it;
//   - sending: a connection's responses written by whoever queued them while its socket takes
//     them, the rest by the loop when the socket is writable again; a connection's socket is
//     written only under its loop's lock, which no other loop takes.
// Should a hand-over of the loop's last kReliefAfter after all, an idle worker watching the
// loop takes it over and the thread in the hand-over ends it as a worker: a request that
// waits holds up one thread and never the others, and a slow, silent or vanished requester
// holds none.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "emu/host/connection.h"
#include "emu/host/line_limiter.h"
#include "emu/host/transport_shared.h"
#include "emu/host/transport_tags.h"

namespace emu::host {

struct TransportCounts;
struct RequesterCounts;

class EventLoop {
 public:
  // The first loop (index 0) also listens. workers: this loop's.
  EventLoop(TransportShared& shared, u32 index, u32 workers);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Makes the epoll set, the wake eventfd and the hold timer, watching the listeners on the
  // first loop. False with a message.
  bool Open(std::string* err);
  void StartThreads();
  // Stops taking messages; the loop drains and closes its connections (see Drained).
  void BeginStop(Clock::time_point drain_until);
  void Join();
  // Completes what was posted to the loop and never taken up. After Join.
  void CompleteLeft();
  // A connected requester proven by another road (Transport::Adopt); false with the reason.
  bool Adopt(int fd, uid_t uid, const std::string& identity, std::string* why);
  // Queues a send for a requester of this loop, from another thread: its loop writes it.
  void Post(u8* send);
  // A send whose requester is gone, completed by this loop once nothing may read it.
  void PostOrphan(u8* send);
  // The counts this loop keeps, added into *c; its requesters appended to *out.
  void AddCounts(TransportCounts* c) const;
  void AddRequesters(std::size_t limit, std::size_t* connected,
                     std::vector<RequesterCounts>* out) const;
  // Connections this loop keeps (for choosing the loop with the fewest).
  u32 Load() const { return load_.load(std::memory_order_relaxed); }

 private:
  struct Delivery;
  friend class Transport;

  // A thread of the loop: the loop, or a worker, taking the loop over when the loop's own
  // hand-over lasts (loop_turns.cpp), until the transport has stopped.
  void Run(bool loop);
  // The loop: accepts, reads, writes and closes, then runs the quick requesters' turns
  // itself (LoopTurns). True once it has closed everything on stop; false when a worker has
  // taken it over while this thread was in a hand-over.
  bool IoLoop();
  // What other threads have posted to this loop: connections, sends, lease grants.
  void TakeInbox(Clock::time_point now, std::vector<u8*>* completed);
  // One round of turns for the quick requesters queued now, under lock (let go around each
  // hand-over). False when the loop was taken over meanwhile.
  bool LoopTurns(std::unique_lock<std::mutex>& lock, std::vector<u8*>* completed);
  // Counts a hand-over of the loop's and calls a watcher when none watches.
  void StartLoopHandOver();
  // An idle worker's watch of the loop: true when it has taken the loop over.
  bool WatchLoop(std::unique_lock<std::mutex>& lock);
  void AcceptAll(Clock::time_point now, std::vector<u8*>* completed);
  // The loop with the fewest connections: this one unless another has fewer.
  EventLoop* Fewest();
  // A new connection on fd with a sender value of its own, for the loop to, which then keeps
  // it (Keep). Under sh_.mu.
  ConnPtr NewConnection(int fd, Clock::time_point now, EventLoop* to);
  // Gives an admitted connection of this loop to the loop with the fewest, when that is
  // another one: the hand-over between loops of a TCP requester after its handshake.
  void Rehome(const ConnPtr& c);
  // Puts c in this loop's epoll set and conns_; false when epoll refuses (c then closed).
  bool Keep(const ConnPtr& c);
  void HandleEvent(u32 sender, u32 events, Clock::time_point now, std::vector<u8*>* completed,
                   std::vector<ConnPtr>* to_read);
  // A UNIX-socket requester's read, in two steps: Receive (without mu_ when the loop has
  // marked it reading), then TakeReceived, which appends what came or takes in its end or
  // failure; FinishRead is the loop's second step.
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
  // Drops c from conns_ and gives its sender value back.
  void Forget(const Connection& c);
  // Writes a line about a refused or closed requester when limit lets it through, saying how
  // many were left out before it.
  void LimitedLog(LineLimiter& limit, Clock::time_point now, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // The count of lines a limit left out, once it lets one through and nothing else said it.
  void ReportLeftOut(LineLimiter& limit, Clock::time_point now);
  bool Drained(Clock::time_point now);
  void CloseListener();

  // TCP requesters (tls_io.cpp): every step is non-blocking, so a handshake that stalls or
  // fails holds nobody else up. They are the first loop's until their handshakes end.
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
  // *sends, cleared first. Returns the incoming block's return code.
  u16 HandOver(const Connection& c, const std::vector<u8>& buffer, std::vector<u8*>* sends);
  // After that hand-over, under mu_ (workers.cpp). True when the turn goes on.
  bool AfterHandOver(const ConnPtr& c, const std::vector<u8>& buffer, u16 rc,
                     const std::vector<u8*>& sends, unsigned turn, Clock::time_point turn_start,
                     Clock::time_point now, std::vector<u8*>* completed);
  // A send of a hand-over for a requester other than the one handed over.
  void Deliver(u8* send, std::vector<u8*>* completed);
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
  void CompleteAll(std::vector<u8*>* completed);

  // The retrieval lease (retrieval_lease.cpp). The module keeps one work file for every
  // retrieval, so a requester's chunk request is handed over only while it holds the lease:
  // taken by its chunk request, held until a response of its retrieval ends it (the last
  // chunk, or a status other than 0), the requester is gone, it asks for nothing for
  // lease_idle_ms, or it has held it lease_hold_ms while others wait. The others' chunk
  // requests wait in arrival order, off the queues for a worker, on whichever loop they are:
  // the lease granted to one of another loop is posted to that loop. The lease rests on the
  // station's retrieval lock, which `puxras --direct` takes too. After a response ended its
  // retrieval, the chunk requests other than 0 of a requester that asks for chunks ahead
  // (frames.h) get no response until its next chunk 0.
  // True when c's next message is a chunk request it may not hand over now.
  bool LeaseBlocks(const Connection& c) const;
  // For a requester a worker has taken: true when its next message may be handed over; else
  // it waits for the lease (or, its lease lost to another, is closed once its answers are out).
  bool LeaseAdmit(const ConnPtr& c, Clock::time_point now, std::vector<u8*>* completed);
  // After c's message in buffer was handed over and made the responses in sends.
  void LeaseAfterHandOver(Connection& c, const std::vector<u8>& buffer,
                          const std::vector<u8*>& sends, Clock::time_point now,
                          std::vector<u8*>* completed);
  // Lets the lease go when the requester of holder holds it.
  void LeaseRelease(u32 holder, Clock::time_point now, std::vector<u8*>* completed);
  // Nothing of c's is left to take as a request: no frame begun, no byte in its socket.
  static bool NothingUnread(const Connection& c);
  void LeaseLapse(Connection& holder, const char* why, Clock::time_point now,
                  std::vector<u8*>* completed);
  void LeaseGrantNext(Clock::time_point now, std::vector<u8*>* completed);
  // The lease granted to next, one of this loop's waiters.
  void LeaseGranted(const ConnPtr& next, Clock::time_point now, std::vector<u8*>* completed);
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
    return c.out_bytes < kMaxOutBytes &&
           (c.out_bytes == 0 ||
            sh_.waiting_total.load(std::memory_order_relaxed) < kMaxOutBytesTotal);
  }
  // The front response of c has been written out whole.
  void SentFront(Connection& c, std::vector<u8*>* completed);
  void Hold(const ConnPtr& c, Clock::time_point now);
  void ArmHoldTimer(Clock::duration after);
  void FlushOldHeld(Clock::time_point now, std::vector<u8*>* completed);
  // Wakes the loop's thread from its epoll_wait; safe from any thread.
  void Wake();
  void Complete(u8* send);

  TransportShared& sh_;
  const TransportConfig& cfg_;
  const u32 index_;
  const u32 worker_count_;

  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::unordered_map<u32, ConnPtr> conns_;
  std::atomic<u32> load_{0};   // conns_.size() and what is on its way here
  std::deque<ConnPtr> runq_;   // requesters whose next message is quick: the loop's
  std::deque<ConnPtr> slowq_;  // requesters whose next message may wait: the workers'
  // The loop's hand-overs and their watch (loop_turns.cpp). loop_gen_ counts the times the
  // loop was taken over; handover_seq_ its hand-overs begun.
  u32 loop_gen_ = 0;
  std::uint64_t handover_seq_ = 0;
  bool loop_in_handover_ = false;
  bool watching_ = false;        // an idle worker watches the loop
  bool watcher_called_ = false;  // a worker has been woken to watch and has not yet begun
  // The loop this thread runs now, if any: what it queues for its own loop needs no wake-up.
  static thread_local const EventLoop* t_runs_loop;
  u32 slow_busy_ = 0;   // workers handing over a message that may wait
  const u32 slow_cap_;  // the most workers that may do so at once
  u32 handshakes_ = 0;  // TCP requesters in their handshakes, or failed and not yet closed
  std::deque<ConnPtr> handshake_order_;  // those, oldest first, among some that have gone on
  std::size_t waiting_ = 0;              // workers asleep on work_cv_
  std::size_t wakes_pending_ = 0;        // of them, woken and not yet running
  std::vector<ConnPtr> held_;            // requesters whose answers may be held back (see Hold)
  bool hold_timer_armed_ = false;
  // Until when the loop looks at its sockets again rather than sleep: set by a retrieval's
  // chunk or a TCP requester's answer it has handed over (kLookAgain).
  Clock::time_point look_again_until_;
  bool stopping_ = false;
  bool listener_paused_ = false;
  bool tcp_paused_ = false;
  Clock::time_point drain_until_;
  Clock::time_point next_sweep_;
  // Of TransportCounts, those a loop's own steps change: requests, responses, undeliverable,
  // waiting_max.
  std::uint64_t requests_ = 0;
  std::uint64_t responses_ = 0;
  std::uint64_t undeliverable_ = 0;
  std::uint64_t waiting_max_ = 0;

  // What other threads hand this loop, under inbox_mu_ (taken after every other lock).
  mutable std::mutex inbox_mu_;
  std::vector<ConnPtr> arrivals_;  // connections given to this loop
  std::vector<u8*> posted_;        // sends for its requesters, made outside its hand-overs
  std::vector<u8*> orphans_;       // sends whose requester is gone
  std::vector<ConnPtr> granted_;   // its waiters granted the retrieval lease
  std::atomic<bool> wake_pending_{false};

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  int hold_timer_fd_ = -1;
  std::vector<std::span<const u8>> frames_;  // the loop's scratch for the frame reader
  // Buffers of kReadChunk bytes for the loop's reads without mu_ (one read at a time, each
  // taken in before the next) and for reads under it.
  std::unique_ptr<u8[]> read_buffer_;
  std::unique_ptr<u8[]> locked_read_buffer_;
  std::thread io_;
  std::vector<std::thread> workers_;
};

}  // namespace emu::host
