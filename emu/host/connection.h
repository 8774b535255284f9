// One requester's connection as the transport keeps it.
#pragma once

#include <openssl/types.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "emu/host/frames.h"
#include "emu/host/line_limiter.h"
#include "emu/host/peer_admission.h"
#include "rassrd/platform/types.h"

namespace emu::host {

class EventLoop;
using Clock = std::chrono::steady_clock;

// A response on its way out: the frame head, then the response bytes the SendBlock leads to.
struct OutItem {
  u8 head[kResponseHead];
  const u8* data;
  u32 length;
  u32 done;  // bytes of head and data written so far
  u8* send;  // the SendBlock, completed once everything is written or the connection is gone;
             // nullptr for a notice, whose bytes are body
  u8 body[kNoticeBody];
};

// Its states, under its loop's lock: handshaking (TCP, on the first loop, before its requests
// are read); passing (admitted, on its way to the loop with the fewest connections: in that
// loop's inbox and no epoll set, touched by no thread until that loop keeps it); read by its
// loop; queued (in the loop's queue when its next message is quick, else in its workers'), or
// waiting for the retrieval lease (among the waiters of every loop); in_flight while one of its
// messages is handed over, by the loop or a worker, which alone then owns its turn; dead once
// closed, kept while in flight so its sender value stays taken.
struct Connection {
  // The loop that keeps it: set before any other thread can see it, and changed only while it
  // passes from the first loop to another after its TCP handshake (EventLoop::Rehome).
  EventLoop* loop = nullptr;
  u32 sender = 0;  // the MessageBlock sender value of this connection; never reused while kept
  int fd = -1;
  PeerIdentity peer;
  std::vector<u8> in;  // received bytes not yet taken as frames
  // What the last recv brought (EventLoop::Receive), into one of its loop's read buffers
  // (kReadChunk bytes) lent for that read alone. While reading, the loop's thread receives
  // into it without the lock and nothing else touches it.
  bool reading = false;
  u8* arrived = nullptr;
  ssize_t arrived_count = 0;
  int arrived_error = 0;
  std::deque<std::vector<u8>> requests;  // message buffers waiting for a worker
  // When each of them was read whole: the order of chunk requests waiting for the retrieval
  // lease across loops.
  std::deque<Clock::time_point> requests_read;
  std::size_t request_bytes = 0;
  // Takes the oldest of requests off the queue, with its count.
  std::vector<u8> PopRequest() {
    std::vector<u8> buffer = std::move(requests.front());
    requests.pop_front();
    requests_read.pop_front();
    request_bytes -= buffer.size();
    return buffer;
  }
  std::deque<OutItem> out;
  std::size_t out_bytes = 0;       // its responses made and not yet written out whole
  std::size_t out_max = 0;         // the most out_bytes has been
  bool in_flight = false;          // a worker is handing one of its messages to the mailslot
  bool in_flight_waits = false;    // and that message may wait (waiting_requests.h)
  bool admitted = false;           // counted among the admitted requesters (and those of its uid)
  bool counted_handshake = false;  // counted among the TCP handshakes in progress
  bool kill_when_read = false;     // closed while read without the lock: closed once read
  bool queued = false;             // waiting in the loop's queue or the workers'
  bool lease_waiting = false;      // its chunk request waits for the retrieval lease (not queued)
  // When that request was read whole or, read before, when the hand-over before it ended: when
  // it became the next of its requester's (under the lease's lock).
  Clock::time_point lease_asked;
  Clock::time_point handed_over;  // when the hand-over of its last message ended
  bool lease_lost = false;        // its retrieval's lease lapsed and went to another requester
  bool asks_ahead = false;        // it asks for a retrieval's chunks ahead (frames.h)
  // A response ended its retrieval: when it asks ahead, its chunk requests other than 0 that
  // follow, asked before it knew, are not handed over (EventLoop::LeaseAdmit).
  bool retrieval_over = false;
  bool notices = false;  // it asked for notices (frames.h)
  // Lines about its refused and changing requests (request_lines.cpp).
  LineLimiter request_lines{"one requester's refused and changing requests", 5,
                            std::chrono::seconds(1)};
  bool held = false;                // answers of this turn kept back to go out together at its end
  Clock::time_point held_since;     // when the first of them was kept back
  bool read_closed = false;         // the requester has finished sending
  bool write_blocked = false;       // the socket took less than was written: watch for EPOLLOUT
  std::atomic<bool> dead = false;   // the socket is closed (read without mu_ by a send)
  u32 interest = 0;                 // the events the I/O thread waits for
  Clock::time_point last_in;        // last byte received
  Clock::time_point frame_started;  // first byte of the frame begun in `in`, as the host read it
  Clock::time_point last_activity;  // last byte either way, or the end of a delivery
  Clock::time_point last_write;     // last progress of the oldest response waiting to go out
  // A TCP requester: its TLS session, and where it connects from (for log lines). Its peer
  // uid is the one its key's identity maps to, known once the handshake has finished.
  SSL* tls = nullptr;
  std::string address;
  std::string identity;  // the key's identity, once the handshake has finished
  bool handshaking = false;
  Clock::time_point accepted;
  bool failed = false;  // its handshake failed; closed at close_at, nothing more read
  Clock::time_point close_at;
};

}  // namespace emu::host
