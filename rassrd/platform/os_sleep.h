// Waiting as the module calls it.
#pragma once

#include "rassrd/platform/types.h"

// Suspends the calling thread for ms milliseconds (0: gives up the rest of its time slice).
// Signals do not end the sleep early. The station configuration may put an upper bound on
// every sleep, for tests (max_sleep_ms). Always returns kNoError.
ApiRet OsSleep(u32 ms);
