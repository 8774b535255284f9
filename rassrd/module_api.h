// The module's exported entry points, for the programs that load it.
#pragma once

#include "rassrd/platform/types.h"

extern "C" {
// Handles one request: block is a far pointer to a MessageBlock, out a far pointer to a
// buffer of at least 31,246 bytes that receives the response, if there is one.
void KYV_SRD_EP_DIRECT(FarPtr block, FarPtr out);
}
