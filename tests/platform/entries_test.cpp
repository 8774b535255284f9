#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "emu/os/shared_objects.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_entries.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_modules.h"
#include "tests/support/temp_station.h"
#include "tests/support/program_run.h"

namespace {

const std::string kBin = PUX_BIN_DIR;

class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() {
    std::filesystem::create_directories(st_.Host("NIR\\DLL"));
    std::filesystem::copy_file(kBin + "/PUXTESTM.DLL", st_.Host("NIR\\DLL\\puxtestm.dll"));
    void* p = nullptr;
    emu::SharedCreate("\\SHAREMEM\\TEST.ENTRY", emu::ObjectKind::Memory, 4, &p);
    value_ = static_cast<u32*>(p);
  }
  test::TempStation st_;
  u32* value_ = nullptr;
};

TEST_F(ModuleTest, AnEntryRunsThroughItsFarAddressHereAndInAnotherProcess) {
  HModule h = 0;
  char failed[24] = "sentinel";
  ASSERT_EQ(OsLoadModule(failed, sizeof failed, "PUXTESTM", &h), kNoError);
  HModule again = 0;
  ASSERT_EQ(OsLoadModule(failed, sizeof failed, "puxtestm", &again), kNoError);
  EXPECT_EQ(again, h) << "a module is loaded once";
  FarPtr entry = 0;
  ASSERT_EQ(OsQueryProcAddr(h, 0, "TEST_ENTRY", &entry), kNoError);
  EXPECT_NE(entry, 0U);

  reinterpret_cast<void (*)(u32)>(OsEntryRoutine(entry))(77);
  EXPECT_EQ(*value_, 77U);

  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", entry);
  EXPECT_EQ(test::RunShell(kBin + "/station_peer " + st_.dir() + " call " + hex), 0);
  EXPECT_EQ(*value_, 0x1234U) << "the other process reached the same routine";
}

TEST_F(ModuleTest, MissingModulesAndEntriesGiveTheirCodes) {
  HModule h = 0;
  char failed[24] = {};
  EXPECT_EQ(OsLoadModule(failed, sizeof failed, "PUXNONE", &h), kErrorFileNotFound);
  EXPECT_STREQ(failed, "PUXNONE");
  ASSERT_EQ(OsLoadModule(failed, sizeof failed, "PUXTESTM", &h), kNoError);
  FarPtr entry = 0xABCD;
  EXPECT_EQ(OsQueryProcAddr(h, 0, "NO_SUCH_ENTRY", &entry), kErrorProcNotFound);
  EXPECT_EQ(entry, 0xABCDU);
  EXPECT_EQ(OsQueryProcAddr(999, 0, "TEST_ENTRY", &entry), kErrorInvalidHandle);
}

void LocalRoutine() {}
void OtherRoutine() {}

TEST_F(ModuleTest, EntriesMadeByAModuleResolveToTheirRoutine) {
  const FarPtr a = OsMakeEntry("PUXSELF", "ROUTINE", LocalRoutine);
  EXPECT_EQ(OsMakeEntry("PUXSELF", "ROUTINE", LocalRoutine), a) << "one slot per entry";
  EXPECT_EQ(OsEntryRoutine(a), &LocalRoutine);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(OsEntryRoutine(FlatToFar(TiledText("not an entry"))), "no entry");
}

// Each thread remembers the entries it made and resolved last: what another thread changes
// meanwhile must still count.
TEST_F(ModuleTest, AnEntryFollowsItsRoutineAsOtherThreadsChangeIt) {
  const FarPtr far = OsMakeEntry("PUXSELF", "CHANGING", LocalRoutine);
  ASSERT_EQ(OsEntryRoutine(far), &LocalRoutine);
  struct Step {
    EntryRoutine made_elsewhere;  // made by another thread
    EntryRoutine made_here;       // then made by this one, if not null
    EntryRoutine resolves_to;
  };
  const Step steps[] = {
      {OtherRoutine, nullptr, OtherRoutine},
      {OtherRoutine, LocalRoutine, LocalRoutine},
      {LocalRoutine, nullptr, LocalRoutine},
      {OtherRoutine, nullptr, OtherRoutine},
  };
  for (const Step& step : steps) {
    std::thread([&] {
      EXPECT_EQ(OsMakeEntry("PUXSELF", "CHANGING", step.made_elsewhere), far);
    }).join();
    const FarPtr here =
        step.made_here == nullptr ? far : OsMakeEntry("PUXSELF", "CHANGING", step.made_here);
    EXPECT_EQ(here, far);
    EXPECT_EQ(OsEntryRoutine(far), step.resolves_to);
  }
}

}  // namespace
