// Layouts of the RAS lists: the request blocks of the RAS list service, the grouped result
// it returns to a query, and the flattened entries of the list requests and responses.
#pragma once

#include "rassrd/platform/message_layout.h"
#include "rassrd/platform/types.h"

// Request codes of PUXRASTI.
constexpr u16 kRasUpdateStates = 0x48;
constexpr u16 kRasSaveItems = 0x49;
constexpr u16 kRasQuery = 0x4A;
constexpr u16 kRasSaveStates = 0x4C;

// The return code with which the service tells a save that its file exists.
constexpr u16 kRasFileExists = 0x3000;

// Every request block: the request code, and the value the service leaves there for the
// error log when it fails.
constexpr u32 kBlkCode = 0;
constexpr u32 kBlkDetail = 4;

// ListQueryBlock.
constexpr u32 kQueryBlockSize = 72;
constexpr u32 kQbBufferLength = 8;
constexpr u32 kQbBuffer = 12;
constexpr u32 kQbSpaces = 24;
constexpr u32 kQbSpacesLength = 10;
constexpr u32 kQbStateSelector = 40;
constexpr u32 kQbItemSelector = 42;
constexpr u32 kQbStateResult = 44;
constexpr u32 kQbItemResult = 52;
constexpr u16 kQueryBufferSize = 61440;

// ListResult: the three list words and the groups of the state list, the groups of the
// item list.
constexpr u32 kResStateWords = 6;
constexpr u32 kResStateGroupCount = 16;
constexpr u32 kResStateFirstGroup = 18;
constexpr u32 kResItemGroupCount = 10;
constexpr u32 kResItemFirstGroup = 12;

// ListGroup header.
constexpr u32 kGrpHeaderLength = 0;
constexpr u32 kGrpName = 34;
constexpr u32 kGrpNameSize = 10;
constexpr u32 kGrpItemCount = 44;
constexpr u32 kGrpBytesRead = 46;

// ListItem.
constexpr u32 kItmLength = 0;
constexpr u32 kItmText = 2;
constexpr u32 kItmTextSize = 24;
constexpr u32 kItmIdentifier = 30;
constexpr u32 kItmState = 34;
constexpr u32 kItmBytesReadState = 36;
constexpr u32 kItmBytesReadItem = 34;

// StateListEntry (44 bytes) and ItemListEntry (42 bytes, no state).
constexpr u32 kEntName = 0;
constexpr u32 kEntColon = 10;
constexpr u32 kEntSpace = 11;
constexpr u32 kEntText = 12;
constexpr u32 kEntEnd = 36;
constexpr u32 kEntIdentifier = 38;
constexpr u32 kEntState = 42;
constexpr u32 kStateEntrySize = 44;
constexpr u32 kItemEntrySize = 42;

// Query responses: both allocated with room for a whole chunk's worth of entries.
constexpr u16 kListResponseSize = 31232;
constexpr u32 kRspStateWords = 14;
constexpr u32 kRspStateCount = 20;
constexpr u32 kRspStateFirst = 22;
constexpr u32 kRspItemCount = 10;
constexpr u32 kRspItemFirst = 12;
constexpr u32 kStateCapacity = (kListResponseSize - kRspStateFirst) / kStateEntrySize;
constexpr u32 kItemCapacity = (kListResponseSize - kRspItemFirst) / kItemEntrySize;
static_assert(kStateCapacity == 709 && kItemCapacity == 743);

// State-list update request (the layout of the query response) and its response.
constexpr u32 kUpdFirstWord = 14;
constexpr u32 kUpdSecondWord = 16;
constexpr u32 kUpdCount = 20;
constexpr u32 kUpdFirstEntry = 22;
constexpr u32 kUpdResult = 10;
constexpr u16 kUpdateResponseSize = 12;

// ListUpdateBlock and its identifier array.
constexpr u32 kUpdateBlockSize = 38;
constexpr u32 kUbSelector = 8;
constexpr u32 kUbWordsGiven = 9;
constexpr u32 kUbCount = 10;
constexpr u32 kUbIdentifiers = 12;
constexpr u32 kUbSecondWord = 16;
constexpr u32 kUbFirstWord = 18;
constexpr u32 kUbResult = 20;
constexpr u32 kIdentifierSlots = 100;

// State-list save request, its response and StateListSaveBlock.
constexpr u32 kSsOverwrite = 10;
constexpr u32 kSsPath = 11;
constexpr u32 kSsResult = 10;
constexpr u16 kStateSaveResponseSize = 12;
constexpr u32 kStateSaveBlockSize = 16;
constexpr u32 kSbPath = 8;
constexpr u32 kSbOverwrite = 12;
constexpr u32 kSbReserved = 13;

// Item-list save request, its response (the header alone) and ItemListSaveBlock.
constexpr u32 kIsValue = 10;
constexpr u32 kIsValueSize = 4;
constexpr u32 kIsOverwrite = 14;
constexpr u32 kIsPath = 15;
constexpr u16 kItemSaveResponseSize = kHeaderSize;
constexpr u32 kItemSaveBlockSize = 32;
constexpr u32 kIbOverwrite = 8;
constexpr u32 kIbReserved = 9;
constexpr u32 kIbCount = 10;
constexpr u32 kIbValues = 12;
constexpr u32 kIbPath = 16;

// The overwrite flag's one value that allows overwriting; the item-list save's value that
// asks the module to check for the file first.
constexpr u8 kOverwriteYes = 1;
constexpr u8 kOverwriteCheck = 0;
