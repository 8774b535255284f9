// puxras as a user runs it on the in-process road: raw requests, the settings commands and
// the error log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "emu/station/station_init.h"
#include "tests/support/temp_station.h"

namespace {

class PuxrasCli : public ::testing::Test {
 protected:
  PuxrasCli() : dir_(test::MakeTempDir("puxras")) {
    std::string err;
    EXPECT_TRUE(emu::InitStation(dir_, &err)) << err;
  }
  ~PuxrasCli() override { std::filesystem::remove_all(dir_); }

  // Runs puxras with args; stdin from the file holding input. Returns the exit code.
  int Run(const std::string& args, std::string* out, const std::string& input = "") {
    const std::string in = dir_ + "/stdin.bin";
    std::ofstream(in, std::ios::binary) << input;
    return test::RunProgram(std::string(PUX_BIN_DIR) + "/puxras --station " + dir_ + " " + args +
                                " < " + in + " 2>&1",
                            out);
  }

  std::string dir_;
};

std::string Request(char type, char function) {
  return std::string{type, 1, 0x34, 0x12, 0, 0, function, 0, 10, 0};
}

TEST_F(PuxrasCli, RawPrintsExactlyTheResponse) {
  std::string out;
  ASSERT_EQ(Run("--direct raw", &out, Request(5, 1)), 0) << out;
  ASSERT_EQ(out.size(), 154U);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out.substr(2, 2), "\x34\x12");
}

TEST_F(PuxrasCli, RawWithoutAResponsePrintsNothing) {
  std::string out;
  EXPECT_EQ(Run("raw --direct", &out, Request(5, 4)), 0);
  EXPECT_TRUE(out.empty()) << out;
  EXPECT_EQ(Run("raw --direct", &out, std::string{5, 2, 0, 0, 0, 0, 1, 0, 10, 0}), 0);
  EXPECT_TRUE(out.empty()) << "a class-2 message";
}

TEST_F(PuxrasCli, BadInvocationsFailWithAMessage) {
  std::string out;
  EXPECT_EQ(Run("--direct raw", &out, std::string(65532, 'x')), 1);
  EXPECT_NE(out.find("at most 65531"), std::string::npos) << out;
  EXPECT_EQ(Run("--direct nosuchcommand", &out), 2);
  EXPECT_EQ(Run("--direct settings audit-path", &out), 2) << "PATH is required";
  EXPECT_EQ(test::RunProgram(std::string(PUX_BIN_DIR) + "/puxras --station " + dir_ +
                             "/missing --direct raw < /dev/null 2>&1", &out), 1);
  EXPECT_NE(out.find("station.toml"), std::string::npos) << out;
}

TEST_F(PuxrasCli, SettingsChangesShowTheirStatusAndTheLogShowsFailures) {
  std::string out;
  EXPECT_EQ(Run("--direct settings audit-path 'C:\\RAS\\AUDIT.LOG' --value 7", &out), 0);
  EXPECT_NE(out.find("status 0: done"), std::string::npos) << out;
  EXPECT_EQ(Run("--direct settings audit-path 'Q:\\X'", &out), 3);
  EXPECT_NE(out.find("status 12"), std::string::npos) << out;
  ASSERT_EQ(Run("--direct settings --json", &out), 0);
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["auditPath"], "C:\\RAS\\AUDIT.LOG");
  EXPECT_EQ(j["auditValue"], 7);

  ASSERT_EQ(test::RunProgram(std::string(PUX_BIN_DIR) + "/puxstation --station " + dir_ +
                             " remove-object '\\SEM\\PUXRAS.SEM' >/dev/null"), 0);
  EXPECT_EQ(Run("--direct settings program RUN.EXE", &out), 0);
  ASSERT_EQ(Run("log --json", &out), 0);
  const auto entry = nlohmann::json::parse(out.substr(0, out.find('\n')));
  EXPECT_EQ(entry["kind"], 1);
  EXPECT_EQ(entry["reason"], 0x1019);
  EXPECT_EQ(entry["code"], 187);
  EXPECT_EQ(entry["data"], "5c53454d5c5055585241532e53454d");  // \SEM\PUXRAS.SEM
  EXPECT_EQ(Run("log", &out), 0);
  EXPECT_NE(out.find("call=0x1019 code=187"), std::string::npos) << out;
}

}  // namespace
