// The names the chunked retrieval and the file list both know, and the handler's buffers; the
// request and response layouts are the platform's.
#pragma once

#include "rassrd/platform/chunk_layout.h"
#include "rassrd/platform/types.h"

// The names a requester fetches that the handler locates itself.
constexpr char kErrorLogName[] = "Error Log";
constexpr char kMessageLogName[] = "Message Log";

// The station's one work file, in the current directory, and its name's length without the
// zero (the length an error-log entry carries).
constexpr char kWorkFileName[] = "PUXXFER.TMP";
constexpr u16 kWorkFileNameLength = sizeof kWorkFileName - 1;

// The handler's buffers for the source: its name, and its full path found along DPATH.
constexpr u32 kSourceNameBuffer = 64;
constexpr u32 kSourcePathBuffer = 256;

// The buffer of the audit search: the pattern, then each full name in turn.
constexpr u32 kAuditNameBuffer = 64;
// Room for the current directory behind the prefix's drive, colon and backslash.
constexpr u32 kCurrentDirRoom = 61;
