// The *.CXD files of the current directory, collected for the transfer file.
#pragma once

#include "rassrd/platform/types.h"

// Sets *count to the number of names collected (0 to 10) and *block to the collected-name
// block (private memory, released with OsFreeMem), or to null when it cannot be allocated;
// slot i (256 bytes) holds the i-th name found, zero-terminated. Logs nothing.
void FindCxdFiles(u16* count, u8** block);
