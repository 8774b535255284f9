// The RegistrationBlock (user registration, then mailslot registration) and the mailslot
// event block the SRD passes to the open and close callbacks.
#pragma once

#include "rassrd/platform/types.h"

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

constexpr u16 kSrdRegisterUser = 0;

constexpr u32 kEvtReturnCode = 2;
constexpr u32 kEvtMailslotHandle = 8;
constexpr u32 kEvtMessageEntry = 24;
constexpr u32 kEvtCloseEntry = 28;
constexpr u32 kMailslotEventSize = 32;

// The event's return code when the settings block cannot be attached.
constexpr u16 kEvtNoSettingsBlock = 3;
