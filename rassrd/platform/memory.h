// Memory as the module sees it: tiled private and shared memory, 16:16 far pointers, the
// per-thread scratch area and tiled copies of constant texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rassrd/platform/types.h"

// The tiled memory, private and shared, at fixed linear addresses: the selector of a far
// pointer is its 64 KiB tile's number shifted by three, with the three low bits set.
constexpr std::uintptr_t kTiledBase = 0x10000000;
constexpr std::size_t kTiledSize = 0x10000000;

// Ends the process with a message: what met the address a outside the tiled memory.
[[noreturn]] void FarPointerFault(const char* what, std::uintptr_t a);

// Far pointer of a tiled address (null gives 0). Any other address is a programming error
// and ends the process with a message naming it. Inline: a request converts a dozen times.
inline FarPtr FlatToFar(const void* p) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  if (a == 0) return 0;
  if (a - kTiledBase >= kTiledSize) FarPointerFault("flat to far conversion", a);
  return static_cast<FarPtr>((((a >> 16) << 3) | 7) << 16 | (a & 0xFFFF));
}
// Flat address of a far pointer (0 gives null). A selector outside the tiled areas ends the
// process with a message naming it.
inline void* FarToFlat(FarPtr far) {
  if (far == 0) return nullptr;
  const std::uintptr_t sel = far >> 16;
  const std::uintptr_t a = ((sel >> 3) << 16) | (far & 0xFFFF);
  if ((sel & 7) != 7 || a - kTiledBase >= kTiledSize) FarPointerFault("far to flat conversion", a);
  return reinterpret_cast<void*>(a);
}

// Private memory, committed with read and write access and zero-filled. Fails with
// kErrorNotEnoughMemory; a size of 0 or above 65,536 bytes gives kErrorInvalidParameter.
ApiRet OsAllocMem(void** p, u32 size);
// Frees private memory from OsAllocMem, or the access to named shared memory obtained with
// OsGetNamedSharedMem. kErrorInvalidAccess for anything else.
ApiRet OsFreeMem(void* p);

// A copy of text in tiled memory, made once per process and kept for its life, so a far
// pointer to it can be handed to the suite.
const char* TiledText(const char* text);

// A zero-filled block of tiled memory kept for the life of the process, for the module's own
// variables that the suite reads or writes by far pointer. Never fails (running out of
// private memory ends the process with a message).
[[gnu::returns_nonnull]] void* TiledStatic(u32 size);

// The per-thread scratch area: storage for the blocks and buffers a handler keeps for the
// length of one request. ScratchAlloc never fails (running out ends the process with a
// message); its blocks are zero-filled, 16-byte aligned and never cross a 64 KiB boundary.
// ScratchRelease(mark) gives back everything taken since ScratchMark returned mark.
u32 ScratchMark();
void* ScratchAlloc(u32 size);
void ScratchRelease(u32 mark);
