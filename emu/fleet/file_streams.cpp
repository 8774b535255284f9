#include "emu/fleet/file_streams.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "emu/fleet/file_stream_subjects.h"
#include "emu/fleet/sha256_digest.h"
#include "emu/host/host_log.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/chunk_layout.h"
#include "rassrd/platform/message_layout.h"

namespace emu::fleet {
namespace {

// The function word of a chunk request, as every requester sends it.
constexpr u16 kChunkFunction = 7;
constexpr u32 kLastChunkIndex = 65535;

std::vector<u8> ChunkRequest(u32 index, const std::string& name) {
  std::vector<u8> m(kChkReqName, 0);
  m[kHdrType] = kTypeChunk;
  m[kHdrClass] = kClassRequest;
  // The correlation word tells the host's responses apart; the chunk's index is unique in a stream.
  PutU16(m.data() + kHdrCorrelation, static_cast<u16>(index + 1));
  PutU16(m.data() + kHdrFunction, kChunkFunction);
  PutU16(m.data() + kChkReqIndex, static_cast<u16>(index));
  if (index == 0) {
    m.insert(m.end(), name.begin(), name.end());
    m.push_back(0);
  }
  PutU16(m.data() + kHdrLength, static_cast<u16>(m.size()));
  return m;
}

std::string HeaderOr(const Headers& h, const char* key, const std::string& otherwise = "") {
  const auto it = h.find(key);
  return it == h.end() ? otherwise : it->second;
}

bool Number(const std::string& text, std::uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

FileStreams::Stream::~Stream() {
  if (wake_fd >= 0) close(wake_fd);
}

FileStreams::FileStreams(const std::string& station_id, AdoptFn adopt, PublishFn publish,
                         std::function<std::string()> server_id)
    : station_id_(station_id),
      adopt_(std::move(adopt)),
      publish_(std::move(publish)),
      server_id_(std::move(server_id)) {}

FileStreams::~FileStreams() { Stop(); }

void FileStreams::Wake(const Stream& s) {
  const std::uint64_t one = 1;
  if (write(s.wake_fd, &one, sizeof one) < 0 && errno != EAGAIN) return;
}

void FileStreams::Stop() {
  std::map<std::string, std::unique_ptr<Stream>> streams;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    for (const auto& [key, s] : streams_) Wake(*s);
    streams.swap(streams_);
  }
  for (auto& [key, s] : streams) {
    if (s->thread.joinable()) s->thread.join();
  }
}

void FileStreams::Reap() {
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (!it->second->done) {
      ++it;
      continue;
    }
    it->second->thread.join();
    it = streams_.erase(it);
  }
}

Headers FileStreams::Take(const std::string& op, uid_t uid, const Headers& headers,
                          const std::vector<u8>& payload) {
  const std::string kind = HeaderOr(headers, kKindHeader);
  const std::string id = HeaderOr(headers, kStreamHeader);
  const std::string run = HeaderOr(headers, kRunHeader);
  // Both are tokens of the stream's subject.
  if (!StreamToken(id))
    return {{kOutcomeHeader, kInvalid},
            {kReasonHeader, "a stream id is 1..64 letters, digits, - or _"}};
  if (!StreamToken(run))
    return {{kOutcomeHeader, kInvalid},
            {kReasonHeader, "a run (Pux-Run) is 1..64 letters, digits, - or _"}};
  std::lock_guard<std::mutex> lock(mu_);
  Reap();
  const std::string key = Key(op, run, id);
  const auto it = streams_.find(key);
  if (kind == kKindAck || kind == kKindCancel) {
    std::uint64_t acked = 0;
    if (it == streams_.end()) return {};
    Stream& s = *it->second;
    if (kind == kKindCancel) s.cancelled = true;
    if (Number(HeaderOr(headers, kAckHeader), &acked) && acked > s.acked) s.acked = acked;
    s.last_heard = std::chrono::steady_clock::now();
    // The thread waits for the host's response most of the time: an acknowledgement wakes it
    // only when it waits for one.
    if (s.cancelled || s.window_full) Wake(s);
    return {};
  }
  if (kind != kKindStart)
    return {{kOutcomeHeader, kInvalid}, {kReasonHeader, "Pux-Kind is start, ack or cancel"}};
  const std::string name(payload.begin(), payload.end());
  std::uint64_t window = 0;
  if (name.empty() || name.size() > kMaxStreamName || name.find('\0') != std::string::npos) {
    return {{kOutcomeHeader, kInvalid},
            {kReasonHeader, "a file name has 1.." + std::to_string(kMaxStreamName) + " bytes"}};
  }
  if (!Number(HeaderOr(headers, kWindowHeader), &window) || window < 1 || window > kMaxWindow) {
    return {{kOutcomeHeader, kInvalid},
            {kReasonHeader, "Pux-Window is 1.." + std::to_string(kMaxWindow)}};
  }
  if (stopping_)
    return {{kOutcomeHeader, kClosed}, {kReasonHeader, "the station host is stopping"}};
  if (it != streams_.end())
    return {{kOutcomeHeader, kInvalid}, {kReasonHeader, "stream " + id + " is in progress"}};
  if (streams_.size() >= kMaxStreams) {
    return {
        {kOutcomeHeader, kBusy},
        {kReasonHeader, std::to_string(kMaxStreams) + " streams are in progress on the station"}};
  }
  auto s = std::make_unique<Stream>();
  s->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s->wake_fd < 0) {
    return {{kOutcomeHeader, kBusy},
            {kReasonHeader, std::string("no eventfd for the stream: ") + std::strerror(errno)}};
  }
  s->op = op;
  s->run = run;
  s->id = id;
  const std::string lane =
      LaneFor(HeaderOr(headers, kLanesHeader), server_id_ ? server_id_() : std::string());
  s->subject = StreamSubject(station_id_, op, lane.empty() ? run : lane, id);
  s->uid = uid;
  s->name = name;
  s->window = static_cast<unsigned>(window);
  s->last_heard = std::chrono::steady_clock::now();
  Stream* raw = s.get();
  streams_.emplace(key, std::move(s));
  raw->thread = std::thread([this, raw] { Run(raw); });
  return {{kOutcomeHeader, kStarted}};
}

bool FileStreams::GoesOn(const Stream& s, std::string* why) const {
  if (stopping_) *why = "the station host is stopping";
  if (!stopping_ && !s.cancelled && std::chrono::steady_clock::now() - s.last_heard > kSilence) {
    *why = "the operator acknowledged nothing for " + std::to_string(kSilence.count()) + " s";
  }
  return why->empty() && !s.cancelled;
}

bool FileStreams::NextResponse(Stream* s, StreamRequester* host, u32 index,
                               std::span<const u8>* response) {
  const Headers seq = {{kSeqHeader, std::to_string(index)}};
  for (;;) {
    std::string why;
    bool goes_on;
    {
      std::lock_guard<std::mutex> lock(mu_);
      goes_on = GoesOn(*s, &why);
    }
    if (!goes_on) {
      if (!why.empty()) Fail(*s, kClosed, why);
      return false;
    }
    switch (host->Next(s->wake_fd, kHeartbeat, response)) {
      case StreamRequester::Answer::kResponse:
        return true;
      case StreamRequester::Answer::kSecurityRefused:
        Fail(*s, kRefused, "the station's security rules refused this request", seq);
        return false;
      case StreamRequester::Answer::kHandlerSilent:
        Fail(*s, kNoResponse, "the station gives no response to this request", seq);
        return false;
      case StreamRequester::Answer::kGone:
        Fail(*s, kClosed, "the station host let this requester go", seq);
        return false;
      case StreamRequester::Answer::kWoken:
        break;
      case StreamRequester::Answer::kQuiet:
        // A chunk request may wait its turn behind another retrieval: the operator hears that
        // the stream is still alive, so its own time-out runs only when the station is gone.
        publish_(s->subject, {}, {{kKindHeader, kKindWait}});
        break;
    }
  }
}

bool FileStreams::WindowOpen(Stream* s, std::uint64_t sent, std::string* why) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      s->window_full = false;
      if (!GoesOn(*s, why)) return false;
      if (sent < s->acked + s->window) return true;
      s->window_full = true;
    }
    pollfd p{s->wake_fd, POLLIN, 0};
    std::uint64_t count;
    if (poll(&p, 1, static_cast<int>(kHeartbeat.count() * 1000)) > 0 &&
        read(s->wake_fd, &count, sizeof count) < 0) {
      count = 0;
    }
  }
}

void FileStreams::Fail(const Stream& s, const std::string& outcome, const std::string& reason,
                       const Headers& extra) {
  Headers h = extra;
  h[kKindHeader] = kKindFailed;
  h[kOutcomeHeader] = outcome;
  h[kReasonHeader] = reason;
  publish_(s.subject, {}, h);
  host::HostLog("fleet bus: stream %s of run %s of \"%s\" to operator %s ended: %s (%s)",
                s.id.c_str(), s.run.c_str(), s.name.c_str(), s.op.c_str(), outcome.c_str(),
                reason.c_str());
}

void FileStreams::Run(Stream* s) {
  const std::string& subject = s->subject;
  Sha256Digest digest;
  std::uint64_t sent = 0;
  StreamRequester host;
  std::string why;
  if (!host.Open(adopt_, s->uid, "bus operator " + s->op + " (stream)", &why)) {
    Fail(*s, kBusy, why, {{kSeqHeader, "0"}});
    std::lock_guard<std::mutex> lock(mu_);
    s->done = true;
    return;
  }
  host.Ask(ChunkRequest(0, s->name));
  for (u32 index = 0;; ++index) {
    std::span<const u8> r;
    if (!NextResponse(s, &host, index, &r)) break;
    if (r.size() < kChunkHeaderLength || U16At(r, kChkRspIndex) != static_cast<u16>(index)) {
      Fail(*s, kInvalid, "a malformed response to chunk " + std::to_string(index));
      break;
    }
    if (const u16 status = U16At(r, kHdrStatus); status != kStatusDone) {
      Fail(*s, kStatusOutcome,
           "the handler answered chunk " + std::to_string(index) + " with status " +
               std::to_string(status),
           {{kStatusHeader, std::to_string(status)}, {kSeqHeader, std::to_string(index)}});
      break;
    }
    const bool last = U8At(r, kChkRspLast) != 0;
    if (!last && index == kLastChunkIndex) {
      Fail(*s, kInvalid, "\"" + s->name + "\" is larger than 65,536 chunks");
      break;
    }
    // The chunk's bytes, out of the requester's buffer, which its next answer reuses.
    const std::vector<u8> data(r.begin() + kChkRspData, r.end());
    // The next chunk is asked for at once, so the handler reads it while this one waits its turn.
    if (!last) host.Ask(ChunkRequest(index + 1, s->name));
    if (!WindowOpen(s, sent, &why)) {
      if (!why.empty()) Fail(*s, kClosed, why);
      break;
    }
    digest.Add(data.data(), data.size());
    publish_(subject, data, {{kKindHeader, kKindData}, {kSeqHeader, std::to_string(index)}});
    ++sent;
    s->sent_bytes += data.size();
    if (last) {
      publish_(subject, {},
               {{kKindHeader, kKindEnd},
                {kSeqHeader, std::to_string(index + 1)},
                {kSizeHeader, std::to_string(s->sent_bytes)},
                {kSha256Header, digest.Hex()}});
      break;
    }
  }
  host.Close();
  std::lock_guard<std::mutex> lock(mu_);
  s->done = true;
}

}  // namespace emu::fleet
