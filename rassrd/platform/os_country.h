// Country support as the module calls it.
#pragma once

#include "rassrd/platform/types.h"

// Writes the DBCS lead-byte ranges of a country and code page (0 and 0: the current ones) to
// buf as pairs of bytes (first, last), both included, ending with the pair (0, 0). A
// single-byte code page gives the end pair alone. kErrorBufferOverflow when len is too small.
ApiRet OsQueryDbcsEnv(u32 len, u16 country, u16 codepage, u8* buf);
