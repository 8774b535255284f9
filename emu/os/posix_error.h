// The one translation from errno values to OS/2 return codes, used at every system call of
// the platform layer.
#pragma once

#include "rassrd/platform/types.h"

namespace emu {

// The OS/2 code a program would get where the host call failed with err; 0 for 0. Values
// without a closer match give kErrorGenFailure.
ApiRet PosixError(int err);

}  // namespace emu
