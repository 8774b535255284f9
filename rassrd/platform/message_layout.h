// The message every requester and the module exchange: its header, the codes that choose a
// handler, the response status codes, and the MessageBlock (or SendBlock) that carries it
// between the SRD and the module.
#pragma once

#include "rassrd/platform/types.h"

// Message header (10 bytes, little-endian).
constexpr u32 kHdrType = 0;
constexpr u32 kHdrClass = 1;
constexpr u32 kHdrCorrelation = 2;
constexpr u32 kHdrStatus = 4;
constexpr u32 kHdrFunction = 6;
constexpr u32 kHdrLength = 8;
constexpr u32 kHeaderSize = 10;

constexpr u8 kClassRequest = 1;
constexpr u8 kClassResponse = 2;

constexpr u8 kTypeChange = 1;
constexpr u8 kTypeChunk = 3;
constexpr u8 kTypeQuery = 5;
constexpr u8 kTypeCreate = 6;

constexpr u16 kFunctionSettings = 1;
constexpr u16 kFunctionStationInfo = 2;
constexpr u16 kFunctionStateList = 5;
constexpr u16 kFunctionItemList = 6;
constexpr u16 kFunctionFileList = 7;

constexpr u16 kStatusDone = 0;
constexpr u16 kStatusListUnknown = 1;
constexpr u16 kStatusListBusy = 3;
constexpr u16 kStatusSwitchFailed = 4;
constexpr u16 kStatusResource = 5;
constexpr u16 kStatusExists = 6;
constexpr u16 kStatusListRefused = 7;
constexpr u16 kStatusUnitQuery = 8;
constexpr u16 kStatusPath = 9;
constexpr u16 kStatusWriteFailed = 11;
constexpr u16 kStatusAuditPath = 12;
constexpr u16 kStatusReadFailed = 14;
constexpr u16 kStatusNoProgram = 15;

// The largest response: a full chunk.
constexpr u32 kMaxResponse = 31246;

// MessageBlock (26 bytes); a SendBlock has the same layout.
constexpr u32 kMbKind = 0;
constexpr u32 kMbReturnCode = 2;
constexpr u32 kMbSender = 4;
constexpr u32 kMbMailslot = 8;
constexpr u32 kMbUser = 12;
constexpr u32 kMbDataLength = 16;
constexpr u32 kMbData = 18;
constexpr u32 kMbCompletion = 22;
constexpr u32 kMessageBlockSize = 26;

// The message buffer holds a 4-byte prefix before the request.
constexpr u32 kPrefixSize = 4;
