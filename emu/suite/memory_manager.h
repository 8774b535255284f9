// The suite's memory manager (PUXMMGR): zero-filled tiled blocks, each remembered with its
// size and the location code it was asked for with, so what is still outstanding can be
// reported.
#pragma once

#include <cstddef>
#include <vector>

#include "rassrd/platform/types.h"

namespace emu {

struct OutstandingBlock {
  void* address;
  u16 size;
  u32 location;
};

std::vector<OutstandingBlock> MmgrOutstanding();

}  // namespace emu
