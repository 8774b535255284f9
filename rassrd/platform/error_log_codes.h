// The codes of an entry of the suite's error log that the module writes and the programs
// name: kinds, call identifiers, failure classes.
#pragma once

#include "rassrd/platform/types.h"

constexpr u32 kKindOsCall = 1;
constexpr u32 kKindSuite = 2;

// Call identifiers of kind 1: the operating-system call that failed.
constexpr u32 kCallOpenSem16 = 0x1019;
constexpr u32 kCallGetSharedMem = 0x1024;
constexpr u32 kCallSetFilePtr = 0x103B;
constexpr u32 kCallDelete = 0x103D;
constexpr u32 kCallOpen = 0x1047;
constexpr u32 kCallCopy = 0x1091;
constexpr u32 kCallOpenMutex = 0x10AD;
constexpr u32 kCallRequestMutex = 0x10AF;
constexpr u32 kCallReleaseMutex = 0x10B0;
constexpr u32 kCallRead = 0x9001;
constexpr u32 kCallWrite = 0x9002;
constexpr u32 kCallClearSem16 = 0x9005;
constexpr u32 kCallStartProgram = 0x9008;
constexpr u32 kCallSearchPath = 0x900F;

// Failure classes of kind 2.
constexpr u32 kReasonNoMemory = 2;
constexpr u32 kReasonSrd = 4;
constexpr u32 kReasonSmi = 5;
constexpr u32 kReasonDcp = 6;
constexpr u32 kReasonSecurity = 7;
constexpr u32 kReasonRasList = 0x1D;
constexpr u32 kReasonLoadModule = 0x102C;
constexpr u32 kReasonQueryProc = 0x102D;
