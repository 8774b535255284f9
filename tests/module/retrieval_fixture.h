// Module tests of the file list and the chunked retrieval: requests, their responses taken
// apart, and files of the temporary station.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "emu/os/faults.h"
#include "emu/os/sleep_cap.h"
#include "emu/station/system_log.h"
#include "tests/module/module_fixture.h"

namespace test {

constexpr u32 kChunk = 31232;
// The pause of an "Error Log" retrieval, as this fixture shortens it.
constexpr u32 kPauseMs = 60;

inline Bytes ChunkRequest(u16 index, const std::string& name = "", u16 function = 7) {
  Bytes body;
  Put16(body, 0, index);
  if (index == 0) {
    PutText(body, 2, name);
    Put8(body, 2 + name.size(), 0);
  }
  return Message(3, function, body);
}

struct Chunk {
  bool answered = false;
  u16 status = 0, function = 0, length = 0, index = 0;
  u8 has_data = 0, last = 0;
  std::string data;
};

inline Chunk Ask(const Bytes& message) {
  const Reply r = Direct(message);
  Chunk c;
  c.answered = r.answered;
  if (!r.answered) return c;
  EXPECT_TRUE(r.beyond_untouched);
  EXPECT_GE(r.bytes.size(), 14U);
  EXPECT_EQ(r.bytes[0], 3);
  EXPECT_EQ(r.bytes[1], 2);
  c.status = Get16(r.bytes, 4);
  c.function = Get16(r.bytes, 6);
  c.length = Get16(r.bytes, 8);
  c.has_data = r.bytes[10];
  c.last = r.bytes[11];
  c.index = Get16(r.bytes, 12);
  c.data.assign(r.bytes.begin() + 14, r.bytes.end());
  return c;
}

// Deterministic bytes that differ from chunk to chunk.
inline std::string Pattern(std::size_t size, u32 seed = 1) {
  std::string s(size, '\0');
  for (char& c : s) {
    seed = seed * 1103515245U + 12345U;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

inline void WriteHost(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A module test whose "Error Log" pause is short.
class RetrievalTest : public ModuleTest {
 protected:
  RetrievalTest() { emu::SetSleepCap(kPauseMs); }
  ~RetrievalTest() override { FaultClearAll(); }

  std::string WorkFile() { return station().Host("NIR\\PUXXFER.TMP"); }
  bool WorkFileExists() { return std::filesystem::exists(WorkFile()); }

  // Waits until the resume an "Error Log" retrieval started has run.
  bool LogResumed() {
    for (int i = 0; i < 1000 && emu::SystemLogSuspensions() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return emu::SystemLogSuspensions() == 0;
  }
};

}  // namespace test
