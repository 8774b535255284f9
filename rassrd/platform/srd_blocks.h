// The request blocks of the SRD service as the module fills them and the SRD reads them: the
// request kinds, the RegistrationBlock (user registration, then mailslot registration), the
// mailslot event block of the open and close callbacks, and the UnitQueryBlock with the
// records the SRD stores.
#pragma once

#include "rassrd/platform/types.h"

// Request kinds: the user registration goes through SRDUSER_INIT, the others through SRD.
constexpr u16 kSrdRegisterUser = 0;
constexpr u16 kSrdRegisterMailslot = 1;
constexpr u16 kSrdSend = 9;
constexpr u16 kSrdQueryUnits = 11;

// RegistrationBlock.
constexpr u32 kRegKind = 0;
constexpr u32 kRegReturnCode = 2;
constexpr u32 kRegZero = 4;
constexpr u32 kRegHandle = 8;
constexpr u32 kRegUserHandle = 12;
constexpr u32 kRegMailslotName = 16;
constexpr u32 kRegOne = 20;
constexpr u32 kRegDescription = 22;
constexpr u32 kRegDescriptionField = 80;
constexpr u32 kRegOpenEntry = 102;
constexpr u32 kRegistrationBlockSize = 106;

// Event block of the mailslot open and close callbacks.
constexpr u32 kEvtReturnCode = 2;
constexpr u32 kEvtMailslotHandle = 8;
constexpr u32 kEvtMessageEntry = 24;
constexpr u32 kEvtCloseEntry = 28;
constexpr u32 kMailslotEventSize = 32;

// The event's return code when the settings block cannot be attached.
constexpr u16 kEvtNoSettingsBlock = 3;

// UnitQueryBlock and the records the SRD stores.
constexpr u32 kUqKind = 0;
constexpr u32 kUqReturnCode = 2;
constexpr u32 kUqCount = 8;
constexpr u32 kUqRecords = 10;
// CallSrd traces and logs 16 bytes of the block.
constexpr u32 kUnitQueryBlockSize = 16;
constexpr u32 kUnitRecordSize = 18;
constexpr u32 kUnitRecordId = 6;
constexpr u32 kUnitIdSize = 12;
// The records the caller's array holds: the most the SRD stores.
constexpr u32 kUnitRecordCapacity = 36;
