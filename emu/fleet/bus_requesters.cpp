/*
 * Carries requests that arrive as bus messages into the station host over local socket pairs, and
 * hands the host's answers back through a reply callback. Each requester key has one pair: the
 * host adopts one end, and a single thread polls the other. Taking a message queues its frame and
 * a pending entry; the thread writes the frame, reads what comes back and matches it to the
 * pending entry by correlation word. One mutex guards the requesters, and replies gathered under
 * it go out only after it is released. The thread must be started before messages are taken.
 */
#include "emu/fleet/bus_requesters.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "emu/fleet/host_frames.h"
#include "emu/host/frames.h"
#include "rassrd/platform/message_layout.h"

namespace emu::fleet {
namespace {

using host::kFrameCountSize;
using host::kMaxRequestBuffer;
using host::kMinRequestBuffer;

// Bounds each poll so that idle requesters are noticed even when no socket or wake-up stirs.
constexpr int kTickMs = 500;
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

BusRequesters::BusRequesters(AdoptFn adopt, ReplyFn reply)
    : adopt_(std::move(adopt)), reply_(std::move(reply)) {}

// Stop joins the thread, since destroying a joinable std::thread ends the process. After an
// earlier Stop, or with no thread started, it returns at once.
BusRequesters::~BusRequesters() { Stop(); }

bool BusRequesters::Start(std::string* err) {
  // Made before the thread, because Loop polls it from its first pass.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    *err = std::string("cannot make an eventfd for the bus requesters: ") + std::strerror(errno);
    return false;
  }
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void BusRequesters::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || !thread_.joinable()) return;
    stopping_ = true;
  }
  Wake();
  // Joined without mu_ held: Loop takes mu_ to see stopping_, so holding it here would deadlock.
  thread_.join();
  std::vector<Outgoing> replies;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [key, r] : requesters_) {
      FailAll(*r, kClosed, "the station host is stopping", &replies);
      close(r->fd);
    }
    requesters_.clear();
  }
  Send(replies);
  // Closed only after the join, since Loop polls and reads this descriptor until it returns.
  close(wake_fd_);
  wake_fd_ = -1;
}

void BusRequesters::Wake() {
  const std::uint64_t one = 1;
  // EAGAIN means the counter is full, so the eventfd is readable already and the wake-up is not
  // lost.
  if (write(wake_fd_, &one, sizeof one) < 0 && errno != EAGAIN) return;
}

// Refusals are answered from here; an accepted request is answered later from its pending entry.
// adopt_ runs with mu_ held, so it must not call back into Take or Release, which lock the same
// mutex.
void BusRequesters::Take(const std::string& key, uid_t uid, const std::string& identity,
                         const std::string& reply, const std::vector<u8>& message) {
  std::vector<Outgoing> replies;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const std::size_t buffer = kPrefixSize + message.size();
    if (buffer < kMinRequestBuffer || buffer > kMaxRequestBuffer) {
      replies.push_back(
          {reply,
           {},
           {{kOutcomeHeader, kInvalid},
            {kReasonHeader, "a request message has " +
                                std::to_string(kMinRequestBuffer - kPrefixSize) + ".." +
                                std::to_string(kMaxRequestBuffer - kPrefixSize) + " bytes, not " +
                                std::to_string(message.size())}}});
    } else if (stopping_) {
      replies.push_back(
          {reply,
           {},
           {{kOutcomeHeader, kClosed}, {kReasonHeader, "the station host is stopping"}}});
    } else {
      auto it = requesters_.find(key);
      // Only a key's first message makes a socket pair and uses uid and identity; later ones reuse
      // the connection until it is dropped.
      if (it == requesters_.end()) {
        int fds[2];
        std::string why;
        // fds[0] stays here and fds[1] goes to adopt_; on refusal this function closes only
        // fds[0].
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
          why = std::string("no socket pair for it: ") + std::strerror(errno);
        } else if (!adopt_(fds[1], uid, identity, &why)) {
          close(fds[0]);
        } else {
          auto r = std::make_unique<Requester>();
          r->fd = fds[0];
          it = requesters_.emplace(key, std::move(r)).first;
        }
        if (!why.empty())
          replies.push_back({reply, {}, {{kOutcomeHeader, kBusy}, {kReasonHeader, why}}});
      }
      if (it != requesters_.end()) {
        Requester& r = *it->second;
        // Only unsent bytes count against the limit: with 1000 bytes in out and 400 already sent,
        // 600 are added to the new frame's size.
        if (r.out.size() - r.out_done + buffer + kFrameCountSize > kMaxUnsent) {
          replies.push_back({reply,
                             {},
                             {{kOutcomeHeader, kBusy},
                              {kReasonHeader, "too many requests wait for the station"}}});
        } else {
          // The frame and its pending entry are added under one lock, so the thread cannot read a
          // response before the entry that matches it exists.
          AppendRequestFrame(message, &r.out);
          r.pending.push_back({reply, CorrelationOf(message)});
          r.last = std::chrono::steady_clock::now();
        }
      }
    }
  }
  Send(replies);
  // The thread may be in a poll that does not cover a new requester's socket; waking it makes it
  // rebuild the list.
  Wake();
}

void BusRequesters::Release(const std::string& key) {
  std::vector<Outgoing> replies;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = requesters_.find(key);
    if (it == requesters_.end()) return;
    FailAll(*it->second, kClosed, "the requester was let go", &replies);
    close(it->second->fd);
    requesters_.erase(it);
  }
  Send(replies);
  Wake();
}

void BusRequesters::Loop() {
  std::vector<pollfd> fds;
  std::vector<std::string> keys;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      // The eventfd takes slot 0, so keys[i] belongs to fds[i + 1].
      fds.assign(1, {wake_fd_, POLLIN, 0});
      keys.clear();
      for (const auto& [key, r] : requesters_) {
        // POLLOUT is asked for only with bytes waiting; an idle socket is nearly always writable
        // and would make poll return at once, over and over.
        const bool unsent = r->out_done < r->out.size();
        fds.push_back({r->fd, static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0});
        keys.push_back(key);
      }
    }
    // After EINTR the pass goes on with revents still zero, as set above.
    if (poll(fds.data(), fds.size(), kTickMs) < 0 && errno != EINTR) return;
    std::uint64_t count;
    // Reading resets the counter, so several wake-ups collapse into one; left unread, it would end
    // every later poll immediately.
    if ((fds[0].revents & POLLIN) != 0 && read(wake_fd_, &count, sizeof count) < 0) count = 0;
    std::vector<Outgoing> replies;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto now = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < keys.size(); ++i) {
        // The lock was free during the poll, so Release may have removed this key meanwhile.
        const auto it = requesters_.find(keys[i]);
        if (it == requesters_.end()) continue;
        Requester& r = *it->second;
        // A request taken since the poll began is written now rather than after the next wake.
        const short revents =
            static_cast<short>(fds[i + 1].revents | (r.out_done < r.out.size() ? POLLOUT : 0));
        bool keep = Pump(r, revents, &replies);
        // A requester still owed an answer is never idle, however long the station takes.
        if (keep && r.pending.empty() && r.out_done == r.out.size() && now - r.last > kIdleClose)
          keep = false;
        if (!keep) {
          FailAll(r, kClosed, "the station host let this requester go", &replies);
          close(r.fd);
          requesters_.erase(it);
        }
      }
    }
    Send(replies);
  }
}

// Writes first, then reads until the socket is empty. False means the connection is over, and Loop
// then fails what is pending and erases the requester.
bool BusRequesters::Pump(Requester& r, short revents, std::vector<Outgoing>* replies) {
  while ((revents & POLLOUT) != 0 && r.out_done < r.out.size()) {
    const ssize_t n = send(r.fd, r.out.data() + r.out_done, r.out.size() - r.out_done,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // The socket is full: out_done keeps the place, and the next poll asks for POLLOUT.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return false;
    r.out_done += static_cast<std::size_t>(n);
  }
  if (r.out_done == r.out.size()) {
    r.out.clear();
    r.out_done = 0;
  }
  if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
  u8 chunk[kReadChunk];
  for (;;) {
    const ssize_t n = recv(r.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      // Answers that arrived before the end are delivered first, so only requests without one are
      // failed by Loop.
      TakeFrames(r, replies);
      return false;
    }
    r.in.insert(r.in.end(), chunk, chunk + n);
    r.last = std::chrono::steady_clock::now();
  }
  TakeFrames(r, replies);
  return true;
}

void BusRequesters::TakeFrames(Requester& r, std::vector<Outgoing>* replies) {
  std::span<const u8> rest(r.in);
  std::size_t used = 0;
  while (const std::optional<HostFrame> f = NextHostFrame(rest, &used)) {
    rest = rest.subspan(used);
    switch (f->kind) {
      case HostFrame::Kind::kResponse:
        Answer(r, f->correlation, std::vector<u8>(f->message.begin(), f->message.end()), {},
               replies);
        break;
      case HostFrame::Kind::kSecurityRefused:
        Answer(r, f->correlation, {},
               {{kOutcomeHeader, kRefused},
                {kReasonHeader, "the station's security rules refused this request"}},
               replies);
        break;
      case HostFrame::Kind::kHandlerSilent:
        Answer(r, f->correlation, {},
               {{kOutcomeHeader, kNoResponse},
                {kReasonHeader, "the station gives no response to this request"}},
               replies);
        break;
      case HostFrame::Kind::kOther:
        // The lease notices say only that a chunk request waits; its response comes later.
        break;
    }
  }
  // Erased once, after the loop, because rest points into r.in. With 300 bytes held and frames of
  // 120 and 100 taken, rest has 80, so 220 go and the tail waits for more bytes.
  r.in.erase(r.in.begin(), r.in.begin() + static_cast<std::ptrdiff_t>(r.in.size() - rest.size()));
}

void BusRequesters::Answer(Requester& r, u16 correlation, std::vector<u8> data, Headers headers,
                           std::vector<Outgoing>* replies) {
  // One requester's requests are answered in the order sent; the correlation word finds the
  // right one should a response ever come out of turn.
  auto it = r.pending.begin();
  while (it != r.pending.end() && it->correlation != correlation) ++it;
  // A response that matches no pending request is dropped.
  if (it == r.pending.end()) return;
  replies->push_back({it->reply, std::move(data), std::move(headers)});
  // Only the earliest match goes: with 7, 9, 7 pending, an answer to 7 leaves 9, 7.
  r.pending.erase(it);
}

void BusRequesters::FailAll(Requester& r, const char* outcome, const std::string& why,
                            std::vector<Outgoing>* replies) {
  for (const Pending& p : r.pending)
    replies->push_back({p.reply, {}, {{kOutcomeHeader, outcome}, {kReasonHeader, why}}});
  r.pending.clear();
}

// Callers release mu_ first, so a slow reply_ does not hold up the other threads and may itself
// call Take or Release.
void BusRequesters::Send(const std::vector<Outgoing>& replies) {
  for (const Outgoing& o : replies) reply_(o.reply, o.data, o.headers);
}

}  // namespace emu::fleet
