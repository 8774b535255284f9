// A file stream's own requester of the host: each request reaches the host as a srd.sock frame
// asking for notices, and each wait ends with the answer to the oldest request, or says why it
// ended without one. The test plays the host on the other end of the socket.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "emu/fleet/stream_requester.h"
#include "rassrd/platform/bytes.h"
#include "tests/support/message_bytes.h"

namespace emu::fleet {
namespace {

using Bytes = std::vector<u8>;
using Answer = StreamRequester::Answer;
using namespace std::chrono_literals;

constexpr u32 kNoticePrefix = 0x3143544E;

// A settings query: type 5, function 1, with its correlation.
Bytes Query(u16 correlation) { return test::Message(5, 1, {}, correlation); }

// A notice frame: its count, the notice prefix, the request's correlation and the kind.
Bytes Notice(u16 correlation, u16 kind) {
  Bytes f(12);
  PutU32(f.data(), 8);
  PutU32(f.data() + 4, kNoticePrefix);
  PutU16(f.data() + 8, correlation);
  PutU16(f.data() + 10, kind);
  return f;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class StreamRequesterTest : public ::testing::Test {
 protected:
  StreamRequesterTest() : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~StreamRequesterTest() override {
    requester_.Close();
    if (host_ >= 0) close(host_);
    close(wake_);
  }

  void Open() {
    std::string why;
    ASSERT_TRUE(requester_.Open(
        [this](int fd, uid_t uid, const std::string&, std::string*) {
          host_ = fd;
          uid_ = uid;
          return true;
        },
        1001, "bus operator alice (stream)", &why))
        << why;
  }
  // What the host end receives within a second: bytes of them at most.
  Bytes HostReads(std::size_t bytes) {
    Bytes got(bytes);
    std::size_t have = 0;
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (have < bytes && std::chrono::steady_clock::now() < until) {
      pollfd p{host_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t r = recv(host_, got.data() + have, bytes - have, 0);
      if (r <= 0) break;
      have += static_cast<std::size_t>(r);
    }
    got.resize(have);
    return got;
  }
  void HostSends(const Bytes& bytes) {
    ASSERT_EQ(send(host_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  Answer Next(std::chrono::milliseconds timeout = 1000ms) {
    return requester_.Next(wake_, timeout, &response_);
  }

  const int wake_;
  int host_ = -1;
  uid_t uid_ = 0;
  StreamRequester requester_;
  std::span<const u8> response_;
};

TEST_F(StreamRequesterTest, EachAnswerIsTheOldestRequestsAndLeaseNoticesPassBy) {
  Open();
  EXPECT_EQ(uid_, 1001u);
  const Bytes response = {5, 2, 1, 0, 0, 0, 1, 0, 12, 0, 0xAB, 0xCD};
  const struct {
    const char* what;
    Bytes from_host;  // for the request of correlation 1 + the case's index
    Answer answer;
  } cases[] = {
      {"a response after a lease notice", Cat(Notice(1, 3), test::Frame(response)),
       Answer::kResponse},
      {"refused by [security]", Notice(2, 1), Answer::kSecurityRefused},
      {"no response from the handler", Notice(3, 2), Answer::kHandlerSilent},
  };
  for (const auto& c : cases) {
    const u16 correlation = static_cast<u16>(1 + (&c - cases));
    requester_.Ask(Query(correlation));
    EXPECT_EQ(HostReads(18), test::Frame(Query(correlation), kNoticePrefix)) << c.what;
    // The host's bytes come in two pieces: an answer is whole frames only.
    const std::size_t half = c.from_host.size() / 2;
    HostSends(Bytes(c.from_host.begin(), c.from_host.begin() + static_cast<long>(half)));
    EXPECT_EQ(Next(50ms), Answer::kQuiet) << c.what;
    HostSends(Bytes(c.from_host.begin() + static_cast<long>(half), c.from_host.end()));
    EXPECT_EQ(Next(), c.answer) << c.what;
  }
}

TEST_F(StreamRequesterTest, TheResponseIsTheHostsBytes) {
  Open();
  requester_.Ask(Query(7));
  Bytes response(31246, 0x5A);
  PutU16(response.data() + 2, 7);  // its correlation
  HostSends(test::Frame(response));
  ASSERT_EQ(Next(), Answer::kResponse);
  EXPECT_EQ(Bytes(response_.begin(), response_.end()), response);
}

TEST_F(StreamRequesterTest, AWaitEndsWithoutAnAnswerWhenWokenOrTheHostLetsGo) {
  Open();
  requester_.Ask(Query(1));
  const std::uint64_t one = 1;
  ASSERT_EQ(write(wake_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  EXPECT_EQ(Next(), Answer::kWoken);
  EXPECT_EQ(Next(20ms), Answer::kQuiet);  // the wake was taken
  close(host_);
  host_ = -1;
  EXPECT_EQ(Next(), Answer::kGone);
}

TEST_F(StreamRequesterTest, AHostThatTakesNoMoreLeavesNoRequester) {
  std::string why;
  EXPECT_FALSE(requester_.Open(
      [](int fd, uid_t, const std::string&, std::string* reason) {
        *reason = "already 64 requesters of user id 1001 are connected";
        close(fd);
        return false;
      },
      1001, "bus operator alice (stream)", &why));
  EXPECT_NE(why.find("already 64"), std::string::npos);
  requester_.Ask(Query(1));
  EXPECT_EQ(Next(), Answer::kGone);
}

}  // namespace
}  // namespace emu::fleet
