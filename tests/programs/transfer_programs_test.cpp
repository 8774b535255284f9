// puxras station, xfer and xfer-show on a new station, as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "tests/support/temp_station.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kPuxras = std::string(PUX_BIN_DIR) + "/puxras";

// A file that cannot be opened reads as an empty string without an error, so callers that compare
// two files must first check that one is not empty.
std::string ReadHost(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteHost(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so a program started next sees all
  // the bytes.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// In each 1,024-byte block, a last byte 0x1A reads 0.
std::string AsCollected(std::string bytes) {
  // The last block may be short, and then its last byte is the file's last byte: for 1,500 bytes,
  // positions 1023 and 1499 are checked. An empty string never enters the loop, and a 0x1A
  // anywhere else in a block stays as it is.
  for (std::size_t end = 1024; end - 1024 < bytes.size(); end += 1024) {
    const std::size_t last = std::min(end, bytes.size()) - 1;
    if (bytes[last] == '\x1A') bytes[last] = 0;
  }
  return bytes;
}

// Each test has a station of its own. Puxras runs a command against it, and the tests add --direct
// themselves; Show needs no station, because xfer-show reads a transfer file from the host. The
// usual path is to build a file on the station with xfer, then read it back with Show and compare
// it with the station's own files.
class TransferPrograms : public ::testing::Test {
 protected:
  int Puxras(const std::string& args, std::string* out = nullptr) {
    return test::RunShell(kPuxras + " --station '" + st_.dir() + "' " + args + " 2>&1", out);
  }
  nlohmann::json Show(const std::string& file, const std::string& more = "") {
    std::string out;
    // Standard error is left out of the captured text so that it cannot spoil the JSON. Exit code
    // 0 is expected, so this helper suits only files the reader judges whole.
    EXPECT_EQ(test::RunShell(kPuxras + " xfer-show --json '" + file + "' " + more, &out), 0) << out;
    // With exceptions turned off, text that is no JSON gives a discarded value, which the caller
    // can test.
    return nlohmann::json::parse(out, nullptr, false);
  }
  test::TempStation st_;
};

TEST_F(TransferPrograms, ABuiltFileGivesBackEveryCollectedFileAndMatchesTheStation) {
  std::string out;
  ASSERT_EQ(Puxras("--direct xfer 'C:\\XFER.DAT'", &out), 0) << out;
  EXPECT_EQ(out, "status 0: done\n");
  const std::string dir = test::MakeTempDir("extract");
  const nlohmann::json j = Show(st_.Host("XFER.DAT"), "--extract '" + dir + "'");
  ASSERT_FALSE(j.is_discarded());
  const nlohmann::json& h = j["header"];
  EXPECT_EQ(h["version"], "NIR 4.1.3");
  EXPECT_EQ(h["workstation_count"], 3);
  EXPECT_EQ(h["workstation_offset"], 56);
  EXPECT_EQ(h["unit_count"], 3);
  // The header counts 17 bytes for a workstation record, which gives 107 here and 143 for the
  // sections. The records in the file take 28 bytes, so the reader finds them at 140 and 176, as
  // checked under "found" below, and adds a note for each of the two offsets.
  EXPECT_EQ(h["unit_offset"], 56 + 17 * 3);
  // Ten, although twelve sections follow: PPAT.DAT and OBRIN.DAT come after the counted ones.
  EXPECT_EQ(h["file_count"], 10);
  EXPECT_EQ(h["file_offset"], 56 + 17 * 3 + 12 * 3);
  // The time differs from build to build, so only its length is fixed.
  EXPECT_EQ(h["timestamp"].get<std::string>().size(), 12U);
  EXPECT_EQ(j["found"]["units"], 56 + 28 * 3);
  EXPECT_EQ(j["found"]["sections"], 56 + 28 * 3 + 12 * 3);
  EXPECT_EQ(j["workstations"], nlohmann::json::parse(R"([
      {"name":"TELLER01","name_hex":"54454c4c45523031","node":"NIRWS01","node_hex":"4e495257533031"},
      {"name":"TELLER02","name_hex":"54454c4c45523032","node":"NIRWS02","node_hex":"4e495257533032"},
      {"name":"MANAGER","name_hex":"4d414e41474552","node":"NIRWS04","node_hex":"4e495257533034"}])"));
  EXPECT_EQ(j["units"], nlohmann::json::parse(R"(["UNIT-0001-AB","UNIT-0002-CD","UNIT-0003-EF"])"));
  ASSERT_EQ(j["notes"].size(), 2U)
      << j["notes"].dump() << ": the two offsets the header counts short";
  // Section name first, then the file's place on the station's C drive, in the order in which the
  // sections must appear.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"CONFIG.SYS", "CONFIG.SYS"},          {"PROTOCOL.INI", "IBMCOM/PROTOCOL.INI"},
      {"NETWORK.INI", "IBMLAN/NETWORK.INI"}, {"PUXLOCAL.INI", "NIR/PUXLOCAL.INI"},
      {"PUXNET.INI", "NIR/PUXNET.INI"},      {"LANTRAN.LOG", "IBMCOM/LANTRAN.LOG"},
      {"DISPLAY.CXD", "NIR/DISPLAY.CXD"},    {"NETWORK.CXD", "NIR/NETWORK.CXD"},
      {"PRINTERS.CXD", "NIR/PRINTERS.CXD"},  {"STATION.CXD", "NIR/STATION.CXD"},
      {"PPAT.DAT", "NIR/PPAT.DAT"},          {"OBRIN.DAT", "NIR/OBRIN.DAT"},
  };
  ASSERT_EQ(j["sections"].size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(j["sections"][i]["name"], files[i].first);
    const std::string original = ReadHost(st_.Host(files[i].second));
    // A missing station file would read as empty and could match an equally empty extract, so the
    // comparison below would prove nothing.
    ASSERT_FALSE(original.empty()) << files[i].second;
    EXPECT_EQ(ReadHost(dir + "/" + files[i].first), AsCollected(original)) << files[i].first;
  }
  // Checks the 0x1A rule on a concrete file, apart from the helper that the loop relies on.
  const std::string printers = ReadHost(dir + "/PRINTERS.CXD");
  EXPECT_EQ(printers.back(), '\0') << "its end-of-text byte";
  EXPECT_FALSE(fs::exists(st_.Host("NIR/PUXCDFXG.DAT")));
  fs::remove_all(dir);
}

TEST_F(TransferPrograms, StationShowsTheConfiguredVersionWorkstationsAndUnits) {
  std::string out;
  ASSERT_EQ(Puxras("--direct station --json", &out), 0) << out;
  const auto j = nlohmann::json::parse(out, nullptr, false);
  EXPECT_EQ(j["version"], "NIR 4.1.3");
  EXPECT_EQ(j["workstations"].size(), 3U);
  EXPECT_EQ(j["workstations"][2]["name"], "MANAGER");
  EXPECT_EQ(j["units"].size(), 3U);
  // The same data in the form for people; the spacing between name and node is part of what is
  // checked.
  ASSERT_EQ(Puxras("--direct station", &out), 0) << out;
  EXPECT_NE(out.find("name TELLER02          node NIRWS02"), std::string::npos) << out;
  EXPECT_NE(out.find("UNIT-0003-EF"), std::string::npos) << out;
}

TEST_F(TransferPrograms, FailuresSetInTheConfigurationShowEndToEnd) {
  // Old and new settings are 17 characters long, the count passed to replace. A setting that is
  // not found makes replace throw, so the test cannot pass with an unchanged configuration.
  st_.Reconfigure([](std::string text) {
    text.replace(text.find("unit_query_rc = 0"), 17, "unit_query_rc = 7");
    text.replace(text.find("write_ppat_rc = 0"), 17, "write_ppat_rc = 4");
    return text;
  });
  std::string out;
  // The failed unit query ends the station command with exit code 3, but the build below still
  // succeeds and records zero units.
  EXPECT_EQ(Puxras("--direct station", &out), 3);
  EXPECT_EQ(out, "status 8: the unit query failed\n");
  ASSERT_EQ(Puxras("--direct xfer 'C:\\XFER.DAT'", &out), 0) << out;
  const auto j = Show(st_.Host("XFER.DAT"));
  EXPECT_EQ(j["header"]["unit_count"], 0);
  // The ten counted sections plus OBRIN.DAT.
  EXPECT_EQ(j["sections"].size(), 11U) << "no PPAT.DAT section";
  EXPECT_EQ(j["sections"].back()["name"], "OBRIN.DAT");
}

TEST_F(TransferPrograms, XferRefusesAnExistingFileUnlessToldToOverwrite) {
  std::string out;
  ASSERT_EQ(Puxras("--direct xfer 'C:\\XFER.DAT'", &out), 0) << out;
  // The exit code is 3 for this refusal and for the missing folder further down; only the status
  // text tells them apart.
  EXPECT_EQ(Puxras("--direct xfer 'C:\\XFER.DAT'", &out), 3);
  EXPECT_EQ(out, "status 6: the target exists and overwriting was not asked for\n");
  EXPECT_EQ(Puxras("--direct xfer --overwrite 'C:\\XFER.DAT'", &out), 0) << out;
  EXPECT_EQ(Puxras("--direct xfer 'C:\\NOFOLDER\\X.DAT'", &out), 3);
  EXPECT_EQ(out, "status 9: a path could not be checked, created or opened\n");
}

TEST_F(TransferPrograms, BuildsFromSeveralProcessesAtOnceAreEachWhole) {
  std::string out;
  const std::string xfer = kPuxras + " --station '" + st_.dir() + "' --direct xfer ";
  // Inside the shell's double quotes the doubled backslash becomes one and $i is expanded, giving
  // C:\P1.DAT to C:\P4.DAT. A plain wait returns 0 whatever the builds returned, so their success
  // has to be read from the output.
  ASSERT_EQ(test::RunShell("for i in 1 2 3 4; do " + xfer + "\"C:\\\\P$i.DAT\" & done; wait", &out),
            0)
      << out;
  // The four lines are identical, so the order in which the builds finish does not matter.
  std::string done;
  for (int i = 0; i < 4; ++i) done += "status 0: done\n";
  EXPECT_EQ(out, done);
  const std::string ppat = AsCollected(ReadHost(st_.Host("NIR/PPAT.DAT")));
  for (int i = 1; i <= 4; ++i) {
    const std::string path = st_.Host("P" + std::to_string(i) + ".DAT");
    const auto j = Show(path);
    ASSERT_EQ(j["sections"].size(), 12U) << path;
    const std::string file = ReadHost(path);
    // Index 10 is PPAT.DAT, the first section after the counted ones. Comparing its bytes, not
    // just the number of sections, shows whether builds running side by side disturbed each
    // other's content.
    EXPECT_EQ(file.substr(j["sections"][10]["offset"].get<std::size_t>(),
                          j["sections"][10]["size"].get<std::size_t>()),
              ppat)
        << path;
  }
}

// The reader takes any bytes: cut and altered copies of a real file are judged without a crash,
// and every copy cut before OBRIN.DAT's contents is told from the whole file.
TEST_F(TransferPrograms, XferShowJudgesCutAndAlteredFilesWithoutFailing) {
  std::string out;
  ASSERT_EQ(Puxras("--direct xfer 'C:\\XFER.DAT'", &out), 0) << out;
  const std::string file = ReadHost(st_.Host("XFER.DAT"));
  const std::string dir = test::MakeTempDir("mangled");
  // Where the contents of OBRIN.DAT start. A copy cut here or earlier lacks all of them.
  const std::size_t obrin_contents =
      Show(st_.Host("XFER.DAT"))["sections"].back()["offset"].get<std::size_t>();
  std::vector<std::string> variants;
  // Lengths at and around the boundaries: the header ends at 56, the workstation records at 140,
  // the unit records at 176 and the first banner at 276.
  for (std::size_t n : {0UL, 1UL, 55UL, 56UL, 57UL, 139UL, 140UL, 175UL, 176UL, 275UL, 276UL})
    variants.push_back(file.substr(0, n));
  // 397 shares no factor with 1,024, so these cuts fall at varying places within the blocks.
  for (std::size_t n = 300; n < file.size(); n += 397) variants.push_back(file.substr(0, n));
  // Variants below this index are cuts; those added after it keep the full length with one byte
  // changed.
  const std::size_t cuts = variants.size();
  // Six positions in the header and four in the first banner, which covers bytes 176 to 275, each
  // with three values: 30 altered copies.
  for (std::size_t at : {38UL, 39UL, 44UL, 45UL, 50UL, 51UL, 176UL, 177UL, 259UL, 275UL}) {
    for (char b : {'\0', '\xFF', '*'}) {
      std::string v = file;
      v[at] = b;
      variants.push_back(v);
    }
  }
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const std::string path = dir + "/v" + std::to_string(i);
    WriteHost(path, variants[i]);
    const int code = test::RunShell(kPuxras + " xfer-show --json '" + path + "' --extract '" + dir +
                                    "/x' >/dev/null 2>&1");
    // Either verdict is accepted for an altered copy, as one changed byte need not make the file
    // invalid. Any other code, such as the one a shell reports after a crash, fails the test.
    EXPECT_TRUE(code == 0 || code == 1)
        << "variant " << i << " of " << variants[i].size() << " bytes: " << code;
    // Cuts inside the contents of OBRIN.DAT are held only to the check above, not to a particular
    // verdict.
    if (i < cuts && variants[i].size() <= obrin_contents) {
      EXPECT_EQ(code, 1) << "cut at " << variants[i].size();
    }
  }
  fs::remove_all(dir);
}

}  // namespace
