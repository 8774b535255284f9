/*
 * Covers the find calls, and emu::MatchesPattern on its own. A search starts with OsFindFirst,
 * which fills one record, goes on with OsFindNext until a code other than success, and ends with
 * OsFindClose. Its handle is either the shared system one, where a new search replaces the old, or
 * one created for that search. The count argument goes both ways, records asked for and records
 * returned, so it has to be set again after a call that may have left it at 0.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "emu/os/wildcard.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/platform/fs_fixture.h"

namespace {

constexpr u32 kUntouched = 0xABCD;
// Bits shifted up by eight in the attribute mask say what an entry must have; the unshifted ones
// only say what else may be listed. So kMustHaveReadOnly by itself finds just ro.txt.
constexpr u32 kMustHaveDirectory = kAttrDirectory << 8;
constexpr u32 kMustHaveReadOnly = kAttrReadOnly << 8;

TEST(FsWildcard, MatchesAsOs2Does) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "ANY.NAME", true},
      {"*", "", true},
      {"*.*", "PUX.DAT", true},
      {"*.*", "NODOT", true},      // "*.*" also matches a name without a dot
      {"AUDIT.*", "AUDIT", true},  // so does any pattern ending in ".*"
      {"AUDIT.*", "AUDITX", false},
      {"AUDIT.*", "audit.0123", true},  // case does not matter
      {"*.CXD", "a.cxd", true},
      {"*.CXD", "a.cxd.bak", false},
      {"*.DAT", "A.B.DAT", true},  // '*' runs across dots
      {"?", "A", true},
      {"?", "", false},  // '?' is exactly one character
      {"?", "AB", false},
      {"A?C", "ABC", true},
      {"A?C", "AC", false},
      {"*A*B*", "xxAyyBzz", true},
      {"*A*B*", "xxByyAzz", false},
      {"*AB", "AAB", true},  // a '*' that must give back what it took
      {"PUX.DAT", "pux.dat", true},
      {"PUX.DAT", "PUX.DA", false},
      {"", "", true},
      {"", "A", false},
  };
  // For "*AB" on "AAB", a '*' that takes nothing matches the first A and then fails with B against
  // A; only when it takes one A does the rest fit.
  for (const auto& c : cases) {
    EXPECT_EQ(emu::MatchesPattern(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  }
}

class FsFind : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    MakeDir("drives/C/F/SUB");
    MakeFile("drives/C/F/a.txt", "1");
    MakeFile("drives/C/F/B.TXT", "22");
    MakeFile("drives/C/F/ro.txt", "333");
    MakeReadOnly("drives/C/F/ro.txt");
    MakeFile("drives/C/F/a:b");  // a host name no OS/2 program could use
    MakeDir("outside");
    MakeFile("outside/secret.txt");
    // out.txt leads to a file outside drive C and must not be listed. in.txt names a.txt in its
    // own folder, so it stays on the drive and is listed like a file.
    ASSERT_EQ(symlink(Host("outside/secret.txt").c_str(), Host("drives/C/F/out.txt").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", Host("drives/C/F/in.txt").c_str()), 0);
  }
  void TearDown() override {
    // Ends a search that a test left on the system handle. The call succeeds there even with no
    // search open, so it can run after each test.
    OsFindClose(kHdirSystem);
    FsTest::TearDown();
  }
};

std::string NameOf(const std::array<u8, kFindRecordSize>& rec) {
  // The record holds the name's length in one byte, and the string is built from that, not from
  // the closing zero.
  return std::string(reinterpret_cast<const char*>(rec.data() + kFindRecordNameOffset),
                     rec[kFindRecordNameLengthOffset]);
}

// Every name a search returns, one call at a time, on the system handle.
std::vector<std::string> FindAll(const char* pattern, u32 attr, ApiRet* first) {
  std::vector<std::string> names;
  std::array<u8, kFindRecordSize> rec{};
  HDir hdir = kHdirSystem;
  u32 count = 1;
  *first = OsFindFirst(pattern, &hdir, attr, rec.data(), kFindRecordSize, &count, kInfoStandard);
  // The caller tells a refused search from an empty list by the code in first.
  if (*first != kNoError) return names;
  do {
    names.push_back(NameOf(rec));
    // The call reports the number returned through count, so one record is asked for again.
    count = 1;
  } while (OsFindNext(hdir, rec.data(), kFindRecordSize, &count) == kNoError);
  // The loop ends on any code but success; the call that ended it must also have set count to 0.
  EXPECT_EQ(count, 0U);
  return names;
}

TEST_F(FsFind, AttributeMasksChooseWhatIsFound) {
  using Names = std::vector<std::string>;
  // The order of the names is compared as well: capitals sort first by byte value, so B.TXT (0x42)
  // comes before a.txt (0x61).
  const struct {
    const char* pattern;
    u32 attr;
    ApiRet code;
    Names names;
  } cases[] = {
      // Normal and read-only files always, in name order; no folders, no host-only names,
      // no link out of the drive.
      {"C:\\F\\*", kAttrNormal, kNoError, {"B.TXT", "a.txt", "in.txt", "ro.txt"}},
      {"C:\\F\\*", kAttrReadOnly, kNoError, {"B.TXT", "a.txt", "in.txt", "ro.txt"}},
      // Folders only when asked for, and alone when they must be folders.
      {"C:\\F\\*", kAttrDirectory, kNoError, {"B.TXT", "SUB", "a.txt", "in.txt", "ro.txt"}},
      {"C:\\F\\*", kAttrDirectory | kMustHaveDirectory, kNoError, {"SUB"}},
      {"C:\\F\\*", kMustHaveReadOnly, kNoError, {"ro.txt"}},
      // The pattern ignores case; a relative pattern uses the current directory.
      {"c:\\f\\A*.TXT", kAttrNormal, kNoError, {"a.txt"}},
      {"F\\?.txt", kAttrNormal, kNoError, {"B.TXT", "a.txt"}},
      // Nothing matches.
      {"C:\\F\\*.CXD", kAttrNormal, kErrorNoMoreFiles, {}},
      {"C:\\F\\", kAttrNormal, kErrorNoMoreFiles, {}},
      {"C:\\NONE\\*", kAttrNormal, kErrorPathNotFound, {}},
      {"C:\\F\\*", 0x80, kErrorInvalidParameter, {}},
  };
  for (const auto& c : cases) {
    ApiRet first = kUntouched;
    EXPECT_EQ(FindAll(c.pattern, c.attr, &first), c.names) << c.pattern << " " << c.attr;
    EXPECT_EQ(first, c.code) << c.pattern << " " << c.attr;
  }
}

TEST_F(FsFind, ARecordHoldsSizeAttributesAndTheZeroTerminatedName) {
  std::array<u8, kFindRecordSize> rec;
  // Filled with 0xEE, so the zeros checked below must have been written by the call.
  rec.fill(0xEE);
  HDir hdir = kHdirSystem;
  u32 count = 5;
  ASSERT_EQ(OsFindFirst("C:\\F\\RO.*", &hdir, kAttrNormal, rec.data(), kFindRecordSize, &count,
                        kInfoStandard),
            kNoError);
  EXPECT_EQ(count, 1U) << "one record per call";
  u32 next;
  std::memcpy(&next, rec.data(), 4);
  EXPECT_EQ(next, 0U);
  // ro.txt holds "333", three bytes; only the first byte of the size field is looked at.
  EXPECT_EQ(rec[kFindRecordSizeOffset], 3);
  EXPECT_EQ(rec[kFindRecordAttrOffset], kAttrReadOnly);
  EXPECT_EQ(NameOf(rec), "ro.txt");
  // The name has six characters, so index 6 from its start is the closing zero.
  EXPECT_EQ(rec[kFindRecordNameOffset + 6], 0);
  EXPECT_EQ(OsFindClose(hdir), kNoError);
}

TEST_F(FsFind, ANewSearchOnTheSystemHandleEndsThePreviousOne) {
  std::array<u8, kFindRecordSize> rec{};
  HDir hdir = kHdirSystem;
  u32 count = 1;
  ASSERT_EQ(OsFindFirst("C:\\F\\*.TXT", &hdir, kAttrNormal, rec.data(), kFindRecordSize, &count,
                        kInfoStandard),
            kNoError);
  EXPECT_EQ(NameOf(rec), "B.TXT");
  // R* matches only ro.txt, while the first search still had a.txt, in.txt and ro.txt to give. If
  // FindNext returned a name now, the old search would still be in place.
  ASSERT_EQ(OsFindFirst("C:\\F\\R*", &hdir, kAttrNormal, rec.data(), kFindRecordSize, &count,
                        kInfoStandard),
            kNoError);
  EXPECT_EQ(hdir, kHdirSystem);
  EXPECT_EQ(NameOf(rec), "ro.txt");
  EXPECT_EQ(OsFindNext(hdir, rec.data(), kFindRecordSize, &count), kErrorNoMoreFiles)
      << "the first search's names are gone";
  // A search that finds nothing still ends the one before.
  count = 1;
  // Starts a working search again, so that the failing one below has something to end. After that
  // the handle has no search at all, which gives an invalid handle and not "no more files".
  ASSERT_EQ(OsFindFirst("C:\\F\\*.TXT", &hdir, kAttrNormal, rec.data(), kFindRecordSize, &count,
                        kInfoStandard),
            kNoError);
  count = 1;
  EXPECT_EQ(OsFindFirst("C:\\F\\*.CXD", &hdir, kAttrNormal, rec.data(), kFindRecordSize, &count,
                        kInfoStandard),
            kErrorNoMoreFiles);
  count = 1;
  EXPECT_EQ(OsFindNext(hdir, rec.data(), kFindRecordSize, &count), kErrorInvalidHandle);
  EXPECT_EQ(OsFindClose(kHdirSystem), kNoError) << "closing the system handle always works";
}

TEST_F(FsFind, CreatedHandlesRunSearchesSideBySide) {
  std::array<u8, kFindRecordSize> rec{};
  // kHdirCreate asks for a new handle, which the call puts in its place.
  HDir one = kHdirCreate;
  HDir two = kHdirCreate;
  u32 count = 1;
  ASSERT_EQ(OsFindFirst("C:\\F\\*.TXT", &one, kAttrNormal, rec.data(), kFindRecordSize, &count,
                        kInfoStandard),
            kNoError);
  ASSERT_EQ(OsFindFirst("C:\\F\\*.TXT", &two, kAttrNormal, rec.data(), kFindRecordSize, &count,
                        kInfoStandard),
            kNoError);
  EXPECT_NE(one, two);
  EXPECT_NE(one, kHdirSystem);
  ASSERT_EQ(OsFindNext(one, rec.data(), kFindRecordSize, &count), kNoError);
  EXPECT_EQ(NameOf(rec), "a.txt");
  // The other search has already moved to a.txt; if both shared a place, this call would return
  // in.txt.
  ASSERT_EQ(OsFindNext(two, rec.data(), kFindRecordSize, &count), kNoError);
  EXPECT_EQ(NameOf(rec), "a.txt") << "each search keeps its own place";
  EXPECT_EQ(OsFindClose(one), kNoError);
  EXPECT_EQ(OsFindNext(one, rec.data(), kFindRecordSize, &count), kErrorInvalidHandle);
  EXPECT_EQ(OsFindClose(one), kErrorInvalidHandle);
  EXPECT_EQ(OsFindClose(two), kNoError);

  HDir none = kHdirCreate;
  EXPECT_EQ(OsFindFirst("C:\\F\\*.CXD", &none, kAttrNormal, rec.data(), kFindRecordSize, &count,
                        kInfoStandard),
            kErrorNoMoreFiles);
  EXPECT_EQ(none, kHdirCreate) << "no handle for a search that found nothing";
  EXPECT_EQ(count, 0U);
}

TEST_F(FsFind, RefusesBadArgumentsWithoutTouchingThem) {
  std::array<u8, kFindRecordSize> rec{};
  // Each row spoils one argument: the level, a buffer one byte short of a record, a count of 0, or
  // the handle. As hdir and count go both ways, a refusal must leave the caller's values in them.
  const struct {
    HDir hdir;
    u32 len;
    u32 count;
    u32 level;
    ApiRet code;
  } cases[] = {
      {kHdirSystem, kFindRecordSize, 1, 2, kErrorInvalidLevel},
      {kHdirSystem, kFindRecordSize - 1, 1, kInfoStandard, kErrorBufferOverflow},
      {kHdirSystem, kFindRecordSize, 0, kInfoStandard, kErrorInvalidParameter},
      {77, kFindRecordSize, 1, kInfoStandard, kErrorInvalidHandle},  // never given out
  };
  for (const auto& c : cases) {
    HDir hdir = c.hdir;
    u32 count = c.count;
    EXPECT_EQ(OsFindFirst("C:\\F\\*", &hdir, kAttrNormal, rec.data(), c.len, &count, c.level),
              c.code);
    EXPECT_EQ(hdir, c.hdir);
    EXPECT_EQ(count, c.count);
  }
}

}  // namespace
