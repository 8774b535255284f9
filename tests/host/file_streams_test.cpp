// The station's side of file streams: a start names its run and its stream with tokens that
// become its subject's, and the stream's messages go to that run's subject only.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emu/fleet/file_stream_subjects.h"
#include "emu/fleet/file_streams.h"
#include "emu/fleet/sha256_digest.h"
#include "rassrd/platform/bytes.h"
#include "tests/support/message_bytes.h"

namespace emu::fleet {
namespace {

struct Published {
  std::string subject;
  std::vector<u8> data;
  Headers headers;
};

// FileStreams whose host end takes each requester's socket and never answers it.
class FileStreamsTest : public ::testing::Test {
 protected:
  FileStreamsTest()
      : streams_(
            "st-1",
            [this](int fd, uid_t, const std::string&, std::string*) {
              std::lock_guard<std::mutex> lock(mu_);
              host_ends_.push_back(fd);
              return true;
            },
            [this](const std::string& subject, const std::vector<u8>& data,
                   const Headers& headers) {
              std::lock_guard<std::mutex> lock(mu_);
              published_.push_back({subject, data, headers});
            },
            [] { return std::string("SRV-B"); }) {}
  ~FileStreamsTest() override {
    streams_.Stop();
    for (const int fd : host_ends_) close(fd);
  }

  static Headers Start(const std::string& run, const std::string& stream) {
    Headers h = {{kKindHeader, kKindStart}, {kWindowHeader, "4"}};
    if (!run.empty()) h[kRunHeader] = run;
    if (!stream.empty()) h[kStreamHeader] = stream;
    return h;
  }

  std::vector<Published> published() {
    std::lock_guard<std::mutex> lock(mu_);
    return published_;
  }
  // Waits at most a second for the first stream's host end.
  int HostEnd() {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!host_ends_.empty()) return host_ends_[0];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // What the host end receives: what comes within timeout_ms, and all that follows it closely.
  static std::vector<u8> HostReads(int fd, int timeout_ms) {
    std::vector<u8> got;
    pollfd p{fd, POLLIN, 0};
    u8 chunk[256];
    while (poll(&p, 1, timeout_ms) > 0) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
      timeout_ms = 50;
    }
    return got;
  }

  const std::vector<u8> name_ = {'C', ':', '\\', 'A', '.', 'B'};
  std::mutex mu_;
  std::vector<int> host_ends_;
  std::vector<Published> published_;
  FileStreams streams_;
};

TEST_F(FileStreamsTest, AStartWhoseRunOrStreamIsNoSubjectTokenIsInvalid) {
  const struct {
    const char* what;
    std::string run;
    std::string stream;
  } cases[] = {
      {"no run", "", "1"},
      {"a run of two tokens", "a.b", "1"},
      {"a run with a wildcard", ">", "1"},
      {"a run of 65 characters", std::string(65, 'r'), "1"},
      {"no stream", "R1", ""},
      {"a stream with a wildcard", "R1", "*"},
  };
  for (const auto& c : cases) {
    const Headers reply = streams_.Take("alice", getuid(), Start(c.run, c.stream), name_);
    EXPECT_EQ(reply.at(kOutcomeHeader), kInvalid) << c.what;
  }
  EXPECT_TRUE(published().empty());
}

// Two runs of one operator may use the same stream id: each is a stream of its own, whose
// messages go to its run's subject.
TEST_F(FileStreamsTest, EachRunsStreamEndsOnItsRunsSubject) {
  for (const char* run : {"R1", "R2"}) {
    const Headers reply = streams_.Take("alice", getuid(), Start(run, "7"), name_);
    EXPECT_EQ(reply.at(kOutcomeHeader), kStarted) << run;
  }
  streams_.Stop();
  // Each ends (the host stops) on its own run's subject; a slow machine may have said wait first.
  const std::set<std::string> runs_subjects = {StreamSubject("st-1", "alice", "R1", "7"),
                                               StreamSubject("st-1", "alice", "R2", "7")};
  std::multiset<std::string> ended;
  for (const Published& p : published()) {
    EXPECT_EQ(runs_subjects.count(p.subject), 1u) << p.subject;
    if (p.headers.at(kKindHeader) == kKindFailed) ended.insert(p.subject);
  }
  EXPECT_EQ(ended, std::multiset<std::string>(runs_subjects.begin(), runs_subjects.end()));
}

// A start's lanes name a token for each server the run has a connection on; the station sends
// the stream under its own server's token, and under Pux-Run when none is named for it or the
// one named cannot be a subject's token.
TEST_F(FileStreamsTest, AStreamGoesUnderItsServersLaneAndElseUnderItsRun) {
  const struct {
    const char* stream;
    const char* lanes;
    const char* subject_run;
  } cases[] = {
      {"1", "SRV-A=R1-1,SRV-B=R1-2,SRV-C=R1-3", "R1-2"},
      {"2", "SRV-B=R1-2", "R1-2"},
      {"3", "SRV-A=R1-1,SRV-C=R1-3", "R1"},
      {"4", "SRV-BB=R1-9,SRV=R1-8", "R1"},
      {"5", "SRV-B=a.b", "R1"},
      {"6", "", "R1"},
  };
  for (const auto& c : cases) {
    Headers start = Start("R1", c.stream);
    start[kLanesHeader] = c.lanes;
    EXPECT_EQ(streams_.Take("alice", getuid(), start, name_).at(kOutcomeHeader), kStarted)
        << c.lanes;
  }
  streams_.Stop();
  std::map<std::string, std::string> ended;  // stream id -> subject of its end
  for (const Published& p : published()) {
    if (p.headers.at(kKindHeader) != kKindFailed) continue;
    ended[p.subject.substr(p.subject.rfind('.') + 1)] = p.subject;
  }
  for (const auto& c : cases)
    EXPECT_EQ(ended[c.stream], StreamSubject("st-1", "alice", c.subject_run, c.stream)) << c.lanes;
}

// The host gets the chunk requests one at a time, chunk 0 naming the file, each asked only once
// the one before is answered; the operator gets each chunk's bytes in order, then their size and
// SHA-256.
TEST_F(FileStreamsTest, AStreamAsksForChunkAfterChunkAndEndsWithTheSizeAndSha256OfItsBytes) {
  EXPECT_EQ(streams_.Take("alice", getuid(), Start("R1", "1"), name_).at(kOutcomeHeader), kStarted);
  const int host = HostEnd();
  ASSERT_GE(host, 0);
  const std::vector<std::vector<u8>> chunks = {
      std::vector<u8>(31232, 0x11), std::vector<u8>(31232, 0x22), {0x33, 0x44}};
  Sha256Digest digest;
  for (std::size_t n = 0; n < chunks.size(); ++n) {
    const u16 index = static_cast<u16>(n);
    const std::vector<u8> frame = HostReads(host, 1000);
    // The count and prefix, then type 3 and the chunk's index at 10; chunk 0 carries the name.
    ASSERT_GE(frame.size(), 8u + 12u) << n;
    const std::vector<u8> request(frame.begin() + 8, frame.end());
    EXPECT_EQ(request[0], 3) << n;
    EXPECT_EQ(GetU16(request.data() + 10), index);
    std::vector<u8> named = name_;
    named.push_back(0);
    EXPECT_EQ(std::vector<u8>(request.begin() + 12, request.end()),
              n == 0 ? named : std::vector<u8>{})
        << n;
    // The response: type 3, class 2, the request's correlation, function 7, has-data at 10, the
    // last-chunk flag at 11, the index at 12 and the data from 14.
    const std::size_t size = 14 + chunks[n].size();
    std::vector<u8> response = test::Header(3, 7, size, GetU16(request.data() + 2), 2);
    test::Put16(response, 8, static_cast<u16>(size));
    test::Put8(response, 10, 1);
    test::Put8(response, 11, n + 1 == chunks.size() ? 1 : 0);
    test::Put16(response, 12, index);
    std::copy(chunks[n].begin(), chunks[n].end(), response.begin() + 14);
    const std::vector<u8> out = test::Frame(response);
    ASSERT_EQ(send(host, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
    digest.Add(chunks[n].data(), chunks[n].size());
  }
  EXPECT_TRUE(HostReads(host, 100).empty());  // nothing asked past the last chunk
  const std::string end_of_stream = digest.Hex();
  std::vector<Published> p;
  for (int i = 0; i < 100 && (p = published()).size() < chunks.size() + 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(p.size(), chunks.size() + 1);
  for (std::size_t n = 0; n < chunks.size(); ++n) {
    EXPECT_EQ(p[n].headers.at(kKindHeader), kKindData) << n;
    EXPECT_EQ(p[n].headers.at(kSeqHeader), std::to_string(n));
    EXPECT_EQ(p[n].data, chunks[n]) << n;
  }
  EXPECT_EQ(p.back().headers.at(kKindHeader), kKindEnd);
  EXPECT_EQ(p.back().headers.at(kSizeHeader), std::to_string(2 * 31232 + 2));
  EXPECT_EQ(p.back().headers.at(kSha256Header), end_of_stream);
}

}  // namespace
}  // namespace emu::fleet
