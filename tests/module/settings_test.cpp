#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>

#include "emu/os/country.h"
#include "emu/os/shared_objects.h"
#include "emu/os/sync_objects.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"
#include "tests/module/module_fixture.h"

namespace {

using test::SettingsBlock;
using test::SettingsClears;

using test::Bytes;

constexpr std::size_t kChangeSize = 153;

Bytes Change(u8 subcommand) {
  Bytes m = test::Message(1, 1, Bytes(kChangeSize - 10, 0));
  m[10] = subcommand;
  return m;
}

// A 64-byte path field: the text, its zero, and non-zero bytes behind it so a store of the
// whole field can be told from a store of the text.
std::string Field(const std::string& text) {
  std::string f = text;
  if (f.size() < 64) f.push_back(0);
  while (f.size() < 64) f.push_back('#');
  return f;
}

Bytes AuditPath(const std::string& path, u32 value = 0x11223344, u8 option = 9) {
  Bytes m = Change(2);
  test::PutText(m, 25, Field(path));
  test::Put32(m, 17, value);
  m[13] = option;
  return m;
}

Bytes Program(const std::string& name, u8 flag, u16 bits, u8 option = 3) {
  Bytes m = Change(3);
  test::PutText(m, 89, Field(name));
  m[14] = flag;
  test::Put16(m, 15, bits);
  m[12] = option;
  test::Put32(m, 21, 0xDEADBEEF);  // programValue's place: never read
  return m;
}

u16 Status(const test::Reply& r) { return test::Get16(r.bytes, 4); }

class SettingsTest : public test::ModuleTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(emu::SharedAccessCount(SettingsBlock()), 0U) << "the block's access was not freed";
  }
};

TEST_F(SettingsTest, QueryReturnsTheRecordAndNothingElse) {
  u8* b = SettingsBlock();
  for (u32 i = 0; i < 158; ++i) b[i] = static_cast<u8>(i * 7 + 1);
  const test::Reply r = test::Direct(test::Message(5, 1, {}, 0x5A17));
  ASSERT_TRUE(r.answered);
  ASSERT_EQ(r.bytes.size(), 154U);
  EXPECT_TRUE(r.beyond_untouched);
  EXPECT_EQ(r.bytes[0], 5);
  EXPECT_EQ(r.bytes[1], 2);
  EXPECT_EQ(test::Get16(r.bytes, 2), 0x5A17) << "the request's correlation word";
  EXPECT_EQ(Status(r), 0);
  EXPECT_EQ(test::Get16(r.bytes, 6), 1);
  EXPECT_EQ(test::Get16(r.bytes, 8), 154);
  EXPECT_EQ(r.bytes[10], 0);
  EXPECT_EQ(r.bytes[153], 0);
  EXPECT_TRUE(std::equal(r.bytes.begin() + 11, r.bytes.begin() + 153, b + 8));
  EXPECT_TRUE(doubles::Log().empty());
}

TEST_F(SettingsTest, OtherTypesGetNoResponse) {
  for (u8 type : {u8{0}, u8{2}, u8{3}, u8{4}, u8{6}, u8{7}, u8{255}}) {
    if (type == 3) continue;  // every type 3 is a chunk request
    EXPECT_FALSE(test::Direct(test::Message(type, 1)).answered) << int(type);
  }
  EXPECT_FALSE(test::Direct({5, 2, 0, 0, 0, 0, 1, 0, 10, 0}).answered) << "class 2";
}

struct AuditCase {
  const char* what;
  std::string path;
  u16 status;
};

TEST_F(SettingsTest, AuditPathsAreTestedAgainstTheirFolders) {
  std::filesystem::create_directories(station().Host("NIR\\LOGS"));
  const std::vector<AuditCase> cases = {
      {"folder C:\\RAS exists", "C:\\RAS\\AUDIT", 0},
      {"folder C:\\NORAS does not", "C:\\NORAS\\AUDIT", 12},
      {"a case-insensitive match of the folder", "c:\\ras\\AUDIT", 0},
      {"the root C:\\", "C:\\AUDIT", 0},
      {"C: and a name: the root", "C:AUDIT", 0},
      {"rooted on the current drive", "\\AUDIT", 0},
      {"relative to the home directory, folder present", "LOGS\\AUDIT", 0},
      {"relative, folder missing", "NOLOGS\\AUDIT", 12},
      {"a bare name is stored untested", "AUDIT", 0},
      {"the empty path is stored untested", "", 0},
      {"a colon at position 2 is refused untested", "AB:AUDIT", 12},
      {"a second colon is refused untested", "C:\\A:B", 12},
      {"an undefined drive", "Q:\\AUDIT", 12},
  };
  for (const AuditCase& c : cases) {
    u8* b = SettingsBlock();
    std::memset(b + 8 + 14, 'x', 64);
    b[8 + 2] = 0;
    const Bytes m = AuditPath(c.path);
    const test::Reply r = test::Direct(m);
    ASSERT_TRUE(r.answered) << c.what;
    EXPECT_EQ(r.bytes.size(), 10U) << c.what;
    EXPECT_EQ(Status(r), c.status) << c.what;
    if (c.status == 0) {
      EXPECT_TRUE(std::equal(m.begin() + 25, m.begin() + 89, b + 22))
          << c.what << ": the field as received";
      EXPECT_EQ(test::Get32(Bytes(b + 14, b + 18), 0), 0x11223344U) << c.what;
      EXPECT_EQ(b[10], 9) << c.what;
    } else {
      EXPECT_EQ(b[22], 'x') << c.what << ": nothing stored";
      EXPECT_EQ(b[10], 0) << c.what;
    }
  }
  EXPECT_TRUE(doubles::Log().empty()) << "refusals write no log entry";
}

TEST_F(SettingsTest, AcceptedChangesAreAnnouncedAndRefusedOnesAreNot) {
  const u32 before = SettingsClears();
  EXPECT_EQ(Status(test::Direct(AuditPath("C:\\RAS\\AUDIT"))), 0);
  EXPECT_EQ(SettingsClears(), before + 1);
  EXPECT_EQ(Status(test::Direct(AuditPath("AB:X"))), 12);
  EXPECT_EQ(SettingsClears(), before + 1);
  EXPECT_EQ(Status(test::Direct(Program("NOSUCH.EXE", 1, 0))), 15);
  EXPECT_EQ(SettingsClears(), before + 1) << "status 15 is not announced";
  for (u8 sub : {u8{0}, u8{4}, u8{200}}) {
    u8* b = SettingsBlock();
    const Bytes record(b + 8, b + 150);
    EXPECT_EQ(Status(test::Direct(Change(sub))), 0) << int(sub);
    EXPECT_EQ(Bytes(b + 8, b + 150), record) << int(sub) << " changes nothing";
  }
  EXPECT_EQ(SettingsClears(), before + 4) << "and is announced all the same";
}

TEST_F(SettingsTest, ProgramsAreSearchedAlongPathOrQueriedDirectly) {
  std::filesystem::create_directories(station().Host("TOOLS"));
  std::ofstream(station().Host("NIR\\BIN\\RUN.EXE")) << "x";
  std::ofstream(station().Host("TOOLS\\TOOL.EXE")) << "x";
  struct Case {
    const char* what;
    std::string name;
    u8 flag;
    u16 bits;
    u16 status;
  } cases[] = {
      {"a bare name found along PATH", "RUN.EXE", 1, 0, 0},
      {"a bare name PATH does not have", "TOOL.EXE", 1, 0, 15},
      {"a full path queried directly", "C:\\TOOLS\\TOOL.EXE", 1, 0, 0},
      {"a relative path with a folder", "TOOLS\\RUN.EXE", 1, 0, 15},
      {"bit 8 of programBits demands it too", "MISSING.EXE", 0, 0x0100, 15},
      {"bit 14 too", "MISSING.EXE", 0, 0x4000, 15},
      {"bit 15 and bits 0-7 demand nothing", "MISSING.EXE", 0, 0x80FF, 0},
  };
  for (const Case& c : cases) {
    u8* b = SettingsBlock();
    std::memset(b + 8 + 10, 0x55, 4);
    const Bytes m = Program(c.name, c.flag, c.bits);
    EXPECT_EQ(Status(test::Direct(m)), c.status) << c.what;
    EXPECT_TRUE(std::equal(m.begin() + 89, m.begin() + 153, b + 86))
        << c.what << ": stored whatever the test gave";
    EXPECT_EQ(b[8 + 3], c.flag) << c.what;
    EXPECT_EQ(b[8 + 1], 3) << c.what;
    EXPECT_EQ(b[8 + 4] | (b[8 + 5] << 8), c.bits) << c.what;
    EXPECT_EQ(test::Get32(Bytes(b + 18, b + 22), 0), 0U) << c.what << ": programValue is 0";
  }
  const test::Reply q = test::Direct(test::Message(5, 1));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&q.bytes[11 + 78])), "MISSING.EXE");
  EXPECT_TRUE(doubles::Log().empty());
}

TEST_F(SettingsTest, AMissingSemaphoreIsLoggedAndTheChangeStands) {
  ASSERT_EQ(emu::SharedRemove(kSettingsSemName), kNoError);
  EXPECT_EQ(Status(test::Direct(AuditPath("C:\\RAS\\GONE"))), 0);
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].kind, 1U);
  EXPECT_EQ(log[0].reason, 0x1019U);
  EXPECT_EQ(log[0].code, kErrorSemNotFound);
  EXPECT_EQ(log[0].data, "\\SEM\\PUXRAS.SEM");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(SettingsBlock() + 22)), "C:\\RAS\\GONE");
}

TEST_F(SettingsTest, AFailingClearIsLoggedAfterTheClose) {
  FaultArm(FaultOp::SemClear, 1, kErrorInvalidHandle);
  EXPECT_EQ(Status(test::Direct(AuditPath("AUDIT"))), 0);
  FaultClearAll();
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].reason, 0x9005U);
  EXPECT_EQ(log[0].code, kErrorInvalidHandle);
  EXPECT_EQ(log[0].data, "\\SEM\\PUXRAS.SEM");
}

TEST_F(SettingsTest, NoBlockMeansNoResponseAndOneEntry) {
  ASSERT_EQ(emu::SharedRemove(kSettingsBlockName), kNoError);
  EXPECT_FALSE(test::Direct(test::Message(5, 1)).answered);
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].reason, 0x1024U);
  EXPECT_EQ(log[0].code, kErrorFileNotFound);
  EXPECT_TRUE(log[0].data.empty());
  std::string err;
  ASSERT_TRUE(emu::StationResetShared(&err)) << err;
}

TEST_F(SettingsTest, AFailedAllocationGivesNoResponseAndOneEntry) {
  for (const Bytes& m : {test::Message(5, 1), AuditPath("C:\\RAS\\A")}) {
    doubles::Reset();
    doubles::S().alloc_fail_at = 1;
    const u8 before = SettingsBlock()[22];
    EXPECT_FALSE(test::Direct(m).answered);
    const auto log = doubles::Log();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].kind, 2U);
    EXPECT_EQ(log[0].reason, 2U);
    EXPECT_EQ(log[0].code, 0U);
    EXPECT_EQ(SettingsBlock()[22], before) << "nothing changes";
  }
}

TEST_F(SettingsTest, ShortRequestsReadAsZerosPastTheirEnd) {
  const Bytes full = AuditPath("C:\\RAS\\AUDIT");
  for (std::size_t n = 0; n <= full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
    const test::Reply r = test::Direct(cut);
    EXPECT_EQ(r.answered, n >= 7) << n << ": class and function must have arrived";
    if (!r.answered) continue;
    EXPECT_TRUE(r.beyond_untouched) << n;
    if (n <= 10) continue;  // no subcommand byte: nothing to change
    const std::string stored(reinterpret_cast<const char*>(SettingsBlock() + 22));
    if (n >= 25 + 13) {
      EXPECT_EQ(stored, "C:\\RAS\\AUDIT") << n;
    }
  }
  Bytes no_zero = AuditPath("");
  test::PutText(no_zero, 25, std::string(64, 'A'));
  EXPECT_EQ(Status(test::Direct(no_zero)), 0) << "64 characters and no zero: a bare name";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(SettingsBlock() + 22), 64),
            std::string(64, 'A'));
  Bytes cut_name = Program("C:\\TOOLS\\X", 1, 0);
  cut_name.resize(89 + 5);
  EXPECT_EQ(Status(test::Direct(cut_name)), 15) << "the name ends with the message";
}

TEST_F(SettingsTest, ADoubleByteTrailIsNoBackslash) {
  // 0x95 0x5C is one Shift-JIS character whose second byte is a backslash in ASCII.
  const std::string path = std::string("C:") + "\x95\x5C" + "AUDIT";
  emu::CountryConfigure(932);
  EXPECT_EQ(Status(test::Direct(AuditPath(path))), 0) << "C:<char>AUDIT: the root C:\\ exists";
  emu::CountryConfigure(437);
  EXPECT_EQ(Status(test::Direct(AuditPath(path))), 12) << "single-byte: folder C:\\x95 is missing";
}

TEST_F(SettingsTest, SettingsSurviveARestartOfTheStation) {
  ASSERT_EQ(Status(test::Direct(AuditPath("C:\\RAS\\KEPT"))), 0);
  emu::StationClose();
  std::string err;
  ASSERT_TRUE(emu::StationOpen(station().dir(), &err)) << err;
  const test::Reply r = test::Direct(test::Message(5, 1));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.bytes[11 + 14])), "C:\\RAS\\KEPT");
}

}  // namespace
