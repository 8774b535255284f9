// A station whose shared objects are of an earlier layout, carry no layout mark or are gone
// has them made new at its first opening: the settings record is carried over (from the old
// settings block, else from settings.rec), one line says so, and the new objects work.
// `reset` makes them new with the record cleared and settings.rec removed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "emu/os/sync_objects.h"
#include "emu/station/station.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"
#include "tests/support/temp_station.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecordSize = 142;
constexpr std::size_t kRecordAt = 8;  // in the settings block

std::string Record(unsigned char seed) {
  std::string r(kRecordSize, '\0');
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>(seed + i * 7);
  return r;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct OldObject {
  const char* name;
  std::uint32_t kind;  // 1 memory, 3 16-bit semaphore
  std::string contents;
};

// shm/ as the first layout left it: the directory (64 KiB: "PUXSHM1", count, next tile, boot
// id; 128-byte entries from 4096 on: name, kind, size, tile, removed) and one obj-N.bin per
// object, N its tile.
void WriteEarlierLayout(const std::string& shm, const std::vector<OldObject>& objects) {
  fs::create_directories(shm);
  std::string index(0x10000, '\0');
  std::memcpy(index.data(), "PUXSHM1", 8);
  PutU32At(&index, 8, static_cast<std::uint32_t>(objects.size()));
  PutU32At(&index, 12, static_cast<std::uint32_t>(objects.size() + 1));
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const std::size_t at = 4096 + i * 128;
    std::memcpy(index.data() + at, objects[i].name, std::strlen(objects[i].name));
    PutU32At(&index, at + 100, objects[i].kind);
    PutU32At(&index, at + 104, static_cast<std::uint32_t>(objects[i].contents.size()));
    PutU32At(&index, at + 108, static_cast<std::uint32_t>(i + 1));
    WriteFile(shm + "/obj-" + std::to_string(i + 1) + ".bin", objects[i].contents);
  }
  WriteFile(shm + "/index", index);
}

std::string OldSettingsBlock(const std::string& record) {
  std::string block(512, '\0');
  block.replace(kRecordAt, kRecordSize, record);
  return block;
}

std::string BlockRecord() {
  void* p = nullptr;
  if (OsGetNamedSharedMem(&p, kSettingsBlockName, kPagRead) != kNoError) return "(no block)";
  const std::string r(static_cast<const char*>(p) + kRecordAt, kRecordSize);
  OsFreeMem(p);
  return r;
}

int Lines(const std::string& text) {
  int n = 0;
  for (std::size_t at = text.find("puxos:"); at != std::string::npos;
       at = text.find("puxos:", at + 1))
    ++n;
  return n;
}

// Opens the station, with what it writes on standard error.
std::string OpenCapturing(const std::string& dir) {
  testing::internal::CaptureStderr();
  std::string err;
  const bool opened = emu::StationOpen(dir, &err);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(opened) << err;
  return said;
}

// The new semaphore is a working one: a clear ends a wait for it.
void ExpectSemaphoreWorks(const std::string& what) {
  HSem16 h;
  ASSERT_EQ(OsOpenSem16(&h, kSettingsSemName), kNoError) << what;
  u32 seen = 0;
  ASSERT_EQ(emu::SemClearCount16(h, &seen), kNoError);
  ASSERT_EQ(OsSemClear16(h), kNoError) << what;
  EXPECT_EQ(emu::SemWaitClear16(h, seen, 1000), kNoError) << what;
  OsCloseSem16(h);
}

TEST(SharedLayout, ObjectsThatAreNotOfThisLayoutAreMadeNewWithTheSettingsRecordCarriedOver) {
  const std::string in_block = Record(1), in_file = Record(100), cleared(kRecordSize, '\0');
  const std::string garbage_sem(96, '\xAB');
  struct Case {
    const char* what;
    std::function<void(const std::string& shm)> prepare;
    bool saved_file;
    std::string record;  // what the new block holds
    const char* line;    // in the one line, or nullptr for none
  } cases[] = {
      {"objects of the earlier layout",
       [&](const std::string& shm) {
         WriteEarlierLayout(shm, {{kSettingsBlockName, 1, OldSettingsBlock(in_block)},
                                  {kSettingsSemName, 3, garbage_sem}});
       },
       true, in_block,
       "were of an earlier layout; made them new, with the settings record carried over from the "
       "old settings block"},
      {"the earlier layout without a settings block",
       [&](const std::string& shm) {
         WriteEarlierLayout(shm, {{kSettingsSemName, 3, garbage_sem}});
       },
       true, in_file,
       "were of an earlier layout; made them new, with the settings record read back from "
       "settings.rec"},
      {"a directory without a mark",
       [&](const std::string& shm) {
         fs::create_directories(shm);
         WriteFile(shm + "/index", std::string(0x10000, '\x5A'));
       },
       true, in_file,
       "carried no layout mark; made them new, with the settings record read back from "
       "settings.rec"},
      {"shm/ removed", [](const std::string&) {}, true, in_file,
       "were missing; made them new, with the settings record read back from settings.rec"},
      {"shm/ removed and no settings.rec", [](const std::string&) {}, false, cleared, nullptr},
  };
  for (const Case& c : cases) {
    test::TempStation st;
    emu::StationClose();
    const std::string shm = st.dir() + "/shm";
    fs::remove_all(shm);
    c.prepare(shm);
    if (c.saved_file) WriteFile(st.dir() + "/settings.rec", in_file);

    const std::string said = OpenCapturing(st.dir());
    EXPECT_EQ(Lines(said), c.line != nullptr ? 1 : 0) << c.what << ": " << said;
    if (c.line != nullptr) {
      EXPECT_NE(said.find(c.line), std::string::npos) << c.what << ": " << said;
    }
    EXPECT_EQ(BlockRecord(), c.record) << c.what;
    EXPECT_FALSE(fs::exists(shm + "/obj-1.bin"))
        << c.what << ": the earlier layout's files are left";
    ExpectSemaphoreWorks(c.what);

    emu::StationClose();
    EXPECT_EQ(OpenCapturing(st.dir()), "") << c.what << ": made new a second time";
    EXPECT_EQ(BlockRecord(), c.record) << c.what << ": after a reopen";
  }
}

// Processes that open an old station at the same moment: one makes the objects new, every one
// of them finds the new ones, and the record is carried over once.
TEST(SharedLayout, ProcessesOpeningAnOldStationAtOnceMakeItNewOnce) {
  test::TempStation st;
  emu::StationClose();
  const std::string shm = st.dir() + "/shm";
  fs::remove_all(shm);
  const std::string record = Record(33);
  WriteEarlierLayout(shm, {{kSettingsBlockName, 1, OldSettingsBlock(record)}});
  const std::string said = st.dir() + "-said.txt";
  std::string cmd = "for i in 1 2 3 4 5 6 7 8; do ( " + std::string(PUX_BIN_DIR) +
                    "/station_peer " + st.dir() +
                    " count '\\SEM\\PUXRAS.SEM' || echo failed ) 2>>" + said + " & done; wait";
  std::string out;
  test::RunShell(cmd, &out);
  EXPECT_EQ(out, "0\n0\n0\n0\n0\n0\n0\n0\n") << "each finds the new semaphore, never cleared";
  std::ifstream in(said);
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Lines(lines), 1) << lines;
  fs::remove(said);
  EXPECT_EQ(OpenCapturing(st.dir()), "");
  EXPECT_EQ(BlockRecord(), record);
}

TEST(SharedLayout, ResetClearsTheRecordAndRemovesSettingsRec) {
  test::TempStation st;
  void* p = nullptr;
  ASSERT_EQ(OsGetNamedSharedMem(&p, kSettingsBlockName, kPagRead | kPagWrite), kNoError);
  const std::string record = Record(9);
  std::memcpy(static_cast<char*>(p) + kRecordAt, record.data(), record.size());
  OsFreeMem(p);
  WriteFile(st.dir() + "/settings.rec", record);

  std::string err;
  ASSERT_TRUE(emu::StationResetShared(&err)) << err;
  EXPECT_EQ(BlockRecord(), std::string(kRecordSize, '\0'));
  EXPECT_FALSE(fs::exists(st.dir() + "/settings.rec"));
  emu::StationClose();
  EXPECT_EQ(OpenCapturing(st.dir()), "");
  EXPECT_EQ(BlockRecord(), std::string(kRecordSize, '\0')) << "nothing brings the record back";
}

}  // namespace
