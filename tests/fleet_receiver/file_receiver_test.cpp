// puxfleet's receiver of file streams against a stand-in bus on which the test plays the
// station: what it keeps, what it refuses to keep, and how often it asks again.
#include "apps/puxfleet/file_receiver.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "emu/fleet/bus_requesters.h"
#include "emu/fleet/file_stream_subjects.h"
#include "emu/fleet/sha256_digest.h"

namespace puxfleet {
namespace {

namespace fs = std::filesystem;
using emu::fleet::Headers;

// What the stand-in station does with a stream it is asked for.
enum class Play {
  kWhole,
  kFlippedByte,
  kGap,
  kStatus,
  kNotOnBus,
  kBusyTwice,
  kFirstStartLost,  // the first start never reaches it (lost with a server), nor its answer
  kFirstStartLate,  // it answers the first start, and streams it, only after the second came
};

// A bus with one station behind it, which answers each start from a thread of its own, as the
// real one does: the receiver's handlers never run inside its own publish.
class StationBus final : public bus::Bus {
 public:
  StationBus(Play play, std::string contents) : play_(play), contents_(std::move(contents)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~StationBus() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  bool Subscribe(const std::string& subject, std::function<void(bus::Message&&)> handler,
                 std::string*) override {
    (subject.rfind("pux.stream.", 0) == 0 ? stream_ : inbox_) = std::move(handler);
    return true;
  }
  bool Publish(const std::string& subject, const std::string& reply,
               const std::vector<std::uint8_t>&, const std::map<std::string, std::string>& headers,
               std::string*) override {
    const std::string& kind = headers.at(emu::fleet::kKindHeader);
    if (kind == emu::fleet::kKindAck) return true;
    std::lock_guard<std::mutex> lock(mu_);
    asked_.push_back(kind + " " + headers.at(emu::fleet::kStreamHeader));
    if (kind != emu::fleet::kKindStart) return true;
    starts_.push_back({subject, reply, headers.at(emu::fleet::kStreamHeader)});
    start_times_.push_back(std::chrono::steady_clock::now());
    ++started_;
    cv_.notify_all();
    return true;
  }
  std::string NewInbox() override { return "_INBOX_alice.T"; }
  bool Flush(int, std::string*) override { return true; }
  bool Connected() const override { return true; }
  std::string ServerId() const override { return "S1"; }
  bool OpenBucket(const std::string&, int, bool, std::string*) override { return false; }
  bool Put(const std::string&, const std::string&, std::string*) override { return false; }
  bool Keys(std::vector<std::string>*, std::string*) override { return false; }
  bool Entries(std::map<std::string, bus::Entry>*, std::string*) override { return false; }

  int started() {
    std::lock_guard<std::mutex> lock(mu_);
    return started_;
  }
  std::vector<std::chrono::steady_clock::time_point> start_times() {
    std::lock_guard<std::mutex> lock(mu_);
    return start_times_;
  }
  // The starts and cancels the receiver sent, in order: "start 1", "cancel 1", ...
  std::vector<std::string> asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }

 private:
  struct Start {
    std::string subject;
    std::string reply;
    std::string stream;
  };

  void Deliver(const std::function<void(bus::Message&&)>& to, const std::string& subject,
               const std::string& data, Headers headers, bool no_responders = false) {
    bus::Message m;
    m.subject = subject;
    m.data.assign(data.begin(), data.end());
    m.headers = std::move(headers);
    m.no_responders = no_responders;
    to(std::move(m));
  }

  void Answer(const Start& s) {
    if ((play_ == Play::kFirstStartLost || play_ == Play::kFirstStartLate) && ++seen_ == 1) {
      held_ = s;
      return;
    }
    if (play_ == Play::kFirstStartLate && held_) {
      Stream(*held_);
      held_.reset();
    }
    if (play_ == Play::kNotOnBus) {
      Deliver(inbox_, s.reply, "", {}, true);
      return;
    }
    if (play_ == Play::kBusyTwice && busy_answered_ < 2) {
      ++busy_answered_;
      Deliver(inbox_, s.reply, "",
              {{emu::fleet::kOutcomeHeader, emu::fleet::kBusy},
               {emu::fleet::kReasonHeader, "8 streams are in progress on the station"}});
      return;
    }
    Stream(s);
  }

  void Stream(const Start& s) {
    Deliver(inbox_, s.reply, "", {{emu::fleet::kOutcomeHeader, emu::fleet::kStarted}});
    const std::string subject = emu::fleet::StreamSubject("station-01", "alice", "T", s.stream);
    if (play_ == Play::kStatus) {
      Deliver(stream_, subject, "",
              {{emu::fleet::kKindHeader, emu::fleet::kKindFailed},
               {emu::fleet::kOutcomeHeader, emu::fleet::kStatusOutcome},
               {emu::fleet::kStatusHeader, "9"},
               {emu::fleet::kReasonHeader, "no such file"}});
      return;
    }
    emu::fleet::Sha256Digest digest;
    digest.Add(contents_.data(), contents_.size());
    const std::size_t chunk = 1000;
    std::uint64_t seq = 0;
    for (std::size_t at = 0; at < contents_.size(); at += chunk, ++seq) {
      std::string data = contents_.substr(at, chunk);
      // The byte changed on the way, after the station took its digest.
      if (play_ == Play::kFlippedByte && seq == 1) data[3] = static_cast<char>(data[3] ^ 0x20);
      if (play_ == Play::kGap && seq == 1) continue;
      Deliver(stream_, subject, data,
              {{emu::fleet::kKindHeader, emu::fleet::kKindData},
               {emu::fleet::kSeqHeader, std::to_string(seq)}});
    }
    Deliver(stream_, subject, "",
            {{emu::fleet::kKindHeader, emu::fleet::kKindEnd},
             {emu::fleet::kSeqHeader, std::to_string(seq)},
             {emu::fleet::kSizeHeader, std::to_string(contents_.size())},
             {emu::fleet::kSha256Header, digest.Hex()}});
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stopping_ || !starts_.empty(); });
      if (stopping_) return;
      const Start s = starts_.front();
      starts_.pop_front();
      lock.unlock();
      Answer(s);
      lock.lock();
    }
  }

  const Play play_;
  const std::string contents_;
  std::function<void(bus::Message&&)> stream_;
  std::function<void(bus::Message&&)> inbox_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Start> starts_;
  int started_ = 0;
  std::vector<std::chrono::steady_clock::time_point> start_times_;
  std::vector<std::string> asked_;
  // Only the loop's thread:
  int busy_answered_ = 0;
  int seen_ = 0;               // starts it had
  std::optional<Start> held_;  // the first start, held back
  bool stopping_ = false;
  std::thread thread_;
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(FileReceiver, KeepsOnlyAFileWhoseBytesAreTheStationsAndAsksAgainWhenTheyWereNot) {
  struct Case {
    const char* what;
    Play play;
    bool kept;
    std::string outcome;
    int attempts;
    bool discards;  // messages of a stream given up here came after all
  } cases[] = {
      {"every chunk as sent", Play::kWhole, true, "answered", 1, false},
      {"a byte flipped in transit", Play::kFlippedByte, false, "corrupt", 3, false},
      {"a chunk lost in transit", Play::kGap, false, "lost", 3, true},
      {"the handler's failure status", Play::kStatus, false, "status", 1, false},
      {"no station on the subject", Play::kNotOnBus, false, "not_on_bus", 3, false},
      {"a busy station, twice", Play::kBusyTwice, true, "answered", 3, false},
      {"a first start lost on the way", Play::kFirstStartLost, true, "answered", 2, false},
      {"a first start answered late", Play::kFirstStartLate, true, "answered", 2, true},
  };
  // puxfleet's default --timeout.
  constexpr double kTimeout = 10;
  std::string contents(4500, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i)
    contents[i] = static_cast<char>(i * 7 + i / 251);
  const fs::path dir = fs::temp_directory_path() / ("pux-receiver-" + std::to_string(getpid()));
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    StationBus bus(c.play, contents);
    FileReceiver receiver(&bus, "alice");
    std::string err;
    ASSERT_TRUE(receiver.Start(&err)) << err;
    std::vector<Transfer> transfers(1);
    transfers[0].station = "station-01";
    transfers[0].name = "C:\\DATA.BIN";
    transfers[0].path = (dir / "DATA.BIN").string();
    std::vector<Transfer> ended;
    const auto began = std::chrono::steady_clock::now();
    receiver.Run(
        &transfers, 4, kTimeout, {}, [&](const Transfer& t) { ended.push_back(t); },
        [] { return false; });
    // Nothing waited for the time-out: a start without an answer is asked again before it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::duration<double>(kTimeout))
        << c.what;
    ASSERT_EQ(ended.size(), 1u) << c.what;
    const Transfer& t = transfers[0];
    EXPECT_EQ(t.ok, c.kept) << c.what;
    EXPECT_EQ(t.outcome, c.outcome) << c.what << ": " << t.reason;
    EXPECT_EQ(t.attempts, c.attempts) << c.what;
    EXPECT_EQ(bus.started(), c.attempts) << c.what;
    EXPECT_EQ(receiver.Discarded() > 0, c.discards) << c.what;
    // Each attempt is a stream of its own, and one given up unanswered is cancelled before the
    // next starts: a station that had it after all drops it, and never runs two for the file.
    const std::vector<std::string> asked = bus.asked();
    std::set<std::string> starts;
    for (const std::string& a : asked) {
      if (a.rfind("start ", 0) == 0) {
        EXPECT_TRUE(starts.insert(a).second) << c.what << ": " << a;
      }
    }
    if (c.play == Play::kFirstStartLost || c.play == Play::kFirstStartLate) {
      ASSERT_GE(asked.size(), 3u) << c.what;
      EXPECT_EQ(asked[1], "cancel " + asked[0].substr(6)) << c.what;
      EXPECT_EQ(asked[2].rfind("start ", 0), 0u) << c.what;
    }
    if (c.kept) {
      EXPECT_EQ(Read(t.path), contents) << c.what;
      EXPECT_EQ(t.bytes, contents.size()) << c.what;
    }
    // Nothing else is left in the folder: no temporary file, no file that is not whole.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, c.kept ? std::vector<std::string>{"DATA.BIN"} : std::vector<std::string>{})
        << c.what;
    // A station that was busy or away is asked again only after a pause, longer each time.
    const auto at = bus.start_times();
    if (c.attempts == 3 && at.size() == 3) {
      EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(250)) << c.what;
      EXPECT_GE(at[2] - at[1], std::chrono::milliseconds(500)) << c.what;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace puxfleet
