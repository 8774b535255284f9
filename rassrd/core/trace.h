// The trace component of the module and the gate before every trace call.
#pragma once

#include "rassrd/platform/trace_layout.h"
#include "rassrd/platform/types.h"

// Registers the component "PUX" (id 30) with the trace service, which points this process's
// trace mask reference at the component's station-wide mask word.
void RegisterTrace();
// Traces data and text when every bit of kTraceMask is set in the mask word.
void TraceIfOn(const void* data, u16 length, const char* text, u32 location);
