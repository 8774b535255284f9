// The trace component of the module and the gate before every trace call.
#pragma once

#include "rassrd/platform/types.h"

// The mask bits that must all be set in the component's mask for tracing to be on.
constexpr u32 kTraceMask = 0x01000400;
// The component's id with the trace service: the index of its mask word.
constexpr u16 kTraceComponentId = 30;

// Registers the component "PUX" (id 30) with the trace service, which points this process's
// trace mask reference at the component's station-wide mask word.
void RegisterTrace();
// Traces data and text when every bit of kTraceMask is set in the mask word.
void TraceIfOn(const void* data, u16 length, const char* text, u32 location);
