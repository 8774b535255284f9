// Location codes: the module number in the high half, the call site in the low half. Each
// source file that calls a suite service defines kLocFile, a multiple of 0x400 of its own, so
// base + line differs from call site to call site across all files (files stay under 1,024
// lines).
#pragma once

#include "rassrd/platform/types.h"

// The module number, once as the base of log and trace calls, once as the base of
// allocation tags.
constexpr u32 kLogLocationBase = 0x0B0A0000;
constexpr u32 kAllocLocationBase = 0x0B0A0000;

#define LOG_LOC (kLogLocationBase | (kLocFile + __LINE__))
#define ALLOC_LOC (kAllocLocationBase | (kLocFile + __LINE__))
