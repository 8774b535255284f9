// Function 2: the suite's workstation entries as the module reads them, the station
// information response, and the transfer file with its request.
#pragma once

#include "rassrd/platform/srd_blocks.h"
#include "rassrd/platform/types.h"

// WorkstationEntry, owned by the suite; read in place, never written.
constexpr u32 kWsActive = 14;
constexpr u32 kWsDataA = 22;
constexpr u32 kWsDataB = 98;
constexpr u32 kWsNext = 112;  // u32 flat address of the next entry, 0 after the last
// dataB ends where next begins.
constexpr u32 kWsDataBSize = kWsNext - kWsDataB;

// The station information response.
constexpr u16 kStationResponseSize = 695;
constexpr u16 kStationHeaderLength = 40;
constexpr u32 kQueryVersion = 26;
constexpr u32 kVersionSize = 10;
constexpr u32 kQueryWsCount = 36;
constexpr u32 kQueryWsFirst = 38;
constexpr u32 kQueryWsSize = 32;
constexpr u32 kQueryWsDataB = 0;
constexpr u32 kQueryWsDataA = 16;
constexpr u32 kQueryWsFieldSize = 16;
// The entries that fit beside the most unit entries: 41 + 32 x 17 + 13 x 8 = 689 bytes.
constexpr u32 kQueryMaxWorkstations = 17;
constexpr u32 kUnitBlockCount = 0;
constexpr u32 kUnitBlockFirst = 2;
constexpr u32 kUnitEntrySize = 13;
constexpr u8 kLineFeed = 0x0A;

// The units the response carries.
constexpr u32 kMaxUnits = 8;

// The transfer file request.
constexpr u32 kXferOverwrite = 10;
constexpr u32 kXferPath = 11;
constexpr u16 kXferResponseSize = 10;

// TransferFileHeader.
constexpr u32 kXfhVersion = 0;
constexpr u32 kXfhDate = 10;
constexpr u32 kXfhTime = 16;
constexpr u32 kXfhWsCount = 38;
constexpr u32 kXfhWsOffset = 40;
constexpr u32 kXfhUnitCount = 44;
constexpr u32 kXfhUnitOffset = 46;
constexpr u32 kXfhFileCount = 50;
constexpr u32 kXfhFileOffset = 52;
constexpr u32 kXfhSize = 56;
// The header's offsets count 17 bytes for a workstation record, which is written as 28.
constexpr u32 kXfhWsStride = 17;

// Workstation and unit records of the transfer file.
constexpr u32 kXfWsDataASize = 17;
constexpr u32 kXfWsDataBSize = 11;
constexpr u32 kXfWsSize = kXfWsDataASize + kXfWsDataBSize;
constexpr u32 kXfMaxWorkstations = 64;
constexpr u32 kXfFixedFiles = 6;

// The banner in front of each file section.
constexpr u32 kBannerSize = 100;
constexpr u32 kBannerStars = 2;
constexpr u32 kBannerStarCount = 80;
constexpr u32 kBannerLineEnd = 82;
constexpr u32 kBannerName = 84;
constexpr u32 kBannerNameSize = 14;
constexpr u32 kBannerLastLineEnd = 98;
constexpr u32 kCopyBlockSize = 1024;
constexpr u8 kEndOfText = 0x1A;

// The collected-name block: one slot per *.CXD name found.
constexpr u32 kCxdSlots = 10;
constexpr u32 kCxdSlotSize = 256;
constexpr u32 kCxdBlockSize = kCxdSlots * kCxdSlotSize;

// get_fullpath fills at most this many bytes, its zero included.
constexpr u32 kFullPathSize = 256;
