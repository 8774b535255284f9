// The suite's trace service (PUXTRACE): one mask word per component id, station-wide in the
// shared object \SHAREMEM\PUXTRACE.MSK, switchable while the station runs; trace records go
// to the station's log/trace.log as text lines:
//
//   2026-12-25 06:01:02.123456 +0100 pid 4242 loc 0B0A0419 mask 01000400 Calling SRD: 0A 00 ...
//
// local time with its zone, the writing process, the location code, the mask the caller
// traced under, its label, and the data bytes in hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rassrd/platform/types.h"

namespace emu {

constexpr u32 kTraceComponents = 256;

// The mask word of a component, or null when the station has no trace masks.
u32* TraceMaskWord(u16 id);
// Sets the bits of set and then clears those of clear in a component's mask, in one step
// against other processes doing the same; *now is the mask after. False when there is no
// station.
bool TraceChangeMask(u16 id, u32 set, u32 clear, u32* now);
std::string TraceLogPath(const std::string& station_dir);

struct TraceRecord {
  std::uint64_t time_ns = 0;  // since 1970
  std::uint32_t pid = 0;
  u32 location = 0;
  u32 mask = 0;
  std::string label;
  std::string data;
};

// The records of a trace log, in the order written; a line that is not a record (cut short
// by a full disk, or written by hand) is skipped and counted in *skipped. False with a
// message when the file exists but cannot be read; a missing file has no records.
bool ReadTraceRecords(const std::string& path, std::vector<TraceRecord>* records,
                      std::size_t* skipped, std::string* err);

}  // namespace emu
