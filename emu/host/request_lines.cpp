// What the host says about a message once it has been handed over: a line for each one the
// station's security refused and for each request that changes the station, so that both can
// be seen in the host's log; and, for a requester that asked for notices, a notice when the
// message got no response. A refusal is told by the incoming block's return code, which the
// module leaves untouched when its security check refuses the message.
#include <string>

#include "rassrd/platform/bytes.h"
#include "emu/host/message_codes.h"
#include "emu/host/event_loop.h"
#include "emu/host/waiting_requests.h"
#include "rassrd/platform/memory.h"

namespace emu::host {
namespace {

// "uid U" on srd.sock, "uid U, identity NAME" over TCP.
std::string Who(const Connection& c) {
  std::string who = "uid " + std::to_string(c.peer.uid);
  if (!c.identity.empty()) who += ", identity " + c.identity;
  return who;
}

}  // namespace

bool EventLoop::SeeOutcome(Connection& c, const std::vector<u8>& buffer, u16 rc,
                           const std::vector<u8*>& sends, bool answered, Clock::time_point now) {
  const RequestKind kind = KindOf(buffer);
  const bool refused = rc == kMessageNotAccepted;
  if (refused) {
    LimitedLog(
        c.request_lines, now,
        "requester #%u (%s): the station's security refused function %u type %u; no response",
        c.sender, Who(c).c_str(), kind.function, kind.type);
  } else if (IsChangeRequest(buffer)) {
    std::string outcome = "no response";
    for (u8* send : sends) {
      if (GetU32(send + kMbSender) != c.sender) continue;
      const auto* response = static_cast<const u8*>(FarToFlat(GetU32(send + kMbData)));
      if (const auto status = ResponseStatus({response, GetU16(send + kMbDataLength)})) {
        outcome = "status " + std::to_string(*status);
      }
    }
    LimitedLog(c.request_lines, now, "requester #%u (%s): change request function %u type %u: %s",
               c.sender, Who(c).c_str(), kind.function, kind.type, outcome.c_str());
  }
  if (answered || !c.notices || c.dead) return false;
  EnqueueNotice(c, kind.correlation, refused ? NoticeKind::kRefused : NoticeKind::kNoResponse);
  return true;
}

void EventLoop::EnqueueNotice(Connection& c, u16 correlation, NoticeKind kind) {
  OutItem item{};
  PutU32(item.head, kPrefixSize + kNoticeBody);
  PutU32(item.head + kFrameCountSize, kNoticePrefix);
  PutU16(item.body, correlation);
  PutU16(item.body + 2, static_cast<u16>(kind));
  item.length = kNoticeBody;
  item.send = nullptr;
  OutItem& queued = QueueOut(c, item);
  queued.data = queued.body;  // the deque keeps its elements where they are
}

}  // namespace emu::host
