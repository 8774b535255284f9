// Basic widths and the far pointer used across the module boundary.
#pragma once

#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;

// A 16:16 segmented pointer: selector in the high half, offset in the low half.
using FarPtr = u32;

// Result of an operating-system call: 0 on success, else one of os_errors.h.
using ApiRet = u32;

using HFile = u32;
using HDir = u32;
using HModule = u32;
using HMtx = u32;
using HSem16 = u32;
