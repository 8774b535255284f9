// puxras xfer-show on what a user may hand it: a folder, an empty or foreign file, a transfer
// file cut at each kind of place, a damaged one and a whole one; and --extract against
// section names and links that point out of its folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"
#include "tests/support/temp_station.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kPuxras = std::string(PUX_BIN_DIR) + "/puxras";

struct Shown {
  int code;
  std::string err;      // standard error
  nlohmann::json json;  // standard output of --json, discarded when there is none
};

// Keeps the two streams apart: messages go to the captured string, and the JSON to a file beside
// the input. That needs a writable folder and a path without single quotes. The extra file is
// removed again, so it does not show up when a test lists the folder afterwards.
Shown Show(const std::string& path, const std::string& more = "") {
  Shown s{};
  const std::string out_path = path + ".out";
  s.code = test::RunShell(
      kPuxras + " xfer-show --json '" + path + "' " + more + " 2>&1 >'" + out_path + "'", &s.err);
  s.json = nlohmann::json::parse(ReadBytes(out_path), nullptr, false);
  fs::remove(out_path);
  return s;
}

// SetUp builds one real transfer file, keeps its bytes in whole_ and asks the reader where each
// section lies. The tests then cut or change copies of whole_ at positions taken from Banner and
// Contents, write them under dir_ and check what the reader says, so no test depends on the sizes
// of the station's files.
class XferShowInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(
        test::RunShell(kPuxras + " --station '" + st_.dir() + "' --direct xfer 'C:\\XFER.DAT' 2>&1",
                       &out),
        0)
        << out;
    whole_ = ReadBytes(st_.Host("XFER.DAT"));
    const Shown s = Show(st_.Host("XFER.DAT"));
    ASSERT_EQ(s.code, 0) << s.err;
    ASSERT_EQ(s.json["verdict"], "whole");
    for (const auto& section : s.json["sections"]) {
      sections_.push_back(
          {section["banner"].get<std::size_t>(), section["size"].get<std::size_t>()});
    }
    // The tests use indexes up to 11 without a check. A fatal failure in SetUp keeps the test body
    // from running, so a shorter table never reaches them.
    ASSERT_EQ(sections_.size(), 12U) << "ten counted sections, PPAT.DAT and OBRIN.DAT";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Indexes count from 0, while the reader's messages count sections from 1: Banner(6) belongs to
  // "section 7".
  std::size_t Banner(std::size_t i) const { return sections_[i].first; }
  // A banner is 100 bytes long and the section's contents follow it directly.
  std::size_t Contents(std::size_t i) const { return sections_[i].first + 100; }

  test::TempStation st_;
  std::string whole_;
  std::vector<std::pair<std::size_t, std::size_t>> sections_;  // banner, contents size
  const std::string dir_ = test::MakeTempDir("xfer-show");
};

TEST_F(XferShowInputs, EachInputIsJudgedWithTheByteWhereItEndsOrGoesWrong) {
  std::string renamed = whole_;
  // The name field starts 84 bytes into a banner. The new name is as long as the old one, so
  // nothing after it moves.
  renamed.replace(Banner(0) + 84, 10, "CONFIG.SYZ");
  std::string early = whole_;
  // The field is 14 bytes: eight for the name and six zeros that wipe the rest of the longer name
  // before it.
  early.replace(Banner(6) + 84, 14, std::string("PPAT.DAT") + std::string(6, '\0'));
  std::string moved = whole_;
  // Lowest byte of the workstation offset: 56 becomes 57 and the other bytes stay.
  moved[40] = 57;
  std::string junk(4096, '\0');
  // A repeatable pattern. Its first byte is 13, the 0x0D that the expected message reports at byte
  // 0.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
  // The banner of OBRIN.DAT, appended to the whole file further down to act as a thirteenth
  // section.
  const std::string banner = whole_.substr(Banner(11), 100);
  struct Case {
    const char* what;
    std::string bytes;
    const char* verdict;  // "" when nothing is shown
    // The byte the reader must point to; for a cut file this is its length. It is not compared for
    // a whole file, nor for a foreign one, where the expected message carries the position itself.
    std::size_t at;
    std::string says;
  };
  // One number serves as both the length of the copy and the expected end, so the two cannot drift
  // apart.
  const auto Cut = [&](const char* what, std::size_t at, const std::string& says) {
    return Case{what, whole_.substr(0, at), "cut short", at, says};
  };
  // The cuts move forward through the layout. For example, 56 + 17 = 73 falls inside the first
  // workstation record, bytes 56 to 83, while 140 is exactly where the three 28-byte records end
  // and the first unit record should start.
  const std::vector<Case> cases = {
      {"empty", "", "cut short", 0,
       "as it is empty: a build leaves it so when stopped right after making it"},
      {"a text file", ReadBytes(st_.Host("CONFIG.SYS")), "", 10,
       "not a transfer file: byte 10: the timestamp"},
      {"binary junk", junk, "", 0, "not a transfer file: byte 0: the version holds the byte 0x0D"},
      {"a header with another workstationOffset", moved, "", 40,
       "not a transfer file: byte 40: workstationOffset is 57; a build writes 56"},
      {"the 56 zero bytes of a new file", std::string(56, '\0'), "cut short", 56,
       "all its bytes are zero"},
      Cut("inside the header", 30, "inside the 56-byte header"),
      Cut("inside a workstation record", 56 + 17,
          "inside workstation record 1 of 3 (bytes 56 to 83)"),
      Cut("before the unit records", 140,
          "where unit record 1 of 3 (bytes 140 to 151) was expected"),
      Cut("before the sections", Banner(0), "where the banner of section 1 of 10 was expected"),
      Cut("inside the first banner", Banner(0) + 50, "50 bytes into the banner of section 1 of 10"),
      Cut("after a banner", Contents(3),
          "after 0 bytes of section 4 'PUXLOCAL.INI', which may itself be cut short; the banner of "
          "section 5 of 10"),
      Cut("inside a section", Contents(8) + 1024, "after 1024 bytes of section 9 'PRINTERS.CXD'"),
      Cut("inside a later banner", Banner(6) + 3, "3 bytes into the banner of section 7 of 10"),
      Cut("after the counted sections", Banner(10),
          "the banner of section 11 was expected; a whole build ends with the OBRIN.DAT section"),
      Cut("inside the banner of OBRIN.DAT", Banner(11) + 99,
          "99 bytes into the banner of section 12"),
      Cut("OBRIN.DAT's banner alone", Contents(11),
          "with the banner of section 12 (OBRIN.DAT); its contents were expected"),
      {"a fixed section renamed", renamed, "damaged", Banner(0) + 84,
       "damaged: byte " + std::to_string(Banner(0) + 84) + ": section 1 (banner at byte " +
           std::to_string(Banner(0)) + ") is named 'CONFIG.SYZ'; a build writes CONFIG.SYS there"},
      {"PPAT.DAT among the counted sections", early, "damaged", Banner(6) + 84,
       "section 7 (banner at byte " + std::to_string(Banner(6)) +
           ") is named 'PPAT.DAT', where a build writes a *.CXD section (fileCount 10)"},
      {"a section after OBRIN.DAT", whole_ + banner, "damaged", whole_.size(),
       "after the 10 sections the header counts a build writes only PPAT.DAT and OBRIN.DAT"},
      {"whole", whole_, "whole", 0, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string path = dir_ + "/case" + std::to_string(i);
    WriteBytes(path, c.bytes);
    const Shown s = Show(path);
    const bool whole = std::string(c.verdict) == "whole";
    EXPECT_EQ(s.code, whole ? 0 : 1) << c.what << ": " << s.err;
    EXPECT_NE(s.err.find(c.says), std::string::npos) << c.what << ": " << s.err;
    if (std::string(c.verdict) == "cut short") {
      // The comma closes the number, so an expected 56 does not match a reported 560.
      EXPECT_NE(s.err.find("cut short: the file ends at byte " + std::to_string(c.at) + ","),
                std::string::npos)
          << c.what << ": " << s.err;
    }
    // An empty verdict marks a file that is not recognized at all. There is no JSON to look into,
    // so the remaining checks are skipped.
    if (*c.verdict == '\0') {
      EXPECT_TRUE(s.json.is_discarded()) << c.what << ": a foreign file is not shown";
      continue;
    }
    ASSERT_FALSE(s.json.is_discarded()) << c.what;
    EXPECT_EQ(s.json["verdict"], c.verdict) << c.what;
    if (!whole) {
      EXPECT_EQ(s.json["problem"]["at"], c.at) << c.what;
    }
  }
}

TEST_F(XferShowInputs, AFolderADeviceAndEmptyArgumentsAreRefused) {
  std::string err;
  // Standard error takes over the captured stream before standard output is dropped, so err holds
  // the messages alone.
  EXPECT_EQ(test::RunShell(kPuxras + " xfer-show '" + dir_ + "' 2>&1 >/dev/null", &err), 1);
  EXPECT_EQ(err, "puxras xfer-show: " + dir_ + ": a folder, not a transfer file\n");
  // /dev/zero never ends, so a reader that tried to load it first would not return.
  EXPECT_EQ(test::RunShell(kPuxras + " xfer-show /dev/zero 2>&1 >/dev/null", &err), 1);
  EXPECT_EQ(err, "puxras xfer-show: /dev/zero: not a regular file, so no transfer file\n");
  // An empty path or folder name counts as wrong usage, exit code 2, unlike the inputs above,
  // which are refused with 1.
  EXPECT_EQ(test::RunShell(kPuxras + " xfer-show '' 2>&1 >/dev/null", &err), 2) << err;
  EXPECT_EQ(
      test::RunShell(kPuxras + " xfer-show '" + st_.Host("XFER.DAT") + "' --extract '' 2>&1", &err),
      2)
      << err;
}

// Which sections the build and the reader agree a file holds, whatever the suite could write.
TEST_F(XferShowInputs, ABuildWithoutPpatIsWholeAndOneWithoutObrinReadsAsCutShort) {
  st_.Reconfigure([](std::string text) {
    text.replace(text.find("write_ppat_rc = 0"), 17, "write_ppat_rc = 4");
    return text;
  });
  std::string out;
  ASSERT_EQ(
      test::RunShell(kPuxras + " --station '" + st_.dir() + "' --direct xfer 'C:\\NOPPAT.DAT' 2>&1",
                     &out),
      0);
  // PPAT.DAT may be absent without making the file incomplete, whereas OBRIN.DAT marks the end:
  // without it the reader cannot tell a finished build from a cut one and says so in its message.
  Shown s = Show(st_.Host("NOPPAT.DAT"));
  EXPECT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(s.json["verdict"], "whole");
  st_.Reconfigure([](std::string text) {
    text.replace(text.find("write_obrin_rc = 0"), 18, "write_obrin_rc = 4");
    return text;
  });
  // The build itself still exits with 0, so the missing section shows only when the file is read.
  ASSERT_EQ(
      test::RunShell(
          kPuxras + " --station '" + st_.dir() + "' --direct xfer 'C:\\NOOBRIN.DAT' 2>&1", &out),
      0);
  s = Show(st_.Host("NOOBRIN.DAT"));
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(s.json["verdict"], "cut short");
  EXPECT_NE(s.err.find("only one whose OBRIN.DAT the suite could not write has none"),
            std::string::npos)
      << s.err;
}

TEST_F(XferShowInputs, ExtractWritesOnlyInsideItsFolder) {
  // The four *.CXD sections get names that would leave the folder, and CONFIG.SYS is there
  // already as a link to a file outside.
  std::string hostile = whole_;
  // Four ways out: climbing up, an absolute path, the parent folder itself, and a climb hidden
  // behind a subfolder. Each fits the 14-byte name field.
  const char* names[] = {"../../ESCAPE", "/tmp/ESCAPE", "..", "a/../../b"};
  for (std::size_t i = 0; i < 4; ++i) {
    std::string field(names[i]);
    field.resize(14, '\0');
    hostile.replace(Banner(6 + i) + 84, 14, field);
  }
  const std::string file = dir_ + "/hostile.xfr";
  WriteBytes(file, hostile);
  // Two levels below dir_, so that "../../ESCAPE" would end up in dir_ itself, where the listing
  // would catch it. The absolute name is looked for separately.
  const std::string out = dir_ + "/deep/out";
  fs::create_directories(out);
  const std::string outside = dir_ + "/outside.txt";
  WriteBytes(outside, "keep me");
  // Writing through this link would change the file outside, so extraction has to replace the link
  // with a regular file.
  fs::create_symlink(outside, out + "/CONFIG.SYS");
  // Lists names only, not content; that is why the file outside is read again after the
  // extraction.
  const auto listing = [&](const std::string& d) {
    std::vector<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(d)) all.push_back(e.path().string());
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<std::string> before = listing(dir_);
  const Shown s = Show(file, "--extract '" + out + "'");
  ASSERT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(ReadBytes(outside), "keep me");
  EXPECT_FALSE(fs::is_symlink(out + "/CONFIG.SYS"));
  EXPECT_EQ(ReadBytes(out + "/CONFIG.SYS"), whole_.substr(Contents(0), sections_[0].second));
  EXPECT_FALSE(fs::exists("/tmp/ESCAPE"));
  std::vector<std::string> made;
  for (const std::string& name : listing(dir_)) {
    if (std::find(before.begin(), before.end(), name) == before.end()) made.push_back(name);
  }
  ASSERT_EQ(made.size(), 11U) << "the twelve sections but CONFIG.SYS, which replaced the link";
  // Every new file must lie directly in the folder, so a section name cannot create subfolders
  // either.
  for (const std::string& name : made)
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(out)) << name;
  for (std::size_t i = 0; i < 4; ++i) {
    // A name that cannot be used is replaced by the section's number, counted from 1, here
    // SECTION-7 to SECTION-10. The contents are still written in full, and the JSON tells which
    // name was used.
    EXPECT_EQ(s.json["sections"][6 + i]["extracted"], "SECTION-" + std::to_string(7 + i));
    EXPECT_EQ(ReadBytes(out + "/SECTION-" + std::to_string(7 + i)),
              whole_.substr(Contents(6 + i), sections_[6 + i].second));
  }
}

// A section name of bytes that are no text: the JSON carries them exactly in hex beside the
// escaped text, and the table shows the hex beside the name; a plain name gets no hex.
TEST_F(XferShowInputs, NamesThatAreNoTextComeBackByteForByte) {
  // The literal is split because a hex escape takes in every hex digit that follows it, and the B
  // after \x7F would count as one.
  const std::string odd = std::string("A\x01\xE9\x7F") + "B.DAT";
  std::string bytes = whole_;
  std::string field = odd;
  field.resize(14, '\0');
  bytes.replace(Banner(6) + 84, 14, field);
  const std::string file = dir_ + "/odd.xfr";
  WriteBytes(file, bytes);
  const Shown s = Show(file);
  // Still judged whole: an odd name is accepted for this section, whereas the first section has to
  // be CONFIG.SYS.
  ASSERT_EQ(s.code, 0) << s.err;
  const auto& section = s.json["sections"][6];
  EXPECT_EQ(section["name"], "A\\x01\\xE9\\x7FB.DAT");
  const std::string hex = section["name_hex"];
  // Two hex digits make one byte, so decoding must restore the raw name, including the bytes that
  // the escaped text only describes.
  std::string back;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    back.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  EXPECT_EQ(back, odd);
  EXPECT_EQ(s.json["sections"][0]["name"], "CONFIG.SYS");
  // The JSON gives the hex for plain names too; only the table leaves it out.
  EXPECT_EQ(s.json["sections"][0]["name_hex"], "434f4e4649472e535953");
  EXPECT_EQ(s.json["units"].size(), s.json["units_hex"].size());

  std::string table;
  ASSERT_EQ(test::RunShell(kPuxras + " xfer-show '" + file + "'", &table), 0) << table;
  EXPECT_NE(table.find("A\\x01\\xE9\\x7FB.DAT (hex 4101e97f422e444154)"), std::string::npos)
      << table;
  // In the table a plain name is followed by padding and the next column, with no hex between
  // them.
  EXPECT_NE(table.find("CONFIG.SYS      banner"), std::string::npos) << table;
}

TEST_F(XferShowInputs, AFileThatIsNotWholeIsShownButNotExtracted) {
  const std::string file = dir_ + "/cut.xfr";
  // The cut falls 1,024 bytes into the ninth section, so nine sections are still listed, the last
  // one incomplete.
  WriteBytes(file, whole_.substr(0, Contents(8) + 1024));
  const Shown s = Show(file, "--extract '" + dir_ + "/x'");
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(s.json["sections"].size(), 9U);
  EXPECT_NE(s.err.find("nothing extracted from a file that is not whole"), std::string::npos)
      << s.err;
  // Even the target folder must not be created, although eight sections could have been read
  // completely.
  EXPECT_FALSE(fs::exists(dir_ + "/x"));
}

}  // namespace
