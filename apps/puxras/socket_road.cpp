#include "apps/puxras/socket_road.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "apps/common/station_folder.h"
#include "apps/puxras/link.h"
#include "apps/puxras/wait_notice.h"
#include "emu/station/station_init.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/message_layout.h"

namespace puxras {
namespace {

constexpr std::size_t kCountSize = 4;
constexpr std::size_t kCorrelation = 2;
constexpr std::size_t kMaxBuffer = 65535;
// A frame's head: its count and its buffer's prefix; its message follows.
constexpr std::size_t kHeadSize = kCountSize + kPrefixSize;
// The room a new response string is given for the bytes that come with the head: most
// responses fit, so their frame takes one receive.
constexpr std::size_t kFirstRoom = 4096;
// Every request asks the host for notices with its prefix: a message that gets no response is
// then told at once, instead of by the time-out. The prefix says too that a retrieval asks for
// chunks ahead (Receive in chunk_fetch.cpp), so that the host hands the station none past the
// end of a retrieval. A notice's buffer is kNoticePrefix, the message's correlation word and its
// kind.
constexpr char kAheadPrefix[] = "NTC2";
constexpr char kNoticePrefix[] = "NTC1";
constexpr std::size_t kNoticeSize = kPrefixSize + 4;
constexpr std::uint16_t kNoticeRefused = 1;
constexpr std::uint16_t kNoticeNoResponse = 2;
constexpr std::uint16_t kNoticeLeaseWait = 3;
constexpr std::uint16_t kNoticeLeaseTaken = 4;
// A bound for the wait for the lease all the same, should the host never end it.
constexpr auto kLeaseWaitMost = std::chrono::hours(24);

// What the last notice said, for NoResponseExit.
bool g_refused = false;

// The connection the last request left open, and what it leads to.
struct KeptLink {
  std::string target;
  std::unique_ptr<Link> link;
  std::string pending;  // bytes received past the last frame taken (rare: see ReadFrame)
  // Requests sent on link whose response (or the notice in its place) has not come yet.
  std::size_t unanswered = 0;
  // Frames posted once the host had closed link while it still owed responses: those are
  // collected first, and these go out on a new connection once the host has sent all it had.
  std::vector<std::string> deferred;
  // The target whose host has answered this process: a connection to it that closes, before
  // or after a response, was dropped (the host is stopping, or at its cap), and the user's
  // admission is not in question.
  std::string admitted;
  void Drop() {
    link.reset();
    pending.clear();
    unanswered = 0;
    deferred.clear();
  }
};

// Never destroyed at exit: OpenSSL may have cleaned up by then. CloseHostLink closes it.
KeptLink& Kept() {
  static auto* kept = new KeptLink;
  return *kept;
}

std::string Frame(const std::string& message) {
  std::string frame(kCountSize, '\0');
  const auto count = static_cast<std::uint32_t>(kPrefixSize + message.size());
  for (std::size_t i = 0; i < kCountSize; ++i)
    frame[i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  frame.append(kAheadPrefix, kPrefixSize);
  frame += message;
  return frame;
}

bool Open(const GlobalOptions& global, const std::string& target, Clock::time_point deadline,
          KeptLink* kept, std::string* err) {
  kept->Drop();
  if (global.connect.empty() && !emu::StationThere(target, err)) return false;
  kept->link =
      global.connect.empty() ? OpenUnixLink(target, err) : OpenTlsLink(global, deadline, err);
  kept->target = target;
  return kept->link != nullptr;
}

enum class Read { kFrame, kTimedOut, kClosed, kBroken };

// Takes the next frame: its head into head, its message into *message, received straight
// into the string rather than into a buffer of the link's and copied from there. The bytes
// that come with the head land in the string's room as it is (a string kept from an earlier
// response, as a retrieval hands back those it has written, has room for a whole chunk),
// the rest is asked for exactly; bytes past the frame that came with its head (a frame the
// host had sent already) are kept in pending for the next one.
Read ReadFrame(KeptLink* kept, char (&head)[kHeadSize], std::string* message,
               Clock::time_point deadline) {
  std::string& pending = kept->pending;
  const std::size_t from_pending = std::min(pending.size(), kHeadSize);
  pending.copy(head, from_pending);
  std::size_t have_head = from_pending;
  std::size_t have = 0;    // message bytes in place
  std::size_t length = 0;  // the message's, once the head is in
  if (message->size() < kFirstRoom) message->resize(kFirstRoom);
  while (true) {
    if (have_head == kHeadSize && length == 0) {
      const std::uint32_t count = U32At(std::string_view(head, kHeadSize), 0);
      // A notice is the one frame shorter than a response.
      if ((count < kPrefixSize + kHeaderSize && count != kNoticeSize) || count > kMaxBuffer)
        return Read::kBroken;
      length = count - kPrefixSize;
      if (have > length) {
        pending.append(*message, length, have - length);
        have = length;
      }
      if (message->size() < length) message->resize(length);
      const std::size_t more = std::min(pending.size() - from_pending, length - have);
      pending.copy(message->data() + have, more, from_pending);
      have += more;
      pending.erase(0, from_pending + more);
    }
    if (length != 0 && have == length) {
      message->resize(length);
      return Read::kFrame;
    }
    iovec parts[2];
    int used = 0;
    if (have_head < kHeadSize) parts[used++] = {head + have_head, kHeadSize - have_head};
    const std::size_t room = length != 0 ? length : message->size();
    parts[used++] = {message->data() + have, room - have};
    std::size_t got = 0;
    switch (kept->link->Receive(parts, used, &got, deadline)) {
      case LinkRead::kData:
        break;
      case LinkRead::kTimedOut:
        return Read::kTimedOut;
      case LinkRead::kClosed:
        return Read::kClosed;
    }
    if (have_head < kHeadSize) {
      const std::size_t into_head = std::min(got, kHeadSize - have_head);
      have_head += into_head;
      got -= into_head;
    }
    have += got;
  }
}

// Opens a new connection to the kept one's host and sends the frames deferred for it.
bool Resend(const GlobalOptions& global, std::chrono::milliseconds timeout, KeptLink* kept,
            std::string* err) {
  const std::vector<std::string> frames = std::move(kept->deferred);
  const auto deadline = Clock::now() + timeout;
  if (!Open(global, kept->target, deadline, kept, err)) return false;
  for (const std::string& frame : frames) {
    if (!kept->link->Send(frame, deadline, err)) {
      kept->Drop();
      return false;
    }
    ++kept->unanswered;
  }
  return true;
}

std::string ClosedPartWay() {
  return "the station host closed the connection part way (it stopped, or dropped this "
         "requester); run the command again once 'puxstation status' shows the host ready";
}

std::string ClosedBeforeAnswer(const GlobalOptions& global) {
  return global.connect.empty()
             ? "the station host closed the connection without a response: it admits only the "
               "users "
               "of the station's [transport] group (and its own user); ask for this user to be "
               "added, or check that the host still runs; it also closes a new connection while "
               "it takes no more requesters of this user, or none at all"
             : "the station host closed the connection without a response: the key's identity may "
               "not be admitted, the host stopped, or it takes no more requesters of this "
               "identity's user, or none at all, now";
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g second%s", s, s == 1.0 ? "" : "s");
  return text;
}

}  // namespace

bool SocketPost(const GlobalOptions& global, const std::string& message, std::string* err) {
  if (message.size() < kHeaderSize) {
    *err =
        "a request message has at least its 10-byte header (the station host closes a "
        "connection that sends less)";
    return false;
  }
  std::string target = global.connect;
  if (target.empty() && !apps::StationFolder(global.station, &target, err)) return false;
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(std::llround(global.timeout * 1000));
  KeptLink& kept = Kept();
  const std::string frame = Frame(message);
  // Responses the host sent before it closed the connection are still to be read from it, and
  // the frames deferred meanwhile go out first.
  const bool owed = kept.link != nullptr && kept.target == target &&
                    (kept.unanswered > 0 || !kept.deferred.empty());
  if (owed) {
    if (kept.deferred.empty() && !kept.link->ClosedByPeer() &&
        kept.link->Send(frame, deadline, err)) {
      ++kept.unanswered;
    } else {
      kept.deferred.push_back(frame);
    }
    return true;
  }
  // A kept connection the host has closed (it drops idle ones) is opened again; one that
  // breaks while the request goes out had taken none of it, so the request is sent again once.
  bool reused = kept.link != nullptr && kept.target == target && !kept.link->ClosedByPeer();
  if (!reused && !Open(global, target, deadline, &kept, err)) return false;
  while (!kept.link->Send(frame, deadline, err)) {
    // A new connection the host closes before taking a request: it did not admit this user,
    // unless it answered this process before.
    if (!reused && kept.link->ClosedByPeer()) {
      *err = kept.admitted == target ? ClosedPartWay() : ClosedBeforeAnswer(global);
    }
    if (!reused || !Open(global, target, deadline, &kept, err)) {
      kept.Drop();
      return false;
    }
    reused = false;
  }
  kept.unanswered = 1;
  return true;
}

bool SocketCollect(const GlobalOptions& global, const std::string& message, std::string* response,
                   std::string* err) {
  g_refused = false;
  KeptLink& kept = Kept();
  if (kept.link == nullptr) {
    response->clear();
    *err = "no request is on its way to the station host";
    return false;
  }
  const auto timeout = std::chrono::milliseconds(std::llround(global.timeout * 1000));
  auto deadline = Clock::now() + timeout;
  // The response is received in place: what *response held is written over, and it is
  // emptied on every way out without one.
  char head[kHeadSize];
  while (true) {
    const Read read = ReadFrame(&kept, head, response, deadline);
    if (read != Read::kFrame) response->clear();
    switch (read) {
      case Read::kTimedOut:
        kept.Drop();
        std::fprintf(stderr,
                     "puxras: no response within %s: the station host did not answer in time, "
                     "or the request is one the handler answers never (a message of another "
                     "class than 1, or a function and type it has no handler for); 'puxras log' "
                     "shows whether the station logged a failure, and a larger --timeout waits "
                     "longer for a slow station\n",
                     Seconds(global.timeout).c_str());
        return true;
      case Read::kClosed: {
        if (kept.unanswered == 0 && !kept.deferred.empty()) {
          // Every response sent on it has been read: what waited goes out on a new one.
          if (!Resend(global, timeout, &kept, err)) return false;
          continue;
        }
        const bool admitted = kept.admitted == kept.target;
        kept.Drop();
        *err = admitted ? ClosedPartWay() : ClosedBeforeAnswer(global);
        return false;
      }
      case Read::kBroken:
        kept.Drop();
        *err = "the station host sent a frame that is not one";
        return false;
      case Read::kFrame:
        break;
    }
    if (response->size() == kNoticeSize - kPrefixSize &&
        std::memcmp(head + kCountSize, kNoticePrefix, kPrefixSize) == 0) {
      const bool ours = response->compare(0, 2, message, kCorrelation, 2) == 0;
      const std::uint16_t kind = U16At(*response, 2);
      response->clear();
      if ((kind == kNoticeRefused || kind == kNoticeNoResponse) && kept.unanswered > 0)
        --kept.unanswered;
      if (!ours) continue;
      // The wait for another retrieval does not count against the time-out: the host ends it
      // when that retrieval ends or its lease lapses.
      if (kind == kNoticeLeaseWait) {
        TellWaiting("another retrieval on the station");
        deadline = Clock::now() + kLeaseWaitMost;
        continue;
      }
      if (kind == kNoticeLeaseTaken) {
        TellWaitOver();
        deadline = Clock::now() + timeout;
        continue;
      }
      if (kind != kNoticeRefused && kind != kNoticeNoResponse) continue;
      g_refused = kind == kNoticeRefused;
      std::fprintf(stderr, "puxras: %s\n",
                   g_refused
                       ? "the station's security rules refused this request; the "
                         "station's administrator decides who may ask what ([[security.allow]] "
                         "in its station.toml)"
                       : "the station gives no response to this request");
      return true;
    }
    // Responses carry the request's correlation word; anything else is not ours.
    kept.admitted = kept.target;
    if (kept.unanswered > 0) --kept.unanswered;
    if (response->compare(kCorrelation, 2, message, kCorrelation, 2) == 0) return true;
  }
}

void CloseHostLink() { Kept().Drop(); }

int NoResponseExit() { return g_refused ? kExitRefused : kExitNoResponse; }

std::string NoResponseText(const GlobalOptions& global) {
  if (!global.direct) return "no response";
  return "no response: the request handler answers nothing to a request the station's security "
         "rules "
         "refuse or one that fails before its answer; 'puxras log' shows what the station logged";
}

}  // namespace puxras
