// Far entry addresses: a routine handed to another module by far address means the same
// routine in every process of the station, as the code of a shared library does.
#pragma once

#include "rassrd/platform/types.h"

using EntryRoutine = void (*)();

// The far address of a routine of this process's module `module`, known by `entry`.
FarPtr OsMakeEntry(const char* module, const char* entry, EntryRoutine routine);
// The routine a far entry address stands for, in this process; the module is loaded along
// LIBPATH when this process has not got it yet. A far address that is no entry, or one whose
// routine cannot be found, ends the process with a message naming it.
EntryRoutine OsEntryRoutine(FarPtr entry);
