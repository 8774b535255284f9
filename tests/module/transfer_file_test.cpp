#include <gtest/gtest.h>

#include <filesystem>

#include "rassrd/core/saved_paths.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/module/transfer_expect.h"

namespace {

using test::ReadHost;
using test::WithoutTimestamp;
using test::WriteHost;

std::string SavedTransferPath() {
  char path[kSavedPathSize];
  return SavedPathGet(SavedPath::Transfer, path) ? path : "(none)";
}

class TransferFileTest : public test::TransferTest {
 protected:
  std::vector<doubles::Workstation> Active() {
    std::vector<doubles::Workstation> out;
    for (const auto& w : doubles::StationState().workstations) {
      if (w.active) out.push_back(w);
    }
    return out;
  }
  std::string Expected(unsigned cxd_count = 4) {
    return test::ExpectedFile(Active(), doubles::SrdState().unit_ids, SectionsNow(), cxd_count);
  }
};

TEST_F(TransferFileTest, ACompleteBuildHoldsHeaderRecordsAndEverySectionInOrder) {
  const std::string expected = Expected();
  ASSERT_EQ(Build("C:\\XFER.DAT"), 0);
  const std::string file = ReadHost(HostOf("C:\\XFER.DAT"));
  EXPECT_EQ(WithoutTimestamp(file), expected);
  EXPECT_TRUE(doubles::Log().empty());
  EXPECT_EQ(SavedTransferPath(), "C:\\XFER.DAT");
  EXPECT_FALSE(std::filesystem::exists(HostOf("C:\\NIR\\PUXCDFXG.DAT")))
      << "the work file is deleted";
  EXPECT_EQ(ReadHost(HostOf("C:\\NIR\\PPAT.DAT")), "PPAT DATA\r\n") << "the data files stay";
  EXPECT_EQ(ReadHost(HostOf("C:\\NIR\\OBRIN.DAT")), "OBRIN DATA\r\n");
  const std::vector<std::pair<u16, std::string>> classes = {
      {0x0008, "CONFIG.SYS"},   {0x0004, "PROTOCOL.INI"}, {0x0040, "NETWORK.INI"},
      {0x0002, "PUXLOCAL.INI"}, {0x0200, "PUXNET.INI"},   {0x0800, "LANTRAN.LOG"},
      {0x0001, "DISPLAY.CXD"},  {0x0001, "NETWORK.CXD"},  {0x0001, "PRINTERS.CXD"},
      {0x0001, "STATION.CXD"}};
  EXPECT_EQ(doubles::SrdState().fullpath_calls, classes)
      << "PPAT.DAT and OBRIN.DAT are opened by name";
  EXPECT_EQ(doubles::StationOrder(),
            (std::vector<std::string>{"get_nir_version", "WS_List_Man_Read", "write_PPAT",
                                      "write_obrin"}));
}

TEST_F(TransferFileTest, AnExistingTargetIsReplacedOnlyWhenAsked) {
  struct Case {
    u8 overwrite;
    int status;
  } cases[] = {{0, 6}, {1, 0}, {0xFF, 0}};
  for (const Case& c : cases) {
    WriteHost(HostOf("C:\\OLD.DAT"), "old contents");
    doubles::Reset();
    EXPECT_EQ(Build("C:\\OLD.DAT", c.overwrite), c.status) << int(c.overwrite);
    const std::string file = ReadHost(HostOf("C:\\OLD.DAT"));
    if (c.status == 6) {
      EXPECT_EQ(file, "old contents") << "untouched";
    } else {
      EXPECT_EQ(WithoutTimestamp(file), Expected()) << int(c.overwrite);
    }
    EXPECT_TRUE(doubles::Log().empty()) << int(c.overwrite);
  }
}

TEST_F(TransferFileTest, PathsThatCannotBeUsedGiveStatus9) {
  struct Case {
    const char* what;
    std::string path;
    u8 overwrite;
    bool logged;
  };
  const std::string long_path = "C:\\" + std::string(300, 'L');
  const Case cases[] = {
      {"a missing folder, checked first", "C:\\NOFOLDER\\X.DAT", 0, false},
      {"a missing folder, created at once", "C:\\NOFOLDER\\X.DAT", 1, true},
      {"an undefined drive", "Q:\\X.DAT", 0, false},
      {"a path longer than any the file system takes", long_path, 1, false},
      {"a name OS/2 refuses", "C:\\A|B.DAT", 1, true},
  };
  for (const Case& c : cases) {
    doubles::Reset();
    EXPECT_EQ(Build(c.path, c.overwrite), 9) << c.what;
    const auto log = doubles::Log();
    ASSERT_EQ(log.size(), c.logged ? 1U : 0U) << c.what;
    if (c.logged) {
      EXPECT_EQ(log[0].kind, 1U) << c.what;
      EXPECT_EQ(log[0].reason, 0x1047U) << c.what;
      EXPECT_EQ(log[0].data, c.path) << c.what;
    }
    EXPECT_TRUE(doubles::StationOrder().empty()) << c.what << ": nothing was gathered";
  }
  EXPECT_EQ(SavedTransferPath(), "(none)");
}

TEST_F(TransferFileTest, APathRunningToTheEndOfTheMessageEndsThere) {
  test::Bytes m = test::Message(6, 2, {1});
  test::PutText(m, 11, "C:\\END.DAT");
  test::Put16(m, 8, static_cast<u16>(m.size()));
  const test::Reply r = test::Direct(m);
  ASSERT_TRUE(r.answered);
  EXPECT_EQ(test::Get16(r.bytes, 4), 0);
  EXPECT_TRUE(std::filesystem::exists(HostOf("C:\\END.DAT")));
}

TEST_F(TransferFileTest, AMissingFixedFileLeavesItsBannerAloneAndOneEntry) {
  std::filesystem::remove(HostOf("C:\\IBMLAN\\NETWORK.INI"));
  const std::string expected = Expected();
  ASSERT_EQ(Build("C:\\XFER.DAT"), 0);
  EXPECT_EQ(WithoutTimestamp(ReadHost(HostOf("C:\\XFER.DAT"))), expected);
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].kind, 1U);
  EXPECT_EQ(log[0].reason, 0x1047U);
  EXPECT_EQ(log[0].code, kErrorOpenFailed) << "an open that may not create the file";
  EXPECT_EQ(log[0].extra, 0U);
  EXPECT_EQ(log[0].data, "C:\\IBMLAN\\NETWORK.INI");
}

TEST_F(TransferFileTest, OnlyTheLastByteOfABlockReadLosesItsEndOfTextMark) {
  std::string bytes(2048, 'x');
  for (std::size_t at : {500U, 1023U, 1024U, 2047U}) bytes[at] = '\x1A';
  WriteHost(HostOf("C:\\NIR\\AAEOT.CXD"), bytes);
  WriteHost(HostOf("C:\\NIR\\ABSHORT.CXD"), std::string(1499, 'y') + '\x1A');
  const std::string expected = Expected(6);
  ASSERT_EQ(Build("C:\\XFER.DAT"), 0);
  const std::string file = ReadHost(HostOf("C:\\XFER.DAT"));
  EXPECT_EQ(WithoutTimestamp(file), expected);
  const std::size_t at = file.find(test::Banner("AAEOT.CXD")) + 100;
  ASSERT_NE(at, std::string::npos + 100);
  EXPECT_EQ(file[at + 500], '\x1A');
  EXPECT_EQ(file[at + 1023], '\0');
  EXPECT_EQ(file[at + 1024], '\x1A');
  EXPECT_EQ(file[at + 2047], '\0');
  EXPECT_EQ(file[at + 2048 + 100 + 1499], '\0') << "a short last block too";
}

TEST_F(TransferFileTest, AtMostTenCxdFilesAreCollected) {
  struct Case {
    unsigned present;
    unsigned counted;
  } cases[] = {{0, 0}, {4, 4}, {12, 10}};
  std::filesystem::create_directories(HostOf("C:\\NIR\\AFOLDER.CXD"));
  for (const Case& c : cases) {
    for (const char* n : {"DISPLAY", "NETWORK", "PRINTERS", "STATION"})
      std::filesystem::remove(HostOf(std::string("C:\\NIR\\") + n + ".CXD"));
    for (unsigned i = 0; i < 12; ++i) {
      const std::string host = HostOf("C:\\NIR\\C" + std::to_string(10 + i) + ".CXD");
      if (i < c.present) {
        WriteHost(host, "contents of file " + std::to_string(i));
      } else {
        std::filesystem::remove(host);
      }
    }
    doubles::Reset();
    const std::string expected = Expected(c.counted);
    ASSERT_EQ(Build("C:\\XFER.DAT", 1), 0) << c.present;
    const std::string file = ReadHost(HostOf("C:\\XFER.DAT"));
    EXPECT_EQ(WithoutTimestamp(file), expected) << c.present;
    EXPECT_EQ(static_cast<u8>(file[50]), 6 + c.counted) << c.present;
  }
}

TEST_F(TransferFileTest, ALongCxdNameIsCutTo13CharactersInItsBanner) {
  const std::string name = "LONGNAMEDFILE-0001.CXD";
  WriteHost(HostOf("C:\\NIR\\" + name), "long-named contents");
  const std::string expected = Expected(5);
  ASSERT_EQ(Build("C:\\XFER.DAT"), 0);
  const std::string file = ReadHost(HostOf("C:\\XFER.DAT"));
  EXPECT_EQ(WithoutTimestamp(file), expected);
  EXPECT_NE(file.find(test::Banner("LONGNAMEDFILE") + "long-named contents"), std::string::npos);
}

TEST_F(TransferFileTest, DataFileServicesThatFailLeaveTheirSectionOut) {
  struct Case {
    u16 ppat_rc, obrin_rc;
  } cases[] = {{1, 0}, {0, 9}, {3, 3}};
  for (const Case& c : cases) {
    WriteHost(HostOf("C:\\NIR\\PPAT.DAT"), "stale ppat");
    WriteHost(HostOf("C:\\NIR\\PUXCDFXG.DAT"), "stale work file");
    doubles::Reset();
    doubles::StationState().ppat_rc = c.ppat_rc;
    doubles::StationState().obrin_rc = c.obrin_rc;
    const std::string expected = Expected();
    ASSERT_EQ(Build("C:\\XFER.DAT", 1), 0);
    EXPECT_EQ(WithoutTimestamp(ReadHost(HostOf("C:\\XFER.DAT"))), expected)
        << c.ppat_rc << " " << c.obrin_rc;
    EXPECT_FALSE(std::filesystem::exists(HostOf("C:\\NIR\\PUXCDFXG.DAT")))
        << "deleted all the same";
    if (c.ppat_rc != 0) {
      EXPECT_EQ(ReadHost(HostOf("C:\\NIR\\PPAT.DAT")), "stale ppat") << "nothing copied";
    }
    EXPECT_TRUE(doubles::Log().empty());
  }
}

TEST_F(TransferFileTest, MoreThan64ActiveWorkstationsGiveTheFirst64) {
  doubles::StationState().workstations = test::Stations(70);
  const auto all = test::Stations(70);
  const std::vector<doubles::Workstation> first(all.begin(), all.begin() + 64);
  const std::string expected = test::ExpectedFile(first, test::Units(2), SectionsNow(), 4);
  ASSERT_EQ(Build("C:\\XFER.DAT"), 0);
  const std::string file = ReadHost(HostOf("C:\\XFER.DAT"));
  EXPECT_EQ(WithoutTimestamp(file), expected);
  EXPECT_EQ(test::Get32(test::Bytes(file.begin(), file.begin() + 56), 46), 56U + 17 * 64);
}

TEST_F(TransferFileTest, TheLastCompleteBuildsPathIsKept) {
  ASSERT_EQ(Build("C:\\FIRST.DAT"), 0);
  EXPECT_EQ(SavedTransferPath(), "C:\\FIRST.DAT");
  ASSERT_EQ(Build("SECOND.DAT"), 0);
  EXPECT_EQ(SavedTransferPath(), "SECOND.DAT") << "as the request gave it";
  EXPECT_EQ(Build("C:\\FIRST.DAT"), 6);
  EXPECT_EQ(Build("C:\\NOFOLDER\\X.DAT", 1), 9);
  EXPECT_EQ(SavedTransferPath(), "SECOND.DAT") << "failed builds keep it";
}

TEST_F(TransferFileTest, TheFileIsSharedWithNoOtherOpenWhileItIsBuilt) {
  ApiRet during = kNoError;
  doubles::StationState().on_write_ppat = [&during] {
    HFile h = 0;
    u32 action = 0;
    during = OsOpen("C:\\XFER.DAT", &h, &action, 0, 0, kOpenExistingOpen,
                    kAccessReadOnly | kShareDenyNone);
    if (during == kNoError) OsClose(h);
  };
  ASSERT_EQ(Build("C:\\XFER.DAT"), 0);
  EXPECT_EQ(during, kErrorSharingViolation);
}

TEST_F(TransferFileTest, TheListIsReadOnlyWhileTheMutexIsOwned) {
  doubles::StationState().check_mutex_owned = true;
  ASSERT_EQ(Build("C:\\XFER.DAT"), 0);
  EXPECT_EQ(doubles::StationState().list_reads, 1U);
  EXPECT_EQ(doubles::StationState().reads_without_mutex, 0U);
  EXPECT_TRUE(test::WorkstationMutexFree());
}

TEST_F(TransferFileTest, OtherTypesOfFunction2AreNotBuilds) {
  EXPECT_FALSE(test::Direct(test::Message(1, 2, {1, 'C', ':', '\\', 'X', 0})).answered);
  EXPECT_FALSE(std::filesystem::exists(HostOf("C:\\X")));
}

}  // namespace
