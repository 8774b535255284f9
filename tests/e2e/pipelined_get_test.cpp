// A get over the host asks for the next chunks before the last has come: files of every
// shape still arrive whole on both roads, a failure answered part way is reported and leaves
// no file, and the chunk requests asked for past a retrieval's end never reach the station,
// whose error log stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "rassrd/platform/bytes.h"
#include "tests/e2e/host_process.h"
#include "tests/e2e/tcp_relay.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

constexpr std::size_t kChunk = 31232;
constexpr std::uint8_t kChunkType = 3;
constexpr std::uint32_t kNoticePrefix = 0x3143544E;  // "NTC1": asks for notices
constexpr std::uint32_t kAheadPrefix = 0x3243544E;   // "NTC2": and asks for chunks ahead
constexpr std::uint16_t kNoticeNoResponse = 2;
constexpr int kReadFailedExit = 7;
constexpr const char* kKey = "91d1e07f19a2d846ee0b7c31f4a95d2687c1e04a3bb92f60d58e17a4c6093f2e";

// The file's bytes; none when there is no such file.
std::string ReadAll(const std::string& path) {
  return access(path.c_str(), F_OK) == 0 ? ::ReadBytes(path) : "";
}

std::string Contents(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 13 + i / 601);
  return s;
}

// A chunk request with the frame prefix given, its correlation the chunk index.
std::string ChunkRequest(std::uint32_t prefix, std::uint16_t index, const std::string& name = "") {
  std::string body;
  AppendU16(&body, index);
  if (index == 0) body += name + '\0';
  return Frame(Message(kChunkType, 1, index, 7, body), prefix);
}

class PipelinedGet : public ::testing::Test {
 protected:
  explicit PipelinedGet(const std::string& extra = "")
      : station_("[transport]\ntcp_address = \"127.0.0.1\"\ntcp_port = 0\n" + extra) {
    const std::string keys = station_.dir() + "/transport.keys";
    EXPECT_TRUE(::WriteBytes(keys, "pipe-ops " + std::to_string(getuid()) + " " + kKey + "\n"));
    EXPECT_TRUE(::WriteBytes(key_file_, std::string("pipe-ops ") + kKey + "\n"));
    for (const std::string& path : {keys, key_file_}) chmod(path.c_str(), 0600);
    std::filesystem::create_directory(out_);
  }
  ~PipelinedGet() override {
    unlink(key_file_.c_str());
    std::filesystem::remove_all(out_);
  }

  std::string Put(const std::string& name, const std::string& bytes) {
    std::ofstream(station_.dir() + "/drives/C/" + name, std::ios::binary) << bytes;
    return "C:\\" + name;
  }
  // The station's error log as it is on disk (format: emu/suite/error_log.h).
  std::string ErrorLog() const { return ReadAll(station_.dir() + "/log/errors.bin"); }
  bool WorkFileLeft() const {
    return access((station_.dir() + "/drives/C/NIR/PUXXFER.TMP").c_str(), F_OK) == 0;
  }
  // puxras on srd.sock and over TCP to the host's port.
  std::vector<std::vector<std::string>> Roads(int port) const {
    return {
        {Bin("puxras"), "--station", station_.dir()},
        {Bin("puxras"), "--connect", "127.0.0.1:" + std::to_string(port), "--key-file", key_file_}};
  }

  Station station_;
  const std::string key_file_ = station_.dir() + "-pipe.key";
  // The fetched file, in a folder of its own where its temporary file would be too.
  const std::string out_ = station_.dir() + "-out";
  const std::string copy_ = out_ + "/copy";
};

TEST_F(PipelinedGet, FilesOfEveryShapeArriveWholeAndNothingIsAskedPastTheirEnd) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPortOf(host.Log());
  ASSERT_NE(port, 0) << host.Log();
  const std::size_t sizes[] = {0, 1, kChunk - 1, kChunk, 2 * kChunk, 7 * kChunk, 7 * kChunk + 5};
  for (const auto& road : Roads(port)) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(road[1] + ", " + std::to_string(size) + " bytes");
      const std::string log_before = ErrorLog();
      const std::string name = Put("SHAPE.DAT", Contents(size));
      std::vector<std::string> argv = road;
      argv.insert(argv.end(), {"get", name, "-o", copy_});
      const Outcome o = RunProgram(argv);
      ASSERT_EQ(o.code, 0) << o.err;
      EXPECT_TRUE(ReadAll(copy_) == Contents(size)) << ReadAll(copy_).size() << " bytes came";
      EXPECT_FALSE(WorkFileLeft()) << "the last chunk deleted the work file";
      EXPECT_EQ(ErrorLog().size(), log_before.size())
          << "a chunk asked for past the end reached the station";
      unlink(copy_.c_str());
    }
  }
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

class FailingRead : public PipelinedGet {
 protected:
  FailingRead() : PipelinedGet("[[faults]]\nop = \"read\"\nnth = 4\ncode = 30\n") {}
};

TEST_F(FailingRead, AFailureAnsweredPartWayIsReportedAndLeavesNoFile) {
  const std::string name = Put("TEN.DAT", Contents(10 * kChunk + 3));
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const std::string log_before = ErrorLog();
  std::vector<std::string> argv = {Bin("puxras"), "--station", station_.dir(), "get",
                                   name,          "-o",        copy_};
  const Outcome o = RunProgram(argv);
  EXPECT_EQ(o.code, kReadFailedExit) << o.err;
  EXPECT_NE(o.err.find("reading the station's work file failed at chunk 3"), std::string::npos)
      << o.err;
  EXPECT_TRUE(std::filesystem::is_empty(out_)) << "neither the target nor the temporary file";
  // The read failure's entry alone: the chunks asked for behind chunk 3 were never read.
  const std::string log_after = ErrorLog();
  ASSERT_GT(log_after.size(), log_before.size());
  const std::uint32_t entry = Le32(log_after, log_before.size());
  EXPECT_EQ(log_after.size(), log_before.size() + 4 + entry) << "more than one entry was logged";
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

TEST_F(PipelinedGet, TheHostAnswersChunksAskedPastTheEndWithANoticeUntilTheNextChunkZero) {
  const std::string one = Put("ONE.DAT", Contents(kChunk));
  const std::string two = Put("TWO.DAT", Contents(kChunk + 9));
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const std::string log_before = ErrorLog();
  Requester r(station_.Socket());
  ASSERT_TRUE(r.connected());
  // One full chunk: chunk 1 is the empty last one, and chunks 2 and 3 come after the end.
  ASSERT_TRUE(r.Send(ChunkRequest(kAheadPrefix, 0, one) + ChunkRequest(kAheadPrefix, 1) +
                     ChunkRequest(kAheadPrefix, 2) + ChunkRequest(kAheadPrefix, 3)));
  struct Want {
    std::uint16_t correlation;
    std::size_t size;  // of the frame's buffer: prefix and response, or a notice's
  } wants[] = {{0, 4 + 14 + kChunk}, {1, 4 + 14}, {2, 8}, {3, 8}};
  for (const Want& w : wants) {
    SCOPED_TRACE("chunk " + std::to_string(w.correlation));
    std::string buffer;
    ASSERT_EQ(r.Next(&buffer, 10000), Requester::Got::kFrame);
    ASSERT_EQ(buffer.size(), w.size);
    if (w.size == 8) {
      EXPECT_EQ(Le32(buffer, 0), kNoticePrefix);
      EXPECT_EQ(Le16(buffer, 4), w.correlation);
      EXPECT_EQ(Le16(buffer, 6), kNoticeNoResponse);
    } else {
      EXPECT_EQ(Le16(buffer, 4 + 2), w.correlation);
      EXPECT_EQ(Le16(buffer, 4 + 4), 0) << "status";
    }
  }
  // A chunk 0 starts a retrieval that is answered as ever.
  ASSERT_TRUE(r.Send(ChunkRequest(kAheadPrefix, 0, two) + ChunkRequest(kAheadPrefix, 1)));
  const std::string want = Contents(kChunk + 9);
  std::string got;
  for (int i = 0; i < 2; ++i) {
    std::string buffer;
    ASSERT_EQ(r.Next(&buffer, 10000), Requester::Got::kFrame);
    ASSERT_GE(buffer.size(), 4u + 14u);
    EXPECT_EQ(Le16(buffer, 4 + 4), 0) << "status of chunk " << i;
    got += buffer.substr(4 + 14);
  }
  EXPECT_TRUE(got == want) << got.size() << " bytes";
  EXPECT_EQ(ErrorLog(), log_before) << "nothing failed at the station";
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

// A requester that does not say it asks ahead has a chunk after the end handed over as it
// stands: the work file is gone, and the station answers status 9.
TEST_F(PipelinedGet, ARequesterThatDoesNotAskAheadHasEveryChunkHandedOver) {
  const std::string one = Put("ONE.DAT", Contents(kChunk));
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  for (const std::uint32_t prefix : {0u, kNoticePrefix}) {
    SCOPED_TRACE("prefix " + std::to_string(prefix));
    Requester r(station_.Socket());
    ASSERT_TRUE(r.connected());
    ASSERT_TRUE(
        r.Send(ChunkRequest(prefix, 0, one) + ChunkRequest(prefix, 1) + ChunkRequest(prefix, 2)));
    const std::uint16_t statuses[] = {0, 0, 9};
    for (std::uint16_t i = 0; i < 3; ++i) {
      std::string buffer;
      ASSERT_EQ(r.Next(&buffer, 10000), Requester::Got::kFrame) << "chunk " << i;
      ASSERT_GE(buffer.size(), 4u + 14u) << "chunk " << i;
      EXPECT_EQ(Le16(buffer, 4 + 2), i);
      EXPECT_EQ(Le16(buffer, 4 + 4), statuses[i]) << "status of chunk " << i;
    }
  }
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

}  // namespace
}  // namespace e2e
