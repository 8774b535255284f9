#include "apps/puxfleet/file_receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "apps/common/local_time.h"
#include "apps/puxfleet/fleet_link.h"
#include "emu/fleet/bus_requesters.h"
#include "emu/fleet/file_stream_subjects.h"
#include "emu/fleet/sha256_digest.h"
#include "emu/os/fd_io.h"
#include "rassrd/platform/chunk_layout.h"

namespace puxfleet {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using emu::fleet::Headers;

constexpr mode_t kNewFileMode = 0666;
// The pause before a file's second attempt, doubled before each one after it: a busy station
// or a server that just went gets a moment instead of the same request again at once.
constexpr auto kRetryPause = std::chrono::milliseconds(250);
// A stream from which nothing came for this long, started or not, has lost its messages on the
// way (with a server, or on a link): a station answers a start at once (started, busy or
// refused), then says something at least every kHeartbeat (a wait notice while its handler
// waits), and one whose window is full waits for chunks that are on their way, which take far
// less. An unanswered start is asked again under a new stream id after a cancel of the old one,
// so that a station which had it after all drops it, and a late answer to it is discarded.
constexpr auto kStalled = 3 * emu::fleet::kHeartbeat;

std::string HeaderOr(const Headers& h, const char* key) {
  const auto it = h.find(key);
  return it == h.end() ? "" : it->second;
}

// The outcomes worth a new start: the station or a server was away, or the stream broke.
bool Retried(const std::string& outcome) {
  return outcome == "not_on_bus" || outcome == "timed_out" || outcome == "let_go" ||
         outcome == "busy" || outcome == "lost" || outcome == "corrupt";
}

std::string OutcomeKeyOf(const std::string& header) {
  if (header == emu::fleet::kRefused) return "refused";
  if (header == emu::fleet::kNoResponse) return "no_response";
  if (header == emu::fleet::kBusy) return "busy";
  if (header == emu::fleet::kInvalid) return "invalid";
  if (header == emu::fleet::kStatusOutcome) return "status";
  return "let_go";
}

// The temporary file beside path that a stream writes into: never a name that looks complete.
std::string TempPath(const std::string& path) {
  const fs::path to(path);
  return (to.parent_path() / ("." + to.filename().string() + ".part-" + std::to_string(getpid())))
      .string();
}

// Removes what killed runs left of path: ".NAME.part-PID" files.
void RemoveStaleParts(const std::string& path) {
  const fs::path to(path);
  std::string prefix = to.filename().string();
  prefix.insert(prefix.begin(), '.');
  prefix += ".part-";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(to.parent_path(), ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) fs::remove(e.path(), ec);
  }
}

// The window of each of streams that run at once: one stream alone has the station's most, so
// that one slow link carries what it can; many share kInFlight for each connection the run
// receives on (the stations are spread over the servers, one connection on each).
unsigned Window(std::size_t streams, std::size_t connections) {
  const std::uint64_t share = FileReceiver::kInFlight * std::max<std::size_t>(1, connections) /
                              kChunkSize / std::max<std::size_t>(1, streams);
  return static_cast<unsigned>(
      std::clamp<std::uint64_t>(share, FileReceiver::kMinWindow, emu::fleet::kMaxWindow));
}

// One file's stream. The bookkeeping fields (last, started, the map that holds it) belong to the
// receiver's lock; the file, its digest and the counts to the stream's own lock, taken by the
// delivery thread of its connection for each chunk, so that the connections' threads write
// their streams' files side by side.
struct Active {
  std::size_t index;
  std::string id;  // the stream id
  std::string temp;
  // The connection its chunks come in on, which its acknowledgements go out on: the one to the
  // station's own server when the station took a lane (set by the first message that comes).
  std::atomic<bus::Bus*> via{nullptr};
  Clock::time_point began;
  bool started = false;    // the station took the start: it said so, or its stream came
  Clock::time_point last;  // the station's last message

  std::mutex mu;
  bool closed = false;  // ended here: what still comes of it is discarded
  int fd = -1;
  emu::fleet::Sha256Digest digest;
  unsigned window = 0;
  std::uint64_t next_seq = 0;
  std::uint64_t bytes = 0;
  std::uint64_t acked = 0;
  Clock::time_point acked_at;  // the last acknowledgement sent
};

}  // namespace

struct FileReceiver::State {
  bus::Bus* bus;
  std::string op;
  std::string inbox;
  std::string run;  // this run's token: its streams' subjects carry it, or a lane's token
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::shared_ptr<Active>> active;  // by stream id
  std::vector<Transfer>* transfers = nullptr;
  std::deque<std::size_t> ended;  // transfers whose stream ended, for the run to settle
  std::uint64_t serial = 0;
  // Stream messages that came after their stream ended here.
  std::atomic<std::uint64_t> discarded{0};

  std::map<std::string, bus::Bus*> lanes;  // by token: a connection to one server each
  std::string lanes_header;                // what a start says of them (Pux-Lanes)

  // The end of a stream, with mu and a.mu held: the file kept when ok, else its temporary file
  // removed.
  void End(Active& a, bool ok, const std::string& outcome, const std::string& reason,
           int status = -1) {
    Transfer& t = (*transfers)[a.index];
    if (a.fd >= 0 && close(a.fd) != 0 && ok) {
      ok = false;
      t.outcome = "local_write";
      t.reason = "cannot write " + t.path + ": " + std::strerror(errno);
    } else {
      t.outcome = outcome;
      t.reason = reason;
    }
    a.fd = -1;
    a.closed = true;
    if (ok && rename(a.temp.c_str(), t.path.c_str()) != 0) {
      ok = false;
      t.outcome = "local_write";
      t.reason = "cannot write " + t.path + ": " + std::strerror(errno);
    }
    if (!ok) unlink(a.temp.c_str());
    t.ok = ok;
    t.status = status;
    t.bytes = ok ? a.bytes : 0;
    t.sha256 = ok ? t.sha256 : "";
    t.seconds = std::chrono::duration<double>(Clock::now() - a.began).count();
    t.time_ns = apps::NowNs();
    ended.push_back(a.index);
    cv.notify_all();
  }

  void Publish(const Active& a, Headers h, const std::string& reply = "",
               const std::vector<std::uint8_t>& data = {}) {
    std::string why;
    h[emu::fleet::kRunHeader] = run;
    h[emu::fleet::kStreamHeader] = a.id;
    bus::Bus* const on = a.via.load();
    (on != nullptr ? on : bus)
        ->Publish(emu::fleet::GetSubject((*transfers)[a.index].station, op), reply, data, h, &why);
  }

  // Cancels the stream at the station and ends it here, unless it has ended already; takes mu
  // and a.mu, so neither may be held.
  void Abandon(const std::shared_ptr<Active>& a, const std::string& outcome,
               const std::string& reason) {
    std::lock_guard<std::mutex> lock(mu);
    std::lock_guard<std::mutex> own(a->mu);
    if (a->closed) return;
    Publish(*a, {{emu::fleet::kKindHeader, emu::fleet::kKindCancel}});
    End(*a, false, outcome, reason);
    active.erase(a->id);
  }

  void OnStream(bus::Message&& m) {
    const std::string id = m.subject.substr(m.subject.rfind('.') + 1);
    const std::string kind = HeaderOr(m.headers, emu::fleet::kKindHeader);
    std::shared_ptr<Active> a;
    {
      std::lock_guard<std::mutex> lock(mu);
      const auto it = active.find(id);
      if (it == active.end() || transfers == nullptr) {
        ++discarded;
        return;
      }
      a = it->second;
      if (a->via.load() == nullptr) {
        // pux.stream.STATION.OP.TOKEN.ID: the token says which connection it came on.
        const std::size_t end = m.subject.rfind('.');
        const std::size_t begin = m.subject.rfind('.', end - 1) + 1;
        const auto lane = lanes.find(m.subject.substr(begin, end - begin));
        a->via = lane != lanes.end() ? lane->second : bus;
      }
      a->last = Clock::now();
      a->started = true;  // whether or not its answer to the start came
      if (kind == emu::fleet::kKindFailed || kind == emu::fleet::kKindEnd) {
        std::lock_guard<std::mutex> own(a->mu);
        if (!a->closed) Finish(*a, kind, m.headers);
        active.erase(it);
        return;
      }
    }
    if (kind == emu::fleet::kKindWait) return;
    std::unique_lock<std::mutex> own(a->mu);
    if (a->closed) {
      ++discarded;
      return;
    }
    if (HeaderOr(m.headers, emu::fleet::kSeqHeader) != std::to_string(a->next_seq)) {
      const std::string reason = Lost(*a);
      own.unlock();
      Abandon(a, "lost", reason);
      return;
    }
    if (!emu::WriteAll(a->fd, m.data.data(), m.data.size())) {
      const std::string reason =
          "cannot write " + (*transfers)[a->index].path + ": " + std::strerror(errno);
      own.unlock();
      Abandon(a, "local_write", reason);
      return;
    }
    a->digest.Add(m.data.data(), m.data.size());
    a->bytes += m.data.size();
    ++a->next_seq;
    // Half a window taken: the station may send that much more.
    if (a->next_seq - a->acked >= a->window / 2) Ack(*a);
  }

  // Why a stream whose next message is not chunk a.next_seq is given up: NATS carries a subject's
  // messages in order, so a gap is a message lost with a server.
  static std::string Lost(const Active& a) {
    return "chunk " + std::to_string(a.next_seq) + " was lost on the way";
  }

  // The stream's last word, with mu and a.mu held: its failure, or its end, which keeps the
  // file when its size and SHA-256 are those the station sent.
  void Finish(Active& a, const std::string& kind, const Headers& h) {
    if (kind == emu::fleet::kKindFailed) {
      const std::string status = HeaderOr(h, emu::fleet::kStatusHeader);
      End(a, false, OutcomeKeyOf(HeaderOr(h, emu::fleet::kOutcomeHeader)),
          HeaderOr(h, emu::fleet::kReasonHeader), status.empty() ? -1 : std::atoi(status.c_str()));
      return;
    }
    if (HeaderOr(h, emu::fleet::kSeqHeader) != std::to_string(a.next_seq)) {
      Publish(a, {{emu::fleet::kKindHeader, emu::fleet::kKindCancel}});
      End(a, false, "lost", Lost(a));
      return;
    }
    const std::string sha = a.digest.Hex();
    const std::string size = HeaderOr(h, emu::fleet::kSizeHeader);
    if (size != std::to_string(a.bytes) || sha != HeaderOr(h, emu::fleet::kSha256Header)) {
      End(a, false, "corrupt",
          "the bytes that came (" + std::to_string(a.bytes) + ", SHA-256 " + sha +
              ") are not those the station sent (" + size + ", " +
              HeaderOr(h, emu::fleet::kSha256Header) + ")");
      return;
    }
    (*transfers)[a.index].sha256 = sha;
    End(a, true, "answered", "");
  }

  // Tells the station every chunk taken so far, with a.mu held; sent at least every kHeartbeat
  // while the stream lasts.
  void Ack(Active& a) {
    a.acked = a.next_seq;
    a.acked_at = Clock::now();
    Publish(a, {{emu::fleet::kKindHeader, emu::fleet::kKindAck},
                {emu::fleet::kAckHeader, std::to_string(a.acked)}});
  }

  void OnStartReply(bus::Message&& m) {
    const std::string id = m.subject.substr(m.subject.rfind('.') + 1);
    std::lock_guard<std::mutex> lock(mu);
    const auto it = active.find(id);
    if (it == active.end() || transfers == nullptr) return;
    const std::shared_ptr<Active> held = it->second;  // its lock outlives the map's entry
    Active& a = *held;
    const std::string outcome = HeaderOr(m.headers, emu::fleet::kOutcomeHeader);
    if (!m.no_responders && outcome == emu::fleet::kStarted) {
      a.started = true;
      a.last = Clock::now();
      return;
    }
    std::lock_guard<std::mutex> own(a.mu);
    if (a.closed) return;
    if (m.no_responders) {
      End(a, false, "not_on_bus", "");
    } else {
      End(a, false, OutcomeKeyOf(outcome), HeaderOr(m.headers, emu::fleet::kReasonHeader));
    }
    active.erase(it);
  }
};

FileReceiver::FileReceiver(bus::Bus* bus, std::string op, std::vector<bus::Bus*> lanes)
    : s_(std::make_shared<State>()), lane_connections_(std::move(lanes)) {
  s_->bus = bus;
  s_->op = std::move(op);
}

FileReceiver::~FileReceiver() = default;

bool FileReceiver::Start(std::string* err) {
  std::shared_ptr<State> s = s_;
  s->inbox = s->bus->NewInbox();
  s->run = s->inbox.substr(s->inbox.rfind('.') + 1);
  const auto on_stream = [s](bus::Message&& m) { s->OnStream(std::move(m)); };
  if (!s->bus->Subscribe(emu::fleet::StreamSubject("*", s->op, s->run, "*"), on_stream, err))
    return false;
  // A lane on each server that a connection of its own is on: its chunks are written by that
  // connection's delivery thread. A connection that cannot subscribe is simply not a lane.
  std::set<std::string> servers;
  for (bus::Bus* lane : lane_connections_) {
    const std::string server = lane->ServerId();
    const std::string token = s->run + "-" + std::to_string(servers.size() + 1);
    if (server.empty() || server.find_first_of(",=") != std::string::npos ||
        !servers.insert(server).second)
      continue;
    {
      std::lock_guard<std::mutex> lock(s->mu);  // its chunks may come as soon as it subscribes
      s->lanes[token] = lane;
    }
    std::string why;
    if (!lane->Subscribe(emu::fleet::StreamSubject("*", s->op, token, "*"), on_stream, &why)) {
      std::lock_guard<std::mutex> lock(s->mu);
      s->lanes.erase(token);
      servers.erase(server);
      continue;
    }
    s->lanes_header += (s->lanes_header.empty() ? "" : ",") + server + "=" + token;
  }
  return s->bus->Subscribe(
      s->inbox + ".*", [s](bus::Message&& m) { s->OnStartReply(std::move(m)); }, err);
}

std::uint64_t FileReceiver::Discarded() const { return s_->discarded; }

void FileReceiver::Run(std::vector<Transfer>* transfers, unsigned jobs, double timeout,
                       const std::function<void(const TransferProgress&)>& progress,
                       const std::function<void(const Transfer&)>& finished,
                       const std::function<bool()>& stop) {
  State& s = *s_;
  const auto wait =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  const Clock::time_point began = Clock::now();
  std::unique_lock<std::mutex> lock(s.mu);
  s.transfers = transfers;
  std::deque<std::size_t> todo;
  for (std::size_t i = 0; i < transfers->size(); ++i) todo.push_back(i);
  std::set<std::string> busy_stations;
  std::map<std::size_t, Clock::time_point> not_before;  // transfers that wait to be asked again
  std::uint64_t done_bytes = 0;
  std::size_t done = 0;
  Clock::time_point shown{};
  while (done < transfers->size()) {
    // Start what may start: one stream a station at a time.
    for (auto it = todo.begin(); it != todo.end() && s.active.size() < jobs;) {
      Transfer& t = (*transfers)[*it];
      const auto held = not_before.find(*it);
      if (busy_stations.count(t.station) != 0 ||
          (held != not_before.end() && Clock::now() < held->second)) {
        ++it;
        continue;
      }
      if (held != not_before.end()) not_before.erase(held);
      auto a = std::make_shared<Active>();
      a->index = *it;
      a->id = std::to_string(++s.serial);
      a->temp = TempPath(t.path);
      a->began = a->last = a->acked_at = Clock::now();
      a->window =
          Window(std::min<std::size_t>(jobs, s.active.size() + todo.size()), s.lanes.size());
      ++t.attempts;
      RemoveStaleParts(t.path);
      a->fd = open(a->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
      it = todo.erase(it);
      busy_stations.insert(t.station);
      if (a->fd < 0) {
        std::lock_guard<std::mutex> own(a->mu);
        s.End(*a, false, "local_write", "cannot write " + t.path + ": " + std::strerror(errno));
        continue;
      }
      s.active.emplace(a->id, a);
      Headers start = {{emu::fleet::kKindHeader, emu::fleet::kKindStart},
                       {emu::fleet::kWindowHeader, std::to_string(a->window)}};
      if (!s.lanes_header.empty()) start[emu::fleet::kLanesHeader] = s.lanes_header;
      s.Publish(*a, std::move(start), s.inbox + "." + a->id,
                std::vector<std::uint8_t>(t.name.begin(), t.name.end()));
    }
    // Streams silent for longer than the time-out, or stalled, are given up; the others hear
    // that this side is still there.
    for (auto it = s.active.begin(); it != s.active.end();) {
      const std::shared_ptr<Active> held = it->second;  // its lock outlives the map's entry
      Active& a = *held;
      std::lock_guard<std::mutex> own(a.mu);
      if (Clock::now() - a.acked_at >= emu::fleet::kHeartbeat) s.Ack(a);
      const Clock::duration silent = Clock::now() - a.last;
      const bool stalled = silent >= kStalled;
      if (silent < wait && !stalled) {
        ++it;
        continue;
      }
      s.Publish(a, {{emu::fleet::kKindHeader, emu::fleet::kKindCancel}});
      if (silent >= wait) {
        s.End(a, false, "timed_out",
              "nothing came for " + std::to_string(static_cast<int>(timeout)) + " s");
      } else if (a.started) {
        s.End(a, false, "lost",
              "the stream stalled: its chunks were lost on the way (a server or the link)");
      } else {
        s.End(a, false, "lost",
              "no answer to the start came: it was lost on the way (a server or the link)");
      }
      it = s.active.erase(it);
    }
    while (!s.ended.empty()) {
      const std::size_t i = s.ended.front();
      s.ended.pop_front();
      Transfer& t = (*transfers)[i];
      busy_stations.erase(t.station);
      if (!t.ok && Retried(t.outcome) && t.attempts < FleetLink::kAttempts) {
        // A time-out has waited already.
        if (t.outcome != "timed_out")
          not_before[i] = Clock::now() + kRetryPause * (1 << (t.attempts - 1));
        todo.push_back(i);
        continue;
      }
      ++done;
      done_bytes += t.bytes;
      lock.unlock();
      finished(t);
      lock.lock();
    }
    if (stop && stop()) {
      for (auto& [id, a] : s.active) {
        std::lock_guard<std::mutex> own(a->mu);
        s.Publish(*a, {{emu::fleet::kKindHeader, emu::fleet::kKindCancel}});
        s.End(*a, false, "interrupted", "nothing of it was kept");
      }
      s.active.clear();
      for (const std::size_t i : todo) (*transfers)[i].outcome = "interrupted";
      s.transfers = nullptr;
      return;
    }
    if (progress && Clock::now() - shown > std::chrono::milliseconds(500)) {
      shown = Clock::now();
      TransferProgress p;
      p.done = done;
      p.total = transfers->size();
      p.bytes = done_bytes;
      p.seconds = std::chrono::duration<double>(Clock::now() - began).count();
      for (const auto& [id, a] : s.active) {
        std::lock_guard<std::mutex> own(a->mu);
        p.bytes += a->bytes;
        const double secs =
            std::max(1e-3, std::chrono::duration<double>(Clock::now() - a->began).count());
        p.slowest.emplace_back((*transfers)[a->index].station,
                               static_cast<double>(a->bytes) / secs);
      }
      std::sort(p.slowest.begin(), p.slowest.end(),
                [](const auto& x, const auto& y) { return x.second < y.second; });
      if (p.slowest.size() > 3) p.slowest.resize(3);
      lock.unlock();
      progress(p);
      lock.lock();
    }
    if (done < transfers->size() && s.ended.empty())
      s.cv.wait_for(lock, std::chrono::milliseconds(100));
  }
  s.transfers = nullptr;
}

}  // namespace puxfleet
