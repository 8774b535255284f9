// A module test on a temporary station, in the station's home directory, with the suite's
// recording doubles reset; at the end no block of the memory manager may be outstanding.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emu/station/station.h"
#include "tests/doubles/suite_doubles.h"
#include "tests/support/messages.h"
#include "tests/support/temp_station.h"

namespace test {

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
