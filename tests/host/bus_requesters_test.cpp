// The station's bus requesters: each bus request reaches the host as a srd.sock frame on a
// socket of its requester, and each frame the host sends back becomes the reply of the request
// it answers. The test plays the host on the other end of each socket.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "emu/fleet/bus_requesters.h"
#include "rassrd/platform/bytes.h"
#include "tests/support/message_bytes.h"

namespace emu::fleet {
namespace {

using Bytes = std::vector<u8>;

struct Reply {
  std::string to;
  Bytes data;
  Headers headers;
};

// A settings query: type 5, class 1, correlation, function 1, length 10.
Bytes Query(u16 correlation) { return test::Message(5, 1, {}, correlation); }

Bytes Notice(u16 correlation, u16 kind) {
  Bytes body(4);
  PutU16(body.data(), correlation);
  PutU16(body.data() + 2, kind);
  return test::Frame(body, 0x3143544E);
}

class BusRequestersTest : public ::testing::Test {
 protected:
  BusRequestersTest()
      : requesters_(
            [this](int fd, uid_t uid, const std::string&, std::string* why) {
              std::lock_guard<std::mutex> lock(mu_);
              if (refuse_) {
                *why = "already 1 requesters of user id 7 are connected";
                close(fd);
                return false;
              }
              host_ends_.push_back(fd);
              uids_.push_back(uid);
              return true;
            },
            [this](const std::string& to, const Bytes& data, const Headers& headers) {
              std::lock_guard<std::mutex> lock(mu_);
              replies_.push_back({to, data, headers});
              cv_.notify_all();
            }) {
    std::string err;
    EXPECT_TRUE(requesters_.Start(&err)) << err;
  }
  ~BusRequestersTest() override {
    requesters_.Stop();
    for (int fd : host_ends_) close(fd);
  }

  // What the host end n receives: one whole frame, within a second.
  Bytes HostReads(std::size_t n, std::size_t bytes) {
    Bytes got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got.size() < bytes && std::chrono::steady_clock::now() < until) {
      pollfd p{host_ends_.at(n), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      u8 chunk[256];
      const ssize_t r = recv(host_ends_[n], chunk, std::min(sizeof chunk, bytes - got.size()), 0);
      if (r <= 0) break;
      got.insert(got.end(), chunk, chunk + r);
    }
    return got;
  }
  void HostSends(std::size_t n, const Bytes& frame) {
    ASSERT_EQ(send(host_ends_.at(n), frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
  }
  // Waits at most a second for count replies.
  std::vector<Reply> Replies(std::size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(1), [&] { return replies_.size() >= count; });
    return replies_;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool refuse_ = false;
  std::vector<int> host_ends_;
  std::vector<uid_t> uids_;
  std::vector<Reply> replies_;
  BusRequesters requesters_;
};

TEST_F(BusRequestersTest, EachFrameOfTheHostAnswersItsOwnRequestOnce) {
  requesters_.Take("alice p1", 1001, "bus operator alice", "in.1", Query(1));
  requesters_.Take("alice p1", 1001, "bus operator alice", "in.2", Query(2));
  requesters_.Take("alice p1", 1001, "bus operator alice", "in.3", Query(3));
  requesters_.Take("alice p1", 1001, "bus operator alice", "in.4", Query(4));
  ASSERT_EQ(host_ends_.size(), 1u);  // one process, one requester of the host
  EXPECT_EQ(uids_[0], 1001u);
  // The host gets each request as a frame asking for notices, in the order sent.
  for (u16 c = 1; c <= 4; ++c) EXPECT_EQ(HostReads(0, 18), test::Frame(Query(c), 0x3143544E)) << c;
  const Bytes response = {5, 2, 1, 0, 0, 0, 1, 0, 12, 0, 0xAB, 0xCD};
  HostSends(0, Notice(2, 1));  // refused by [security]
  HostSends(0, Notice(3, 3));  // waits for the lease: no reply yet
  HostSends(0, test::Frame(response));
  HostSends(0, Notice(4, 2));  // no response
  const std::vector<Reply> r = Replies(3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].to, "in.2");
  EXPECT_EQ(r[0].headers.at(kOutcomeHeader), kRefused);
  EXPECT_TRUE(r[0].data.empty());
  EXPECT_EQ(r[1].to, "in.1");
  EXPECT_EQ(r[1].data, response);
  EXPECT_TRUE(r[1].headers.empty());
  EXPECT_EQ(r[2].to, "in.4");
  EXPECT_EQ(r[2].headers.at(kOutcomeHeader), kNoResponse);
  // The host letting the requester go answers what still waits, at once.
  close(host_ends_[0]);
  host_ends_.clear();
  const std::vector<Reply> all = Replies(4);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].to, "in.3");
  EXPECT_EQ(all[3].headers.at(kOutcomeHeader), kClosed);
}

TEST_F(BusRequestersTest, WhatTheHostCannotTakeIsAnsweredAtOnce) {
  requesters_.Take("bob p1", 7, "bus operator bob", "short", Bytes(9, 0));
  refuse_ = true;
  requesters_.Take("bob p2", 7, "bus operator bob", "limit", Query(1));
  const std::vector<Reply> r = Replies(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].headers.at(kOutcomeHeader), kInvalid);
  EXPECT_EQ(r[1].headers.at(kOutcomeHeader), kBusy);
  EXPECT_NE(r[1].headers.at(kReasonHeader).find("already"), std::string::npos);
  EXPECT_TRUE(host_ends_.empty());
}

TEST_F(BusRequestersTest, EveryOperatorProcessIsARequesterOfItsOwn) {
  requesters_.Take("alice p1", 1001, "bus operator alice", "a.1", Query(1));
  requesters_.Take("alice p2", 1001, "bus operator alice", "b.1", Query(1));
  requesters_.Take("bob p1", 1002, "bus operator bob", "c.1", Query(1));
  EXPECT_EQ(uids_, (std::vector<uid_t>{1001, 1001, 1002}));
}

}  // namespace
}  // namespace emu::fleet
