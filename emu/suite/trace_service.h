// The suite's trace service (PUXTRACE): one mask word per component id, station-wide in the
// shared object \SHAREMEM\PUXTRACE.MSK, switchable while the station runs; trace records go
// to the station's log/trace.log as text lines.
#pragma once

#include <string>

#include "rassrd/platform/types.h"

namespace emu {

constexpr u32 kTraceComponents = 256;

// The mask word of a component, or null when the station has no trace masks.
u32* TraceMaskWord(u16 id);
std::string TraceLogPath(const std::string& station_dir);

}  // namespace emu
