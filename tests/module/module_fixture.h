// A module test on a temporary station, in the station's home directory, with the suite's
// recording doubles reset; at the end no block of the memory manager may be outstanding.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emu/os/sync_objects.h"
#include "emu/station/station.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"
#include "tests/doubles/suite_doubles.h"
#include "tests/support/direct_call.h"
#include "tests/support/temp_station.h"

namespace test {

// The station's settings block, or null when the station has none. The access is freed at
// once; the block stays mapped.
inline u8* SettingsBlock() {
  void* p = nullptr;
  if (OsGetNamedSharedMem(&p, kSettingsBlockName, kPagRead | kPagWrite) != kNoError) return nullptr;
  OsFreeMem(p);
  return static_cast<u8*>(p);
}

// How often the settings semaphore has been cleared: each clear announces a change.
inline u32 SettingsClears() {
  HSem16 h;
  if (OsOpenSem16(&h, kSettingsSemName) != kNoError) return 0;
  u32 n = 0;
  emu::SemClearCount16(h, &n);
  OsCloseSem16(h);
  return n;
}

class ModuleTest : public ::testing::Test {
 protected:
  explicit ModuleTest(const std::string& extra_config = "")
      : station_(std::make_unique<TempStation>(extra_config)) {
    doubles::Reset();
    emu::StationEnterHome();
  }
  ~ModuleTest() override {
    EXPECT_EQ(doubles::OutstandingBlocks(), 0U) << "blocks of m32allc left outstanding";
  }

  TempStation& station() { return *station_; }

 private:
  std::unique_ptr<TempStation> station_;
};

}  // namespace test
