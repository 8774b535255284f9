// The module's component with the trace service: which mask word is its own and which bits of
// it switch the module's tracing on. The programs that switch tracing share these with the module.
#pragma once

#include "rassrd/platform/types.h"

// The mask bits that must all be set in the component's mask for tracing to be on.
constexpr u32 kTraceMask = 0x01000400;
// The component's id with the trace service: the index of its mask word.
constexpr u16 kTraceComponentId = 30;
