/*
 * Checks how local times are packed into 16-bit FAT date and time words, and what OsQueryPathInfo
 * writes for a path. LocalTime supplies the time_t values that go straight to the encoder and the
 * one the fixture stamps onto PUX.DAT, so both routes are held against the same kind of packed
 * words. Success cases read the record's fields by offset; failure cases prefill the buffer and
 * require its bytes to survive.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <ctime>
#include <string>

#include "emu/os/file_info.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/platform/fs_fixture.h"

namespace {

constexpr u8 kFill = 0xEE;

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies on that date; 0 would
  // claim standard time and could shift the June case by an hour in zones that observe it.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(FsFatDateTime, EncodesLocalTimesAndClampsTheEnds) {
  // The date word holds the year since 1980 from bit 9, the month from bit 5 and the day below;
  // the time word holds hours from bit 11, minutes from bit 5 and halved seconds. So 2021 gives
  // 41, and 31 seconds give 15.
  const struct {
    std::time_t t;
    u16 date;
    u16 time;
  } cases[] = {
      // 2021-06-15 13:45:31: seconds are counted in pairs.
      {LocalTime(2021, 6, 15, 13, 45, 31), 41 << 9 | 6 << 5 | 15, 13 << 11 | 45 << 5 | 15},
      {LocalTime(1980, 1, 1, 0, 0, 0), 1 << 5 | 1, 0},
      // Before 1980: the first moment the encoding holds.
      {LocalTime(1975, 3, 3, 3, 3, 3), 1 << 5 | 1, 0},
      // After 2107: the last one.
      {LocalTime(2110, 1, 1, 0, 0, 0), 127 << 9 | 12 << 5 | 31, 23 << 11 | 59 << 5 | 29},
  };
  for (const auto& c : cases) {
    const emu::FatDateTime fat = emu::ToFatDateTime(c.t);
    EXPECT_EQ(fat.date, c.date) << c.t;
    EXPECT_EQ(fat.time, c.time) << c.t;
  }
}

class FsPathInfo : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    MakeDir("drives/C/NIR");
    MakeFile("drives/C/NIR/PUX.DAT", "12345");
    MakeFile("drives/C/NIR/RO.DAT", "1");
    MakeReadOnly("drives/C/NIR/RO.DAT");
    const std::time_t t = LocalTime(2021, 6, 15, 13, 45, 30);
    // Element 0 is the access time, element 1 the modification time; fixing both keeps the
    // expected words independent of when the test runs.
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host("drives/C/NIR/PUX.DAT").c_str(), times, 0), 0);
  }
};

TEST_F(FsPathInfo, GivesSizeAttributesAndTimesOfFilesFoldersAndRoots) {
  const struct {
    const char* path;
    u32 size;
    u32 attr;
  } cases[] = {
      {"C:\\NIR\\PUX.DAT", 5, kAttrNormal},
      {"c:\\nir\\ro.dat", 1, kAttrReadOnly},
      {"C:\\NIR", 0, kAttrDirectory},
      {"C:\\", 0, kAttrDirectory},
      {"D:", 0, kAttrDirectory},
  };
  for (const auto& c : cases) {
    std::array<u8, kFileStatusSize> buf;
    // Folders are expected to have size 0, so a size left unwritten must read as 0xEEEEEEEE and
    // not pass by luck.
    buf.fill(kFill);
    ASSERT_EQ(OsQueryPathInfo(c.path, kInfoStandard, buf.data(), kFileStatusSize), kNoError)
        << c.path;
    EXPECT_EQ(GetU32(buf.data() + kFileStatusSizeOffset), c.size) << c.path;
    EXPECT_EQ(GetU32(buf.data() + kFileStatusAttrOffset), c.attr) << c.path;
  }
  std::array<u8, kFileStatusSize> buf;
  ASSERT_EQ(OsQueryPathInfo("C:\\NIR\\PUX.DAT", kInfoStandard, buf.data(), kFileStatusSize),
            kNoError);
  const u16 date = 41 << 9 | 6 << 5 | 15;
  const u16 time = 13 << 11 | 45 << 5 | 15;
  EXPECT_EQ(GetU16(buf.data() + 8), date) << "last write";
  EXPECT_EQ(GetU16(buf.data() + 10), time);
  EXPECT_EQ(GetU16(buf.data() + 4), date) << "last access";
  EXPECT_EQ(GetU16(buf.data() + 0), date) << "creation reads as the last write";
}

TEST_F(FsPathInfo, FailsWithoutTouchingTheBuffer) {
  const struct {
    const char* path;
    u32 level;
    u32 len;
    ApiRet code;
  } cases[] = {
      {"C:\\NIR\\NONE.DAT", kInfoStandard, kFileStatusSize, kErrorFileNotFound},
      {"C:\\NONE\\PUX.DAT", kInfoStandard, kFileStatusSize, kErrorPathNotFound},
      {"C:\\NIR\\PUX.DAT", 2, kFileStatusSize, kErrorInvalidLevel},
      {"C:\\NIR\\PUX.DAT", kInfoStandard, kFileStatusSize - 1, kErrorBufferOverflow},
      {"Q:\\", kInfoStandard, kFileStatusSize, kErrorInvalidDrive},
  };
  for (const auto& c : cases) {
    std::array<u8, kFileStatusSize> buf;
    buf.fill(kFill);
    EXPECT_EQ(OsQueryPathInfo(c.path, c.level, buf.data(), c.len), c.code) << c.path;
    // Covers the buffer one byte too short as well: no leading part of the record may be written.
    for (u8 b : buf) ASSERT_EQ(b, kFill) << c.path;
  }
}

}  // namespace
