// The one way to the SRD service for every request after the user registration.
#pragma once

#include "rassrd/platform/srd_blocks.h"
#include "rassrd/platform/types.h"

// A return code of the SRD that is not worth an error-log entry.
constexpr u16 kSrdQuietFailure = 7;

// Traces the call before and after, calls SRD with block (a far pointer to an SRD request
// block) and logs a failure; the caller reads the block's return code.
void CallSrd(FarPtr block);
