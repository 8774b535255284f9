// puxras as a user runs it on the in-process road: raw requests, the settings commands and
// the error log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "emu/station/station_init.h"
#include "tests/support/temp_station.h"
#include "tests/support/program_run.h"

namespace {

// Each test gets a new station of its own. Within a test the Run calls share it, so settings and
// log entries carry over from one call to the next.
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
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // shell opens it. It is rewritten on each call: with no input it becomes empty, and an earlier
    // request is not sent again.
    std::ofstream(in, std::ios::binary) << input;
    // args goes into the shell line as it stands, so callers put single quotes around values with
    // backslashes or empty values.
    return test::RunShell(
        std::string(PUX_BIN_DIR) + "/puxras --station " + dir_ + " " + args + " < " + in + " 2>&1",
        out);
  }

  std::string dir_;
};

// Builds a ten-byte request. The braces make a list of characters, so the zeros are content and do
// not end the string. 0x34 0x12 is a mark that the response is expected to carry back at the same
// place.
std::string Request(char type, char function) {
  return std::string{type, 1, 0x34, 0x12, 0, 0, function, 0, 10, 0};
}

TEST_F(PuxrasCli, RawPrintsExactlyTheResponse) {
  std::string out;
  ASSERT_EQ(Run("--direct raw", &out, Request(5, 1)), 0) << out;
  // The exact size also shows that no message was mixed in, since errors land in the same output.
  ASSERT_EQ(out.size(), 154U);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out.substr(2, 2), "\x34\x12");
}

TEST_F(PuxrasCli, RawWithoutAResponsePrintsNothing) {
  std::string out;
  // Having no response is not a failure: the exit code is 0 and only the output is empty.
  EXPECT_EQ(Run("raw --direct", &out, Request(5, 4)), 0);
  EXPECT_TRUE(out.empty()) << out;
  EXPECT_EQ(Run("raw --direct", &out, std::string{5, 2, 0, 0, 0, 0, 1, 0, 10, 0}), 0);
  EXPECT_TRUE(out.empty()) << "a class-2 message";
}

TEST_F(PuxrasCli, BadInvocationsFailWithAMessage) {
  std::string out;
  // One byte over the limit of 65531. Input that cannot be used exits 1, while a wrong command
  // line, as in the next checks, exits 2.
  EXPECT_EQ(Run("--direct raw", &out, std::string(65532, 'x')), 1);
  EXPECT_NE(out.find("at most 65531"), std::string::npos) << out;
  EXPECT_EQ(Run("--direct nosuchcommand", &out), 2);
  EXPECT_EQ(Run("--direct settings audit-path", &out), 2) << "PATH is required";
  // Calls the shell directly because Run would name the fixture's own station.
  EXPECT_EQ(test::RunShell(std::string(PUX_BIN_DIR) + "/puxras --station " + dir_ +
                               "/missing --direct raw < /dev/null 2>&1",
                           &out),
            1);
  EXPECT_NE(out.find("no station at " + dir_ + "/missing; make one with 'puxstation init " + dir_ +
                     "/missing'"),
            std::string::npos)
      << out;
  // Two roads at once, for a request and for the log.
  for (const char* command : {"settings", "log --json"}) {
    // Nothing needs to listen at this address: the clash of options is expected as a usage error,
    // not a failed connection.
    EXPECT_EQ(Run(std::string("--direct --connect 127.0.0.1:1 ") + command, &out), 2) << command;
    EXPECT_NE(out.find("--direct excludes --connect"), std::string::npos) << out;
  }
}

TEST_F(PuxrasCli, SettingsChangesShowTheirStatusAndTheLogShowsFailures) {
  std::string out;
  EXPECT_EQ(Run("--direct settings audit-path 'C:\\RAS\\AUDIT.LOG' --value 7", &out), 0);
  EXPECT_NE(out.find("status 0: done"), std::string::npos) << out;
  // Exit 3 means the request was answered with a status other than 0. The JSON below still has the
  // earlier path and value, so the refused change stored nothing.
  EXPECT_EQ(Run("--direct settings audit-path 'Q:\\X'", &out), 3);
  EXPECT_NE(out.find("status 12"), std::string::npos) << out;
  ASSERT_EQ(Run("--direct settings --json", &out), 0);
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["audit_path"], "C:\\RAS\\AUDIT.LOG");
  EXPECT_EQ(j["audit_value"], 7);

  // Without this semaphore the next change cannot open it, which is how the test gets a known
  // failure into the log.
  ASSERT_EQ(test::RunShell(std::string(PUX_BIN_DIR) + "/puxstation --station " + dir_ +
                           " remove-object '\\SEM\\PUXRAS.SEM' >/dev/null"),
            0);
  // The change itself still succeeds; the missing semaphore shows only in the log.
  EXPECT_EQ(Run("--direct settings program RUN.EXE", &out), 0);
  ASSERT_EQ(Run("log --json", &out), 0);
  const auto entry = nlohmann::json::parse(out.substr(0, out.find('\n')));
  EXPECT_EQ(entry["kind"], 1);
  EXPECT_EQ(entry["reason"], 0x1019);
  EXPECT_EQ(entry["code"], 187);
  EXPECT_EQ(entry["data_hex"], "5c53454d5c5055585241532e53454d");  // \SEM\PUXRAS.SEM
  EXPECT_EQ(Run("log", &out), 0);
  EXPECT_NE(out.find("open a 16-bit system semaphore (call 0x1019), code 187 semaphore not found"),
            std::string::npos)
      << out;
}

// A change names some fields of its group; every other field of the group keeps its value.
TEST_F(PuxrasCli, AChangeKeepsEveryFieldOfItsGroupNotNamed) {
  // The steps run in order on one station, so each expect list relies on what earlier steps
  // stored. Inserting or moving a step changes the values that later ones should find.
  struct Step {
    std::string args;
    int code;
    nlohmann::json expect;  // fields of the record afterwards
  };
  const Step steps[] = {
      {"settings audit-path 'C:\\RAS\\A.LOG' --value 7 --option 9",
       0,
       {{"audit_path", "C:\\RAS\\A.LOG"}, {"audit_value", 7}, {"audit_option", 9}}},
      {"settings audit-path 'C:\\RAS\\B.LOG'",
       0,
       {{"audit_path", "C:\\RAS\\B.LOG"}, {"audit_value", 7}, {"audit_option", 9}}},
      {"settings audit-path 'C:\\RAS\\B.LOG' --value 8",
       0,
       {{"audit_value", 8}, {"audit_option", 9}}},
      {"settings audit-path 'C:\\RAS\\B.LOG' --option 4",
       0,
       {{"audit_value", 8}, {"audit_option", 4}}},
      {"settings program SYSLOG.EXE --bits 255 --option 3",
       0,
       {{"program_name", "SYSLOG.EXE"},
        {"program_bits", 255},
        {"program_option", 3},
        {"program_flag", 0},
        {"audit_value", 8}}},
      {"settings program OTHER.EXE",
       0,
       {{"program_name", "OTHER.EXE"}, {"program_bits", 255}, {"program_option", 3}}},
      {"settings program OTHER.EXE --option 5", 0, {{"program_bits", 255}, {"program_option", 5}}},
      {"settings program SYSLOG.EXE --flag 2", 0, {{"program_flag", 2}, {"program_bits", 255}}},
      {"settings program OTHER.EXE --bits 32768",
       3,
       {{"program_name", "OTHER.EXE"},
        {"program_flag", 2},
        {"program_bits", 32768},
        {"program_option", 5},
        {"program_value", 0},
        {"audit_path", "C:\\RAS\\B.LOG"}}},
  };
  // The record is read back even after exit 3. In the last step 32768 is 0x8000, outside 0x7F00,
  // so it is the kept flag 2 that has OTHER.EXE looked for; the values are stored all the same.
  for (const Step& s : steps) {
    std::string out;
    EXPECT_EQ(Run("--direct " + s.args, &out), s.code) << s.args << "\n" << out;
    ASSERT_EQ(Run("--direct settings --json", &out), 0) << out;
    const auto record = nlohmann::json::parse(out);
    for (const auto& [field, value] : s.expect.items()) {
      EXPECT_EQ(record[field], value) << s.args << ": " << field;
    }
  }
}

// A kept programFlag or programBits of 0x7F00 makes the station look for the program; status
// 15 then says the values were stored but not announced, and why the program was looked for.
TEST_F(PuxrasCli, AProgramNotFoundIsStoredButNotAnnounced) {
  std::string out;
  // 256 is 0x0100, one of the bits in 0x7F00. SYSLOG.EXE can be found, so this step succeeds and
  // leaves the bits in the record for the next one.
  ASSERT_EQ(Run("--direct settings program SYSLOG.EXE --bits 256", &out), 0) << out;
  EXPECT_EQ(Run("--direct settings program NOWHERE.EXE", &out), 3) << out;
  EXPECT_NE(out.find("status 15: stored but not announced"), std::string::npos) << out;
  EXPECT_NE(out.find("programBits 0x0100 has bits of 0x7F00 (kept from the record)"),
            std::string::npos)
      << out;
  // Clearing the bits while setting the flag leaves the flag as the only reason for the next
  // lookup, so the message has to name it.
  ASSERT_EQ(Run("--direct settings program SYSLOG.EXE --bits 0 --flag 1", &out), 0) << out;
  EXPECT_EQ(Run("--direct settings program NOWHERE.EXE", &out), 3) << out;
  EXPECT_NE(out.find("programFlag is 1 (kept from the record)"), std::string::npos) << out;
  ASSERT_EQ(Run("--direct settings --json", &out), 0);
  EXPECT_EQ(nlohmann::json::parse(out)["program_name"], "NOWHERE.EXE");
}

// A value is sent byte for byte or not at all: one longer than its 64-byte field is refused
// with exit 2 and the limit, and the record stays as it was.
TEST_F(PuxrasCli, AValueLongerThanItsFieldIsRefusedNeverCut) {
  std::string out;
  // Both groups get known values first, so a refused change that still wrote something would
  // differ from before.
  ASSERT_EQ(Run("--direct settings audit-path AUDIT --value 3", &out), 0) << out;
  ASSERT_EQ(Run("--direct settings program SYSLOG.EXE", &out), 0) << out;
  ASSERT_EQ(Run("--direct settings --json", &out), 0);
  const std::string before = out;
  const std::string e_acute = "\xc3\xa9";  // two bytes as sent
  std::string accented;
  // 33 characters but 66 bytes: a limit counted in characters would let this through.
  for (int i = 0; i < 33; ++i) accented += e_acute;
  struct Case {
    std::string args;
    std::string says;
  };
  const Case cases[] = {
      {"settings audit-path 'C:\\RAS\\" + std::string(62, 'A') + "'",
       "69 bytes; the audit path holds at most 64"},
      {"settings audit-path " + std::string(65, 'A'), "65 bytes; the audit path holds at most 64"},
      {"settings audit-path " + accented, "66 bytes; the audit path holds at most 64"},
      {"settings program " + std::string(65, 'P'), "65 bytes; the program name holds at most 64"},
      {"settings program " + accented + " --flag 0", "66 bytes; the program name holds at most 64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run("--direct " + c.args, &out), 2) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
    ASSERT_EQ(Run("--direct settings --json", &out), 0);
    EXPECT_EQ(out, before) << c.args;
  }
  // The other side of the limit: 64 bytes pass, so the field needs no room for a closing zero.
  EXPECT_EQ(Run("--direct settings audit-path " + std::string(64, 'A'), &out), 0)
      << "64 bytes fill the field: " << out;
}

// An empty argument is a usage error; it never stands for a default.
TEST_F(PuxrasCli, EmptyArgumentsAreUsageErrors) {
  // The quotes are needed, since the shell would drop a bare empty word. Run already gives
  // --station with the fixture's folder, so the first case names it a second time, and the empty
  // one must still be refused.
  for (const char* args :
       {"--station '' --direct settings", "--direct get -o '' 'Error Log'", "--direct get ''",
        "--direct get --all ''", "--connect '' settings",
        "--connect 127.0.0.1:1 --key-file '' settings", "--direct xfer ''",
        "--direct states apply ''", "--direct states save ''", "--direct items save ''"}) {
    std::string out;
    EXPECT_EQ(Run(args, &out), 2) << args << "\n" << out;
    EXPECT_NE(out.find("must not be empty"), std::string::npos) << args << "\n" << out;
  }
}

}  // namespace
