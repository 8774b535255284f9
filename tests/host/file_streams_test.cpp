// The station's side of file streams: a start names its run and its stream with tokens that
// become its subject's, and the stream's messages go to that run's subject only.
#include <unistd.h>

#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "emu/fleet/file_stream_subjects.h"
#include "emu/fleet/file_streams.h"

namespace emu::fleet {
namespace {

struct Published {
  std::string subject;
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
            [this](const std::string& subject, const std::vector<u8>&, const Headers& headers) {
              std::lock_guard<std::mutex> lock(mu_);
              published_.push_back({subject, headers});
            }) {}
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
  std::string err;
  ASSERT_TRUE(streams_.Start(&err)) << err;
  for (const auto& c : cases) {
    const Headers reply = streams_.Take("alice", getuid(), Start(c.run, c.stream), name_);
    EXPECT_EQ(reply.at(kOutcomeHeader), kInvalid) << c.what;
  }
  EXPECT_TRUE(published().empty());
}

// Two runs of one operator may use the same stream id: each is a stream of its own, whose
// messages go to its run's subject.
TEST_F(FileStreamsTest, EachRunsStreamEndsOnItsRunsSubject) {
  std::string err;
  ASSERT_TRUE(streams_.Start(&err)) << err;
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

}  // namespace
}  // namespace emu::fleet
