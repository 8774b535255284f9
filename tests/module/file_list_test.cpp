/*
 * Requests the file list with function 7 and checks which names come back, under which tags, in
 * what order and with what length. The fixture writes the audit path into the shared settings
 * block, puts files on the station's drives and parses the reply into a Listing. The cases also
 * vary the saved paths, the current directory, the code page and injected failures. All of this
 * has to be in place before the request is sent, because the list reflects the state at that
 * moment.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "emu/os/country.h"
#include "emu/os/shared_objects.h"
#include "rassrd/core/saved_paths.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/station_objects.h"
#include "rassrd/settings/dbcs_kit.h"
#include "tests/module/retrieval_fixture.h"

namespace {

namespace fs = std::filesystem;

using Entry = std::pair<u16, std::string>;
using Entries = std::vector<Entry>;

// Each entry is a two-byte tag, the name and its zero, so these take 2 + 9 + 1 = 12 and 2 + 11 + 1
// = 14 bytes. They come first in every successful list, and expected lists are built by appending
// to them.
const Entries kLogs = {{3, "Error Log"}, {4, "Message Log"}};

// Without an answer the fields keep their defaults. With a status other than 0 the entries stay
// empty, because List returns before it parses them.
struct Listing {
  bool answered = false;
  u16 status = 0;
  u16 length = 0;
  Entries entries;
};

class FileListTest : public test::RetrievalTest {
 protected:
  // Writes straight into the 64-byte path field at offset 22 of the settings block. The field is
  // cleared first so that a shorter path leaves no tail of an earlier one behind. A path of 64
  // bytes or more is cut to fill the field and then has no terminating zero.
  void SetAuditPath(const std::string& path) {
    void* p = nullptr;
    ASSERT_EQ(OsGetNamedSharedMem(&p, kSettingsBlockName, kPagRead | kPagWrite), kNoError);
    std::memset(static_cast<u8*>(p) + 8 + 14, 0, 64);
    std::memcpy(static_cast<u8*>(p) + 8 + 14, path.data(), std::min<std::size_t>(path.size(), 64));
    OsFreeMem(p);
  }

  // The list, checked for its frame: the entries fill the length but for the zero tag and
  // the two bytes behind it.
  Listing List() {
    const test::Reply r = test::Direct(test::Message(5, 7, {}, 0x7777));
    Listing l;
    l.answered = r.answered;
    if (!r.answered) return l;
    EXPECT_EQ(r.bytes[0], 5);
    EXPECT_EQ(r.bytes[1], 2);
    EXPECT_EQ(test::Get16(r.bytes, 2), 0x7777);
    EXPECT_EQ(test::Get16(r.bytes, 6), 7);
    l.status = test::Get16(r.bytes, 4);
    l.length = test::Get16(r.bytes, 8);
    EXPECT_LE(l.length, 31232);
    if (l.status != 0) return l;
    std::size_t at = 10;
    // The closing zero tag must start 4 bytes before the end, and the walk stops there. With only
    // the two logs the length is 40, so the position goes 10, 22, 36 and the loop ends, since 36 +
    // 2 is more than 36.
    while (at + 2 <= l.length - 4U) {
      const u16 tag = test::Get16(r.bytes, at);
      const char* name = reinterpret_cast<const char*>(r.bytes.data() + at + 2);
      l.entries.emplace_back(tag, name);
      at += 3 + std::strlen(name);
    }
    EXPECT_EQ(at, l.length - 4U) << "the entries end where the length says";
    EXPECT_EQ(test::Get16(r.bytes, at), 0) << "the terminating tag";
    return l;
  }

  // The tag-1 names of the list.
  std::vector<std::string> AuditNames() {
    std::vector<std::string> names;
    // Binding the loop directly to a member of the returned temporary keeps the whole Listing
    // alive until the loop ends.
    for (const Entry& e : List().entries) {
      if (e.first == 1) names.push_back(e.second);
    }
    return names;
  }

  // The content matters as well: the case that fetches listed names compares what it gets with
  // this word.
  void Touch(const std::string& host) { test::WriteHost(host, "audit"); }

  void AddDriveD() {
    station().Reconfigure([](std::string text) {
      // The 14 characters replaced are the whole drive C setting, which is put back with a line
      // for drive D behind it.
      return text.replace(text.find("C = \"drives/C\""), 14, "C = \"drives/C\"\nD = \"drives/D\"");
    });
    fs::create_directories(station().dir() + "/drives/D");
    emu::StationEnterHome();
  }
};

TEST_F(FileListTest, WithNothingSavedAndNoAuditPathOnlyTheTwoLogsAreListed) {
  const Listing l = List();
  ASSERT_TRUE(l.answered);
  EXPECT_EQ(l.status, 0);
  EXPECT_EQ(l.length, 40) << "header 10, entries 12 and 14, tag 2 and two more";
  EXPECT_EQ(l.entries, kLogs);
  EXPECT_TRUE(doubles::Log().empty());
}

// The order is fixed by tag, not by the order of saving: the first case records the item list
// first, yet it is expected last.
TEST_F(FileListTest, SavedPathsFollowTheLogsInTheirOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<SavedPath, std::string>> saved;
    Entries expected;
  } cases[] = {
      {"all three",
       {{SavedPath::ItemList, "C:\\L\\ITEMS.DAT"},
        {SavedPath::Transfer, "C:\\XFER.DAT"},
        {SavedPath::StateList, "STATES.DAT"}},
       {{2, "C:\\XFER.DAT"}, {5, "STATES.DAT"}, {6, "C:\\L\\ITEMS.DAT"}}},
      {"only the state list", {{SavedPath::StateList, "S.DAT"}}, {{5, "S.DAT"}}},
      {"an empty saved path is a 3-byte entry", {{SavedPath::Transfer, ""}}, {{2, ""}}},
  };
  for (const Case& c : cases) {
    // A path too long for its slot leaves the slot empty.
    for (SavedPath p : {SavedPath::Transfer, SavedPath::StateList, SavedPath::ItemList}) {
      // Emptying all three slots keeps one case's paths out of the next. An empty slot gives no
      // entry at all, unlike a saved empty string, which still gives a tag and a zero.
      SavedPathRecord(p, std::string(kSavedPathSize, 'x').c_str());
    }
    for (const auto& [slot, path] : c.saved) SavedPathRecord(slot, path.c_str());
    Entries expected = kLogs;
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    const Listing l = List();
    EXPECT_EQ(l.entries, expected) << c.what;
    std::size_t length = 40;
    // For the state list alone, S.DAT adds 5 + 3 = 8 bytes, which makes 48.
    for (const Entry& e : c.expected) length += e.second.size() + 3;
    EXPECT_EQ(l.length, length) << c.what;
  }
}

// AUDIT.07 has only two digits and LOG is no number. AUDIT.0123 passes because only the first
// three bytes behind the dot are tested, and it is listed with its full suffix.
TEST_F(FileListTest, TheWorkedExampleListsOnlyNamesWithThreeDigitsBehindTheLastDot) {
  AddDriveD();
  for (const char* name : {"AUDIT.LOG", "AUDIT.001", "AUDIT.07", "AUDIT.0123"}) {
    Touch(station().dir() + "/drives/D/LOGS/" + name);
  }
  SetAuditPath("D:\\LOGS\\AUDIT.LOG");
  EXPECT_EQ(AuditNames(),
            (std::vector<std::string>{"D:\\LOGS\\AUDIT.001", "D:\\LOGS\\AUDIT.0123"}));
}

// A listed name is the base of the audit path followed by the found name from its last dot on.
// That is why audit.005 comes back in upper case and AUDIT.X.001 comes back without its X.
TEST_F(FileListTest, AFoundNameQualifiesByItsLastDotAndTheThreeBytesBehindIt) {
  struct Case {
    const char* found;
    const char* listed;  // "" when it is not listed
  } cases[] = {
      {"AUDIT.001", "C:\\RAS\\AUDIT.001"},
      {"AUDIT.1234", "C:\\RAS\\AUDIT.1234"},
      {"AUDIT.01", ""},
      {"AUDIT.1A2", ""},
      {"AUDIT.LOG", ""},
      {"AUDIT", ""},
      {"audit.005", "C:\\RAS\\AUDIT.005"},
      {"AUDIT.X.001", "C:\\RAS\\AUDIT.001"},
      {"AUDIT.00 1", ""},
  };
  SetAuditPath("C:\\RAS\\AUDIT.LOG");
  for (const Case& c : cases) {
    // Leaves a single candidate in the folder, so the result belongs to this case alone.
    fs::remove_all(station().Host("RAS"));
    Touch(station().Host(std::string("RAS\\") + c.found));
    const std::vector<std::string> expected =
        c.listed[0] == 0 ? std::vector<std::string>{} : std::vector<std::string>{c.listed};
    EXPECT_EQ(AuditNames(), expected) << c.found;
  }
  fs::remove_all(station().Host("RAS"));
  Touch(station().Host("RAS\\.001"));
  SetAuditPath("C:\\RAS\\.LOG");
  EXPECT_TRUE(AuditNames().empty()) << "a found name whose only dot is its first byte";
}

TEST_F(FileListTest, FoldersAreNotListedButReadOnlyFilesAre) {
  // Both names have three digits behind the dot, so only the attributes can tell them apart.
  fs::create_directories(station().Host("RAS\\AUDIT.003"));
  Touch(station().Host("RAS\\AUDIT.004"));
  fs::permissions(station().Host("RAS\\AUDIT.004"), fs::perms::owner_read);
  SetAuditPath("C:\\RAS\\AUDIT.LOG");
  EXPECT_EQ(AuditNames(), std::vector<std::string>{"C:\\RAS\\AUDIT.004"});
}

// In the second case the only dot is in the folder name. The base is therefore C:\R, and the
// search finds R.003 in the root instead of the file inside R.X.
TEST_F(FileListTest, TheBaseEndsAtTheLastDotOfTheWholePath) {
  Touch(station().Host("RAS\\AUDIT.001"));
  Touch(station().Host("R.X\\AUDIT.002"));
  Touch(station().Host("R.003"));
  struct Case {
    const char* path;
    std::vector<std::string> listed;
  } cases[] = {
      {"C:\\RAS\\AUDIT", {"C:\\RAS\\AUDIT.001"}},
      {"C:\\R.X\\AUDIT", {"C:\\R.003"}},
  };
  for (const Case& c : cases) {
    SetAuditPath(c.path);
    EXPECT_EQ(AuditNames(), c.listed) << c.path;
  }
}

TEST_F(FileListTest, PathsWithoutADriveGetOneSoEveryListedNameCanBeFetched) {
  // Every folder holds a different number, so the listed name shows which folder was searched.
  Touch(station().Host("NIR\\AUDIT.001"));
  Touch(station().Host("NIR\\LOGS\\AUDIT.002"));
  Touch(station().Host("AUDIT.003"));
  Touch(station().Host("LOGS\\AUDIT.004"));
  Touch(station().Host("SERVER\\SHARE\\AUDIT.005"));
  struct Case {
    const char* what;
    const char* path;
    const char* current_dir;
    const char* listed;
  } cases[] = {
      {"relative: the current drive and directory", "AUDIT.LOG", "C:\\NIR", "C:\\NIR\\AUDIT.001"},
      {"relative with a folder", "LOGS\\AUDIT.LOG", "C:\\NIR", "C:\\NIR\\LOGS\\AUDIT.002"},
      {"relative at the root: the drive alone", "AUDIT.LOG", "C:\\", "C:\\AUDIT.003"},
      {"rooted: the current drive, not its directory", "\\LOGS\\AUDIT.LOG", "C:\\NIR",
       "C:\\LOGS\\AUDIT.004"},
      {"a network path stays as it is", "\\\\SERVER\\SHARE\\AUDIT.LOG", "C:\\NIR",
       "\\\\SERVER\\SHARE\\AUDIT.005"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(OsSetCurrentDir(c.current_dir), kNoError);
    SetAuditPath(c.path);
    EXPECT_EQ(AuditNames(), std::vector<std::string>{c.listed}) << c.what;
    // The fetch runs from C:\NIR even when the list was made at the root, so the listed name has
    // to be complete in itself.
    ASSERT_EQ(OsSetCurrentDir("C:\\NIR"), kNoError);
    EXPECT_EQ(test::Ask(test::ChunkRequest(0, c.listed)).data, "audit")
        << c.what << ": fetched as listed";
  }
}

TEST_F(FileListTest, WithoutTheCurrentDirectoryTheBaseIsSearchedAsItIs) {
  Touch(station().Host("NIR\\AUDIT.001"));
  SetAuditPath("AUDIT.LOG");
  // With the first query of the current directory failing, no prefix is put before the base. The
  // relative search still finds the file in C:\NIR, but lists it without drive or folder, and
  // nothing is logged.
  FaultArm(FaultOp::CurrentDir, 1, kErrorNotEnoughMemory);
  EXPECT_EQ(AuditNames(), std::vector<std::string>{"AUDIT.001"});
  EXPECT_TRUE(doubles::Log().empty());
}

TEST_F(FileListTest, WhatDoesNotFitTheSixtyFourByteBufferIsLeftOut) {
  const std::string dir = "C:\\" + std::string(50, 'D');  // 53 bytes: the base is 59
  // The base of 59 and .001 make 63 bytes, 64 with the zero, which just fits. With .00123 the name
  // alone has 65.
  for (const char* name : {"AUDIT.001", "AUDIT.00123", "AUDIT.002"}) {
    Touch(station().Host(std::string(50, 'D') + "\\" + name));
  }
  // The current directory has 3 + 58 = 61 bytes. A backslash and AUDIT bring the base to 67, over
  // the buffer before any pattern is added.
  const std::string deep = std::string(58, 'E');
  Touch(station().Host(deep + "\\AUDIT.001"));
  struct Case {
    const char* what;
    std::string path;
    std::string current_dir;
    std::vector<std::string> listed;
  } cases[] = {
      {"names of 63 bytes fit with their zero, longer ones are left out",
       dir + "\\AUDIT.LOG",
       "C:\\NIR",
       {dir + "\\AUDIT.001", dir + "\\AUDIT.002"}},
      {"a prefix that leaves no room for the pattern: no search", "AUDIT.LOG", "C:\\" + deep, {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(OsSetCurrentDir(c.current_dir.c_str()), kNoError);
    SetAuditPath(c.path);
    const Listing l = List();
    // Leaving names out is not an error, so the status stays 0.
    EXPECT_EQ(l.status, 0) << c.what;
    std::vector<std::string> names;
    for (const Entry& e : l.entries) {
      if (e.first == 1) names.push_back(e.second);
    }
    EXPECT_EQ(names, c.listed) << c.what;
  }
}

TEST_F(FileListTest, AFullListDropsWhatDoesNotFitAndTakesAShorterNameLater) {
  // Room after the header, the two logs, a 5-byte saved path and the closing 4 bytes:
  // 31,232 - 14 - 26 - 8 = 31,184 bytes. Entries of C:\RAS\AUDIT.1nnnnnn take 23 bytes:
  // 1,355 of them leave 19, too few for another but exactly one entry of C:\RAS\AUDIT.2nn,
  // which fills the response to its last byte.
  for (int i = 0; i < 1400; ++i) Touch(station().Host("RAS\\AUDIT.1" + std::to_string(100000 + i)));
  for (int i = 0; i < 5; ++i) Touch(station().Host("RAS\\AUDIT.2" + std::to_string(10 + i)));
  SavedPathRecord(SavedPath::ItemList, "C:\\XY");
  SetAuditPath("C:\\RAS\\AUDIT.LOG");
  const Listing l = List();
  EXPECT_EQ(l.status, 0);
  EXPECT_EQ(l.length, 31232);
  std::size_t longs = 0;
  std::vector<std::string> shorts;
  for (const Entry& e : l.entries) {
    // The two kinds are told apart by length alone: 20 characters with a seven-digit suffix, 16
    // with a three-digit one.
    if (e.first == 1 && e.second.size() == 20) ++longs;
    if (e.first == 1 && e.second.size() == 16) shorts.push_back(e.second);
  }
  EXPECT_EQ(longs, 1355U);
  EXPECT_EQ(shorts, std::vector<std::string>{"C:\\RAS\\AUDIT.210"});
}

TEST_F(FileListTest, UnderADoubleByteCodePageASecondByteIsNoDot) {
  const std::string lead = "\x81";
  Touch(station().Host("RAS\\A" + lead + "..001"));
  // Under code page 437 the final dot counts, so the base stops before it and the found name adds
  // only its last dot and 001.
  SetAuditPath("C:\\RAS\\A" + lead + ".");
  EXPECT_EQ(AuditNames(), std::vector<std::string>{"C:\\RAS\\A" + lead + ".001"})
      << "code page 437";
  // Only the code page changes between the two lists; the request itself reloads the lead byte
  // table.
  emu::CountryConfigure(932);
  EXPECT_EQ(AuditNames(), std::vector<std::string>{"C:\\RAS\\A" + lead + "..001"})
      << "code page 932: the dot behind 0x81 belongs to it, so the base is the whole path";
}

TEST_F(FileListTest, OtherTypesGetNothingButReloadTheLeadByteTable) {
  emu::CountryConfigure(437);
  // Loads the table for 437 first, so that 0x81 can only become a lead byte through a reload
  // caused by the messages below.
  LoadLeadByteTable();
  emu::CountryConfigure(932);
  for (u8 type : {u8{0}, u8{1}, u8{2}, u8{4}, u8{6}, u8{255}}) {
    EXPECT_FALSE(test::Direct(test::Message(type, 7)).answered) << int(type);
  }
  EXPECT_EQ(ClassifyByteAt("\x81\x40", 0), kLeadByte) << "the table follows code page 932";
}

TEST_F(FileListTest, WithoutTheSettingsBlockOnlyTheStatusSays5) {
  ASSERT_EQ(emu::SharedRemove(kSettingsBlockName), kNoError);
  const Listing l = List();
  EXPECT_EQ(l.status, 5);
  // Even the two log entries are missing: the header takes 10 bytes and only 4 follow.
  EXPECT_EQ(l.length, 14);
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].reason, 0x1024U);
  EXPECT_EQ(log[0].code, kErrorFileNotFound);
  std::string err;
  ASSERT_TRUE(emu::StationResetShared(&err)) << err;
}

TEST_F(FileListTest, FailedSearchesEndTheAuditFilesQuietly) {
  for (const char* name : {"AUDIT.001", "AUDIT.002", "AUDIT.003"})
    Touch(station().Host(std::string("RAS\\") + name));
  SetAuditPath("C:\\RAS\\AUDIT.LOG");
  // The search itself gives AUDIT.001 and the first FindNext gives AUDIT.002. The second one fails
  // where AUDIT.003 would have come, and the names already found are kept.
  FaultArm(FaultOp::FindNext, 2, kErrorNotEnoughMemory);
  EXPECT_EQ(AuditNames(), (std::vector<std::string>{"C:\\RAS\\AUDIT.001", "C:\\RAS\\AUDIT.002"}));
  // Disarms the fault, so the second half shows only what a missing folder does.
  FaultClearAll();
  SetAuditPath("C:\\NOFOLDER\\AUDIT.LOG");
  const Listing l = List();
  EXPECT_EQ(l.status, 0);
  EXPECT_EQ(l.entries, kLogs);
  EXPECT_TRUE(doubles::Log().empty());
}

// Without memory there is not even a response with an error status, so the log entry is the only
// trace of the failure.
TEST_F(FileListTest, AFailedAllocationGivesNoResponseAndOneEntry) {
  doubles::S().alloc_fail_at = 1;
  EXPECT_FALSE(test::Direct(test::Message(5, 7)).answered);
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].kind, 2U);
  EXPECT_EQ(log[0].reason, 2U);
}

}  // namespace
