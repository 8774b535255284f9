// The chunked retrieval's request and response, and the file list response with its tags.
#pragma once

#include "rassrd/platform/types.h"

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
