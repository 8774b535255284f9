#include "emu/fleet/file_streams.h"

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

FileStreams::FileStreams(const std::string& station_id, AdoptFn adopt, PublishFn publish)
    : station_id_(station_id), publish_(std::move(publish)) {
  requesters_ = std::make_unique<BusRequesters>(
      std::move(adopt),
      [this](const std::string& key, const std::vector<u8>& data, const Headers& headers) {
        std::lock_guard<std::mutex> lock(mu_);
        const auto it = streams_.find(key);
        if (it == streams_.end()) return;
        it->second->responses.emplace_back(data, headers);
        cv_.notify_all();
      });
}

FileStreams::~FileStreams() { Stop(); }

bool FileStreams::Start(std::string* err) { return requesters_->Start(err); }

void FileStreams::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  std::map<std::string, std::unique_ptr<Stream>> streams;
  {
    std::lock_guard<std::mutex> lock(mu_);
    streams.swap(streams_);
  }
  for (auto& [key, s] : streams) {
    if (s->thread.joinable()) s->thread.join();
  }
  requesters_->Stop();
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
    cv_.notify_all();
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
  s->op = op;
  s->run = run;
  s->id = id;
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

bool FileStreams::NextResponse(Stream* s, std::vector<u8>* data, Headers* headers,
                               std::string* why) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!GoesOn(*s, why)) return false;
    if (!s->responses.empty()) break;
    // A chunk request may wait its turn behind another retrieval: the operator hears that the
    // stream is still alive, so its own time-out runs only when the station is gone.
    if (!cv_.wait_for(lock, kHeartbeat,
                      [&] { return stopping_ || s->cancelled || !s->responses.empty(); })) {
      lock.unlock();
      publish_(StreamSubject(station_id_, s->op, s->run, s->id), {}, {{kKindHeader, kKindWait}});
      lock.lock();
    }
  }
  *data = std::move(s->responses.front().first);
  *headers = std::move(s->responses.front().second);
  s->responses.pop_front();
  return true;
}

bool FileStreams::WindowOpen(Stream* s, std::uint64_t sent, std::string* why) {
  std::unique_lock<std::mutex> lock(mu_);
  while (GoesOn(*s, why)) {
    if (sent < s->acked + s->window) return true;
    cv_.wait_for(lock, kHeartbeat);
  }
  return false;
}

void FileStreams::Fail(const Stream& s, const std::string& outcome, const std::string& reason,
                       const Headers& extra) {
  Headers h = extra;
  h[kKindHeader] = kKindFailed;
  h[kOutcomeHeader] = outcome;
  h[kReasonHeader] = reason;
  publish_(StreamSubject(station_id_, s.op, s.run, s.id), {}, h);
  host::HostLog("fleet bus: stream %s of run %s of \"%s\" to operator %s ended: %s (%s)",
                s.id.c_str(), s.run.c_str(), s.name.c_str(), s.op.c_str(), outcome.c_str(),
                reason.c_str());
}

void FileStreams::Run(Stream* s) {
  const std::string subject = StreamSubject(station_id_, s->op, s->run, s->id);
  const std::string identity = "bus operator " + s->op + " (stream)";
  Sha256Digest digest;
  std::uint64_t sent = 0;
  requesters_->Take(Key(*s), s->uid, identity, Key(*s), ChunkRequest(0, s->name));
  for (u32 index = 0;; ++index) {
    std::vector<u8> response;
    Headers headers;
    std::string why;
    if (!NextResponse(s, &response, &headers, &why)) {
      if (!why.empty()) Fail(*s, kClosed, why);
      break;
    }
    if (const auto o = headers.find(kOutcomeHeader); o != headers.end()) {
      Fail(*s, o->second, HeaderOr(headers, kReasonHeader), {{kSeqHeader, std::to_string(index)}});
      break;
    }
    const std::span<const u8> r(response);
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
    // The next chunk is asked for at once, so the handler reads it while this one waits its turn.
    if (!last)
      requesters_->Take(Key(*s), s->uid, identity, Key(*s), ChunkRequest(index + 1, s->name));
    if (!WindowOpen(s, sent, &why)) {
      if (!why.empty()) Fail(*s, kClosed, why);
      break;
    }
    const std::vector<u8> data(response.begin() + kChkRspData, response.end());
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
  // The host sees the stream's requester gone at once, and ends its hold on the retrieval lease.
  requesters_->Release(Key(*s));
  std::lock_guard<std::mutex> lock(mu_);
  s->done = true;
}

}  // namespace emu::fleet
