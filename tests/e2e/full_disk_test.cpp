// A full disk: the station's host on a small file system of the test's own, filled up. Every
// kind of request is answered with a status and the host lives on, through a restart too;
// with room again the answers are those of a station that never ran out. A host that cannot
// make the station's shared objects ends with 1 and says what, where and why.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/host_process.h"
#include "tests/support/sample_requests.h"
#include "tests/support/small_disk.h"

namespace e2e {
namespace {

constexpr std::size_t kDiskSize = 16 << 20;
constexpr int kAnswerMs = 20000;  // an "Error Log" chunk 0 takes the 2 s pause and a program run
constexpr std::uint8_t kResponse = 2;
constexpr std::size_t kIndexSize = 64 << 10;  // the station's object directory, shm/index
constexpr std::size_t kPage = 4096;

struct Answered {
  bool came = false;
  std::uint16_t status = 0;
};

// Every sample request on one connection, in order; what came back for each.
std::vector<Answered> AskEveryKind(const Station& station) {
  std::vector<Answered> out;
  Requester r(station.Socket());
  EXPECT_TRUE(r.connected());
  for (const test::SampleRequest& s : test::SampleRequests()) {
    Answered a;
    std::string buffer;
    if (r.Send(Frame(std::string(s.message.begin(), s.message.end()))) &&
        r.Next(&buffer, kAnswerMs) == Requester::Got::kFrame && buffer.size() >= 14) {
      const std::string response = buffer.substr(4);
      EXPECT_EQ(static_cast<std::uint8_t>(response[1]), kResponse) << s.name;
      EXPECT_EQ(Le16(response, 6), Le16(std::string(s.message.begin(), s.message.end()), 6))
          << s.name;
      a = {true, Le16(response, 4)};
    }
    out.push_back(a);
  }
  return out;
}

bool Alive(const Host& host) {
  int status = 0;
  return host.pid() > 0 && waitpid(host.pid(), &status, WNOHANG) == 0;
}

std::string Statuses(const std::vector<Answered>& answers) {
  const std::vector<test::SampleRequest> samples = test::SampleRequests();
  std::string text;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    text += samples[i].name + " " + (answers[i].came ? std::to_string(answers[i].status) : "none") +
            "\n";
  }
  return text;
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

constexpr int kRounds = 3;  // on the full disk, again after a restart there, with room again

TEST(FullDisk, EveryRequestIsAnsweredAndTheHostLivesOnUntilThereIsRoomAgain) {
  test::SmallDisk disk(kDiskSize);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  // What a station with room answers when asked as often: the answers of a round depend on
  // the rounds before (the first audit switch finds no audit path, later ones do).
  std::vector<Answered> with_room;
  std::thread roomy_rounds([&with_room] {
    Station roomy;
    Host host(roomy);
    ASSERT_TRUE(host.ready()) << host.Log();
    for (int round = 0; round < kRounds; ++round) with_room = AskEveryKind(roomy);
  });
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{roomy_rounds};
  Station station("", disk.path());
  std::optional<Host> host(std::in_place, station);
  ASSERT_TRUE(host->ready()) << host->Log();
  ASSERT_TRUE(disk.Fill()) << "the test's file system could not be filled";

  // Nothing asked before the disk filled: objects made at the first request of their kind
  // (the workstation list of a station query) are made on the full disk.
  for (const char* round : {"the full disk", "the full disk, after a restart there"}) {
    const std::vector<Answered> full = AskEveryKind(station);
    std::cout << "answers on " << round << ":\n" << Statuses(full);
    for (std::size_t i = 0; i < full.size(); ++i) {
      EXPECT_TRUE(full[i].came) << test::SampleRequests()[i].name << " (" << round << ")";
    }
    ASSERT_TRUE(Alive(*host)) << round;
    EXPECT_EQ(host->Stop(), 0) << round;
    host.emplace(station);
    ASSERT_TRUE(host->ready()) << round << ": the host does not start again on the full disk";
  }
  EXPECT_FALSE(std::filesystem::exists(station.dir() + "/settings.rec.new"))
      << "a settings record that could not be saved leaves no part of itself";

  disk.Free();
  const std::vector<Answered> again = AskEveryKind(station);
  std::cout << "answers with room again:\n" << Statuses(again);
  roomy_rounds.join();
  ASSERT_EQ(with_room.size(), again.size());
  for (std::size_t i = 0; i < again.size(); ++i) {
    ASSERT_TRUE(again[i].came) << test::SampleRequests()[i].name;
    EXPECT_EQ(again[i].status, with_room[i].status) << test::SampleRequests()[i].name;
  }
  EXPECT_TRUE(Alive(*host));
}

TEST(FullDisk, RunEndsWithOneNamingWhatItCouldNotMakeAndMakesItOnceThereIsRoom) {
  test::SmallDisk disk(kDiskSize);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  Station station("", disk.path());
  const struct {
    std::size_t room;
    const char* names;  // in the last line, with "the disk is full"
  } cases[] = {
      {0, "cannot make the station's object directory "},
      {kIndexSize + kPage, "cannot make the shared object \\"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(station.dir() + "/shm");
    disk.Free();
    ASSERT_TRUE(disk.Fill(c.room));
    const Outcome run =
        RunProgram({Bin("puxstation"), "--station", station.dir(), "run"}, "", 20000);
    const std::string last = LastLine(run.err);
    std::cout << "room " << c.room << ": exit " << run.code << ", " << last << "\n";
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(last.find(c.names), std::string::npos) << last;
    EXPECT_NE(last.find(station.dir() + "/shm/"), std::string::npos) << last;
    EXPECT_NE(last.find("the disk is full"), std::string::npos) << last;
  }
  disk.Free();
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  for (std::uint16_t function :
       {std::uint16_t{1}, std::uint16_t{2}}) {  // the settings block and the workstation mutex
    Requester r(station.Socket());
    std::string buffer;
    ASSERT_TRUE(r.Send(Frame(Message(5, 1, 1, function))));
    ASSERT_EQ(r.Next(&buffer, kAnswerMs), Requester::Got::kFrame) << "function " << function;
    EXPECT_EQ(Le16(buffer.substr(4), 4), 0) << "function " << function;
  }
}

}  // namespace
}  // namespace e2e
