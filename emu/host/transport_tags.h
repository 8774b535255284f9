// What the transport's threads agree on: the tags of the epoll events that are no connection,
// and the limits that keep one requester from taking more than its share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace emu::host {

// A connection's events carry its sender value (32 bits); these lie above every one.
constexpr std::uint64_t kListenerTag = 1ULL << 32;
constexpr std::uint64_t kWakeTag = 2ULL << 32;
constexpr std::uint64_t kTcpListenerTag = 3ULL << 32;
constexpr std::uint64_t kHoldTimerTag = 4ULL << 32;

// A requester's reading pauses while this many of its messages wait for a worker, ...
constexpr std::size_t kMaxQueuedRequests = 64;
// ... or this many bytes of its responses wait to go out, ...
constexpr std::size_t kMaxOutBytes = 1 << 20;
// ... or, while any of its own wait, this many wait for all requesters together: the private
// area that holds them (and every message and scratch area) is 128 MiB, so requesters that
// never read stop there however many they are, and those that read are served all the same.
constexpr std::size_t kMaxOutBytesTotal = 64 << 20;
// Read at most this much from one requester per turn.
constexpr std::size_t kReadChunk = 65536;
// How often time-outs are looked for.
constexpr auto kSweepInterval = std::chrono::milliseconds(100);
// The most messages of one requester a worker hands over in one turn, ...
constexpr unsigned kTurnMessages = 8;
// ... and the time after which a turn takes no further message.
constexpr auto kTurnTime = std::chrono::milliseconds(20);
// Workers that requests which may wait never take (when there are more than these).
constexpr unsigned kQuickWorkers = 2;
// TCP connections accepted in one go, so a flood of them holds up no other event for long.
constexpr int kAcceptBatch = 16;
// Lines about refused or closed requesters: this many at once, then one per interval.
constexpr unsigned kLogBurst = 10;
constexpr auto kLogInterval = std::chrono::seconds(1);
// How long the loop looks at its sockets again, without sleeping, after answering a chunk of a
// retrieval or a TCP requester: the next chunk request comes within tens of microseconds, and
// sleeping and being woken for it would cost more than the looking. A TCP requester's next
// request on a kept connection comes later after its answer than a srd.sock one's (its
// records are opened and sealed, and both go through the TCP stack), late enough for the
// loop's processor to have gone idle, and waking an idle processor took about 20 us of the
// round trip's 40 where measured.
constexpr auto kLookAgain = std::chrono::microseconds(100);
// A hand-over of the loop's that lasts this long has the loop taken over by a watching
// worker, so a quick request that waits after all holds up the others for no longer.
constexpr auto kReliefAfter = std::chrono::milliseconds(1);
// The longest the answers of a turn wait for the turn's end before the I/O thread writes
// them anyway (a slow message in the turn must not hold back those before it for long).
constexpr auto kHoldLimit = std::chrono::milliseconds(1);
// A request read this soon after its connection was accepted counts as having come with the
// connection, in the order of the accepts, for the retrieval lease's waiters: the loops that
// read the requests of new connections may lag one another by as much.
constexpr auto kArrivalSlack = std::chrono::milliseconds(10);
// On stop, responses may still go out for this long after the last hand-over has ended.
constexpr auto kDrainAfterLast = std::chrono::seconds(1);

}  // namespace emu::host
