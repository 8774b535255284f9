// One file section of the transfer file: a banner naming the file, then its contents.
#pragma once

#include "rassrd/platform/types.h"

// Appends the section of the file name (zero-terminated, in tiled memory) to file: the
// fixed names are looked up by their file class with get_fullpath, other names (the *.CXD
// files) by class 1, and PPAT.DAT and OBRIN.DAT are opened as they are named. A file that
// cannot be opened gives the banner alone. Returns 0 when the build may go on, 1 when file
// could not be written or no copy buffer could be had.
int AppendCollectedFile(HFile file, const char* name);
