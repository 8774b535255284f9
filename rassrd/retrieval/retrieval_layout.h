// Layouts of the chunked retrieval and of the file list, and the names both know.
#pragma once

#include "rassrd/platform/types.h"

// The names a requester fetches that the handler locates itself.
constexpr char kErrorLogName[] = "Error Log";
constexpr char kMessageLogName[] = "Message Log";

// The station's one work file, in the current directory, and its name's length without the
// zero (the length an error-log entry carries).
constexpr char kWorkFileName[] = "PUXXFER.TMP";
constexpr u16 kWorkFileNameLength = sizeof kWorkFileName - 1;

// Chunk request: the chunk index, and for chunk 0 the name of the file.
constexpr u32 kChkReqIndex = 10;
constexpr u32 kChkReqName = 12;

// Chunk response: the flags, the index copied from the request, the data.
constexpr u32 kChkRspHasData = 10;
constexpr u32 kChkRspLast = 11;
constexpr u32 kChkRspIndex = 12;
constexpr u32 kChkRspData = 14;
constexpr u16 kChunkHeaderLength = 14;
constexpr u32 kChunkSize = 31232;
constexpr u16 kChunkResponseSize = kChunkHeaderLength + kChunkSize;

// The handler's buffers for the source: its name, and its full path found along DPATH.
constexpr u32 kSourceNameBuffer = 64;
constexpr u32 kSourcePathBuffer = 256;

// File list response: the entries from offset 10 on, then a zero tag and two bytes more that
// the length counts.
constexpr u16 kFileListResponseSize = 31232;
constexpr u32 kFlEntries = 10;
constexpr u16 kFlEmptyLength = 14;
constexpr u32 kTagSize = 2;

// Tags of the listed names.
constexpr u16 kTagEnd = 0;
constexpr u16 kTagAuditFile = 1;
constexpr u16 kTagTransferFile = 2;
constexpr u16 kTagErrorLog = 3;
constexpr u16 kTagMessageLog = 4;
constexpr u16 kTagStateList = 5;
constexpr u16 kTagItemList = 6;

// The buffer of the audit search: the pattern, then each full name in turn.
constexpr u32 kAuditNameBuffer = 64;
// Room for the current directory behind the prefix's drive, colon and backslash.
constexpr u32 kCurrentDirRoom = 61;
