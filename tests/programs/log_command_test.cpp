// puxras log on an error log of known entries across a rotated file: the decoded lines, the
// filters and the JSON.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "emu/station/station_init.h"
#include "tests/support/temp_station.h"
#include "tests/support/program_run.h"

namespace {

// Appends the low bytes of v, lowest first: Put(b, 0x1091, 4) adds 91 10 00 00. Keep bytes within
// 1..8, because a shift by 64 or more is undefined.
void Put(std::string& b, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// One record as the log writes it (emu/suite/error_log.h).
std::string Record(std::uint64_t seconds, std::uint32_t kind, std::uint32_t reason,
                   std::uint32_t code, const std::string& data) {
  std::string body;
  Put(body, 0x45584550, 4);
  // Each record lies a quarter second past its whole second, so the fraction is checked too: 1000
  // becomes 1000250000000 ns, printed as 00:16:40.250.
  Put(body, seconds * 1000000000ULL + 250000000ULL, 8);
  Put(body, 4242, 4);
  // The two constants are what the decoded lines show as "extra 0" and "at 0x0B0A0100".
  for (std::uint32_t v : {kind, reason, code, 0U, 0x0B0A0100U}) Put(body, v, 4);
  Put(body, data.size(), 2);
  body += data;
  std::string rec;
  // The length in front counts the body only, not its own four bytes: 38 for a record without
  // data, 50 with the 12 bytes of C:\NIR\A.DAT.
  Put(rec, body.size(), 4);
  return rec + body;
}

class LogCommand : public ::testing::Test {
 protected:
  LogCommand() : dir_(test::MakeTempDir("logcmd")) {
    std::string err;
    EXPECT_TRUE(emu::InitStation(dir_, &err)) << err;
    // The tests write log files themselves, so the folder has to be there before puxras first
    // runs.
    std::filesystem::create_directories(dir_ + "/log");
  }
  ~LogCommand() override { std::filesystem::remove_all(dir_); }

  void WriteKnownLog() const {
    // The older two entries go into the rotated file, so output in time order needs errors.bin.1
    // read before errors.bin.
    std::ofstream(dir_ + "/log/errors.bin.1", std::ios::binary)
        << Record(1000, 1, 0x1091, 2, "C:\\NIR\\A.DAT") << Record(2000, 2, 4, 12, "");
    std::ofstream(dir_ + "/log/errors.bin", std::ios::binary)
        << Record(3000, 0, 1, 5, "") << Record(4000, 1, 0x1047, 5, std::string("\x01\xFF", 2));
  }
  int Log(const std::string& args, std::string* out) const {
    // TZ=UTC makes the expected times hold on every machine. Errors are merged into out, so a
    // stray message breaks the exact comparisons.
    return test::RunShell("TZ=UTC " + std::string(PUX_BIN_DIR) + "/puxras --station " + dir_ +
                              " log " + args + " 2>&1",
                          out);
  }

  std::string dir_;
};

// Line i belongs to the record of second (i + 1) * 1000. For kind 0 the code is a count: code 5
// reads as "5 entries dropped".
const char* const kLines[] = {
    "1970-01-01 00:16:40.250 +0000 pid 4242 os-call: copy a file (call 0x1091), code 2 file not "
    "found, "
    "extra 0, at 0x0B0A0100, data \"C:\\NIR\\A.DAT\"\n",
    "1970-01-01 00:33:20.250 +0000 pid 4242 suite: an SRD request failed (class 0x0004), code 12, "
    "extra 0, "
    "at 0x0B0A0100\n",
    "1970-01-01 00:50:00.250 +0000 pid 4242 log: 5 entries dropped: a rotation removed the oldest "
    "file "
    "(reason 1)\n",
    "1970-01-01 01:06:40.250 +0000 pid 4242 os-call: open or create a file (call 0x1047), code 5 "
    "access "
    "denied, extra 0, at 0x0B0A0100, data hex 01ff\n",
};

TEST_F(LogCommand, EmptyLogSaysSo) {
  std::string out;
  ASSERT_EQ(Log("", &out), 0);
  EXPECT_EQ(out, "-- No entries --\n");
}

TEST_F(LogCommand, DecodedEntriesAndTheirFilters) {
  WriteKnownLog();
  struct Case {
    std::string args;
    std::string expect;
  };
  // Repeated --kind options add up. --since compares the full time: 00:33:20 is second 2000, so
  // the record at 2000.25 stays, while @3001 drops the one at 3000.25.
  const Case cases[] = {
      {"", std::string(kLines[0]) + kLines[1] + kLines[2] + kLines[3]},
      {"-n 2", std::string(kLines[2]) + kLines[3]},
      {"-n 0", "-- No entries --\n"},
      {"--kind 1", std::string(kLines[0]) + kLines[3]},
      {"--kind suite --kind log", std::string(kLines[1]) + kLines[2]},
      {"--kind 1 -n 1", kLines[3]},
      {"--since '1970-01-01 00:33:20'", std::string(kLines[1]) + kLines[2] + kLines[3]},
      {"--since @3001", kLines[3]},
      {"--since @5000", "-- No entries --\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Log(c.args, &out), 0) << c.args;
    EXPECT_EQ(out, c.expect) << c.args;
  }
  std::string out;
  EXPECT_EQ(Log("--kind 3", &out), 2) << out;
  EXPECT_EQ(Log("--since tomorrowish", &out), 2) << out;
}

TEST_F(LogCommand, JsonKeepsEveryNumberAndNamesThem) {
  WriteKnownLog();
  std::string out;
  ASSERT_EQ(Log("--json --kind 1", &out), 0) << out;
  // The output is one JSON object a line. --kind 1 leaves two, so the text after the first newline
  // is exactly the second object.
  const auto first = nlohmann::json::parse(out.substr(0, out.find('\n')));
  EXPECT_EQ(first["schema"], 1);
  EXPECT_EQ(first["reason"], 0x1091);
  EXPECT_EQ(first["reason_name"], "copy a file");
  EXPECT_EQ(first["code_name"], "file not found");
  EXPECT_EQ(first["data_text"], "C:\\NIR\\A.DAT");
  EXPECT_EQ(first["time_ns"], 1000250000000ULL);
  const auto second = nlohmann::json::parse(out.substr(out.find('\n') + 1));
  EXPECT_EQ(second["data_hex"], "01ff");
  EXPECT_FALSE(second.contains("data_text")) << "bytes that are not text are in hex only";
}

// --follow shows what is written after it started, once, and what a rotation moved away
// is not shown again.
TEST_F(LogCommand, FollowShowsNewEntriesOnce) {
  WriteKnownLog();
  // Ended by its pid when the test is done with it.
  test::Background follow({test::Bin("puxras"), "--station", dir_, "log", "-f", "-n", "1"},
                          {"TZ=UTC"});
  const auto read_out = [&follow] { return follow.Output(); };
  const auto wait_for = [&read_out](std::size_t lines) {
    // Polls for about four seconds. On a timeout it returns what has come so far, so the failing
    // comparison shows it.
    for (int i = 0; i < 400; ++i) {
      const std::string text = read_out();
      // Counting newlines rather than bytes keeps a half-written line from passing as an entry.
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines)
        return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_out();
  };
  // Also a barrier: once this line is out, the program has read the old log. Rotating earlier
  // could let -n 1 pick the new entry instead.
  EXPECT_EQ(wait_for(1), kLines[3]);
  // The writer rotates: errors.bin becomes errors.bin.1 and a new entry starts errors.bin.
  std::filesystem::rename(dir_ + "/log/errors.bin.1", dir_ + "/log/errors.bin.2");
  // Must follow the rename above: rename replaces its target, so going first would destroy the
  // older errors.bin.1.
  std::filesystem::rename(dir_ + "/log/errors.bin", dir_ + "/log/errors.bin.1");
  std::ofstream(dir_ + "/log/errors.bin", std::ios::binary) << Record(5000, 2, 2, 0, "");
  const std::string text = wait_for(2);
  EXPECT_EQ(
      text,
      std::string(kLines[3]) +
          "1970-01-01 01:23:20.250 +0000 pid 4242 suite: memory could not be allocated (class "
          "0x0002), code 0, extra 0, at 0x0B0A0100\n");
}

}  // namespace
