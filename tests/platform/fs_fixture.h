// Drives C and D in a temporary folder, configured straight into the platform layer, for
// the tests of paths, files, finds and current directories.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "emu/os/drives.h"
#include "emu/os/environment.h"
#include "emu/os/faults.h"
#include "tests/support/temp_dir.h"

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    base_ = std::filesystem::canonical(tmp_.path()).string();
    MakeDir("drives/C");
    MakeDir("drives/D");
    emu::DrivesConfigure({{'C', Host("drives/C")}, {'D', Host("drives/D")}}, 'C');
    emu::EnvConfigure({});
    FaultClearAll();
  }
  void TearDown() override {
    emu::DrivesConfigure({}, 'C');
    FaultClearAll();
  }

  // Host path of a path relative to the temporary folder ("drives/C/NIR").
  std::string Host(const std::string& rel) const { return base_ + "/" + rel; }
  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Host(rel)); }
  void MakeFile(const std::string& rel, const std::string& bytes = "") const {
    ASSERT_TRUE(WriteBytes(Host(rel), bytes)) << rel;
  }
  void MakeReadOnly(const std::string& rel) const {
    ASSERT_EQ(::chmod(Host(rel).c_str(), 0444), 0) << rel;
  }
  bool Exists(const std::string& rel) const {
    struct stat st;
    return ::lstat(Host(rel).c_str(), &st) == 0;
  }
  std::string Read(const std::string& rel) const { return ReadBytes(Host(rel)); }

  TempDir tmp_;
  std::string base_;
};
