// TCP requesters: accepting them and their TLS handshakes on the first loop, and reading and
// writing through their sessions on the loop that keeps them. Nothing here blocks: a step that
// needs the peer returns and is taken up again when the socket is ready.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

#include "emu/host/host_log.h"
#include "emu/host/tcp_listener.h"
#include "emu/host/transport.h"
#include "emu/host/transport_tags.h"

namespace emu::host {
namespace {

// One TLS record's worth of plain text at most.
constexpr std::size_t kTlsChunk = 16384;
// The rest of a response at least this long is written from where it lies; shorter pieces
// are copied together with what follows them (TlsFlush).
constexpr std::size_t kWriteInPlace = 4096;

std::string AddressText(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
  }
  return std::string(host) + " port " + std::to_string(port);
}

// Copies what c.out has not written yet, from the front, into buf: at most cap bytes.
std::size_t Gather(const std::deque<OutItem>& out, u8* buf, std::size_t cap) {
  std::size_t n = 0;
  for (const OutItem& item : out) {
    std::size_t done = item.done;
    if (done < kResponseHead) {
      const std::size_t take = std::min<std::size_t>(kResponseHead - done, cap - n);
      std::memcpy(buf + n, item.head + done, take);
      n += take;
      done += take;
      if (n == cap) break;
    }
    const std::size_t from = done - kResponseHead;
    const std::size_t take = std::min<std::size_t>(item.length - from, cap - n);
    if (take > 0) std::memcpy(buf + n, item.data + from, take);
    n += take;
    if (n == cap) break;
  }
  return n;
}

}  // namespace

bool Transport::StartTcp(std::string* err) {
  const TransportConfig& cfg = shared_.cfg;
  if (!cfg.has_tcp) return true;
  // OpenSSL writes to the socket with write(), which raises SIGPIPE once a requester has
  // reset its connection; the write's error ends that requester alone. (Programs the station
  // starts get every signal's default action back.)
  signal(SIGPIPE, SIG_IGN);
  if (!shared_.tls.Open(cfg.key_file, cfg.station_user, err)) return false;
  shared_.tcp_fd = OpenTcpListener(cfg, &shared_.tcp_port, err);
  if (shared_.tcp_fd < 0) return false;
  HostLog("listening on TCP %s port %u: TLS 1.3 with the pre-shared keys of %zu identities from %s",
          cfg.tcp_address.c_str(), shared_.tcp_port, shared_.tls.Identities(),
          cfg.key_file.c_str());
  return true;
}

bool Transport::ReloadKeys(std::size_t* identities, std::string* err) {
  *identities = 0;
  if (!shared_.cfg.has_tcp) return true;
  if (!shared_.tls.Reload(shared_.cfg.key_file, shared_.cfg.station_user, err)) return false;
  *identities = shared_.tls.Identities();
  return true;
}

void EventLoop::Watch(Connection& c, u32 events) {
  if (events == c.interest) return;
  epoll_event ev{events, {.u64 = c.sender}};
  epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
  c.interest = events;
}

void EventLoop::AcceptTcp(Clock::time_point now) {
  std::vector<u8*> completed;  // a requester made room for has no sends: it never had a request
  for (int n = 0; n < kAcceptBatch && sh_.tcp_fd >= 0; ++n) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int fd =
        accept4(sh_.tcp_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
        LimitedLog(sh_.refusal_lines, now, "cannot accept a TCP requester now: %s",
                   std::strerror(errno));
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, sh_.tcp_fd, nullptr);
        tcp_paused_ = true;
      }
      return;
    }
    // A frame is written whole or in full records, so nothing is gained by holding back the
    // last part of one until the peer acknowledges the first (which its delayed
    // acknowledgement puts off by up to 40 ms).
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string where = AddressText(addr);
    std::string why;
    SSL* ssl = nullptr;
    u32 admitted;
    {
      std::lock_guard<std::mutex> shared(sh_.mu);
      admitted = sh_.admitted;
    }
    if (admitted >= cfg_.max_connections) {
      why = "already " + std::to_string(cfg_.max_connections) + " requesters are connected";
    } else if (handshakes_ >= cfg_.max_handshakes && !MakeRoomForHandshake(now, &completed)) {
      why = "already " + std::to_string(cfg_.max_handshakes) + " TLS handshakes are in progress";
    } else if ((ssl = sh_.tls.Accept(fd)) == nullptr) {
      why = "no TLS session could be made for it";
    }
    if (ssl == nullptr) {
      LimitedLog(sh_.refusal_lines, now, "refused a TCP requester from %s: %s", where.c_str(),
                 why.c_str());
      close(fd);
      sh_.refused.fetch_add(1);
      sh_.handshakes_refused.fetch_add(1);
      continue;
    }
    ConnPtr c;
    {
      std::lock_guard<std::mutex> shared(sh_.mu);
      c = NewConnection(fd, now, this);  // this loop's until its handshake has ended
    }
    c->tls = ssl;
    if (!Keep(c)) continue;
    c->address = where;
    c->handshaking = true;
    c->counted_handshake = true;
    ++handshakes_;
    handshake_order_.push_back(c);
    c->peer.uid = static_cast<uid_t>(-1);
    c->peer.gid = static_cast<gid_t>(-1);
    // Its hello is usually there already; taken now, it counts as having begun to talk.
    Handshake(*c, now);
  }
  for (u8* send : completed) PostOrphan(send);
}

bool EventLoop::MakeRoomForHandshake(Clock::time_point now, std::vector<u8*>* completed) {
  std::erase_if(handshake_order_, [](const ConnPtr& c) { return !c->counted_handshake; });
  ConnPtr victim;
  for (const ConnPtr& c : handshake_order_) {
    if (c->failed) {
      victim = c;  // lost already; it waits only to slow down guessing
      break;
    }
  }
  for (auto it = handshake_order_.begin(); victim == nullptr && it != handshake_order_.end();
       ++it) {
    Connection& c = **it;
    if (BIO_number_read(SSL_get_rbio(c.tls)) > 0) continue;
    u8 byte;
    const ssize_t n = recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) victim = *it;
    if (n == 0) victim = *it;  // gone already
  }
  if (victim == nullptr) return false;
  if (!victim->failed) {
    LimitedLog(sh_.refusal_lines, now,
               "closed the TCP requester from %s: it had sent nothing, and %u TLS handshakes were "
               "in progress",
               victim->address.c_str(), cfg_.max_handshakes);
    sh_.refused.fetch_add(1);
    sh_.handshakes_refused.fetch_add(1);
  }
  Kill(*victim, completed);
  return true;
}

void EventLoop::Handshake(Connection& c, Clock::time_point now) {
  ERR_clear_error();
  const int rc = SSL_do_handshake(c.tls);
  if (rc == 1) {
    const PskEntry* key = sh_.tls.Proved(c.tls);
    if (key == nullptr) {
      FailHandshake(c, "it proved no identity of the key file", now);
      return;
    }
    c.handshaking = false;
    c.counted_handshake = false;
    --handshakes_;
    c.peer.uid = key->uid;
    c.last_in = c.last_activity = now;
    std::string why;
    TransportShared::Room room;
    {
      std::lock_guard<std::mutex> shared(sh_.mu);
      room = sh_.RoomFor(c.peer.uid, &why);
      if (room == TransportShared::Room::kFree) sh_.CountAdmitted(c);
    }
    if (room != TransportShared::Room::kFree) {
      LimitedLog(sh_.refusal_lines, now,
                 "refused TCP requester #%u from %s (identity %s, uid %u): %s", c.sender,
                 c.address.c_str(), key->identity.c_str(), c.peer.uid, why.c_str());
      sh_.refused.fetch_add(1);
      if (room == TransportShared::Room::kUidTaken) sh_.uid_refused.fetch_add(1);
      c.failed = true;  // closed by the next sweep; nothing more is read
      c.close_at = now;
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
      c.interest = 0;
      return;
    }
    c.identity = key->identity;
    HostLog("TCP requester #%u from %s: identity %s, uid %u", c.sender, c.address.c_str(),
            key->identity.c_str(), c.peer.uid);
    Watch(c, EPOLLIN | EPOLLRDHUP);
    return;
  }
  switch (SSL_get_error(c.tls, rc)) {
    case SSL_ERROR_WANT_READ:
      Watch(c, EPOLLIN | EPOLLRDHUP);
      return;
    case SSL_ERROR_WANT_WRITE:
      Watch(c, EPOLLOUT);
      return;
    default:
      FailHandshake(c, TlsFailure(), now);
  }
}

void EventLoop::FailHandshake(Connection& c, const std::string& why, Clock::time_point now) {
  LimitedLog(sh_.refusal_lines, now,
             "TCP requester from %s failed its TLS handshake (%s); closed in %u ms",
             c.address.c_str(), why.c_str(), cfg_.failed_handshake_delay_ms);
  sh_.refused.fetch_add(1);
  sh_.handshakes_refused.fetch_add(1);
  c.handshaking = false;
  c.failed = true;
  // Nothing more is read from it; the wait before the close slows down guessing.
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
  c.interest = 0;
  c.close_at = now + std::chrono::milliseconds(cfg_.failed_handshake_delay_ms);
}

void EventLoop::TlsRead(Connection& c, Clock::time_point now, std::vector<u8*>* completed) {
  std::size_t total = 0;
  // Whatever the session holds decrypted is taken too: no socket event would tell of it.
  while (total < kReadChunk || SSL_pending(c.tls) > 0) {
    // Not c.in grown first: that zeroes it every time. Made on first use.
    thread_local std::unique_ptr<u8[]> chunk;
    if (chunk == nullptr) chunk = std::make_unique_for_overwrite<u8[]>(kTlsChunk);
    std::size_t got = 0;
    ERR_clear_error();
    const int rc = SSL_read_ex(c.tls, chunk.get(), kTlsChunk, &got);
    if (c.in.empty() && got > 0) c.frame_started = now;
    c.in.insert(c.in.end(), chunk.get(), chunk.get() + got);
    if (rc == 1) {
      total += got;
      c.last_in = c.last_activity = now;
      continue;
    }
    const int e = SSL_get_error(c.tls, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
    if (e == SSL_ERROR_ZERO_RETURN) {
      c.read_closed = true;
      return;
    }
    HostLog("closed requester #%u (uid %u, %s): %s", c.sender, c.peer.uid, c.address.c_str(),
            TlsFailure().c_str());
    SSL_set_quiet_shutdown(c.tls, 1);  // a broken session sends nothing more
    Kill(c, completed);
    return;
  }
}

void EventLoop::TlsFlush(Connection& c, Clock::time_point now, std::vector<u8*>* completed) {
  // A frame's head and as much of what follows it (the rest of its response, the next
  // responses) as fits go into one record, copied together: written alone, the 8-byte head
  // would be a record and a packet of its own, and so would each small response. The rest
  // of a long response is written from where it lies. After a write that would block, the
  // next try gathers the same bytes again (more may follow them), as OpenSSL asks of a
  // retried write.
  thread_local std::unique_ptr<u8[]> gathered;
  while (!c.dead && !c.out.empty()) {
    const OutItem& front = c.out.front();
    const u8* from;
    std::size_t left;
    if (front.done >= kResponseHead &&
        front.length - (front.done - kResponseHead) >= kWriteInPlace) {
      from = front.data + (front.done - kResponseHead);
      left = front.length - (front.done - kResponseHead);
    } else {
      if (gathered == nullptr) gathered = std::make_unique_for_overwrite<u8[]>(kTlsChunk);
      left = Gather(c.out, gathered.get(), kTlsChunk);
      from = gathered.get();
    }
    std::size_t wrote = 0;
    ERR_clear_error();
    if (SSL_write_ex(c.tls, from, left, &wrote) != 1) {
      const int e = SSL_get_error(c.tls, 0);
      if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
        c.write_blocked = true;
        return;
      }
      HostLog("closed requester #%u (uid %u, %s): %s", c.sender, c.peer.uid, c.address.c_str(),
              TlsFailure().c_str());
      SSL_set_quiet_shutdown(c.tls, 1);
      Kill(c, completed);
      return;
    }
    c.write_blocked = false;
    c.last_write = c.last_activity = now;
    while (wrote > 0) {
      OutItem& item = c.out.front();
      const std::size_t step =
          std::min<std::size_t>(wrote, kResponseHead + item.length - item.done);
      item.done += static_cast<u32>(step);
      wrote -= step;
      if (item.done < kResponseHead + item.length) break;
      SentFront(c, completed);
    }
  }
}

}  // namespace emu::host
