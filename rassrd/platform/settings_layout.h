// The shared settings block and the settings record in it.
#pragma once

#include "rassrd/platform/types.h"

// SettingsBlock offsets.
constexpr u32 kBlkMailslotHandle = 4;
constexpr u32 kBlkRecord = 8;
constexpr u32 kBlkDcpHookHandle = 150;
constexpr u32 kBlkSmiHookHandle = 154;

// SettingsRecord offsets (block offset = record offset + kBlkRecord).
constexpr u32 kRecAuditFlags = 0;
constexpr u32 kRecProgramOption = 1;
constexpr u32 kRecAuditOption = 2;
constexpr u32 kRecProgramFlag = 3;
constexpr u32 kRecProgramBits = 4;
constexpr u32 kRecAuditValue = 6;
constexpr u32 kRecProgramValue = 10;
constexpr u32 kRecAuditPath = 14;
constexpr u32 kRecProgramName = 78;
constexpr u32 kRecordSize = 142;
constexpr u32 kPathField = 64;

// A request carries the record's layout from this offset on (request byte 11 + n stands
// for record byte n); a query response returns it there.
constexpr u32 kMsgRecord = 11;
constexpr u32 kMsgSubcommand = 10;

constexpr u8 kSubcommandAudit = 1;
constexpr u8 kSubcommandAuditPath = 2;
constexpr u8 kSubcommandProgram = 3;

constexpr u32 kQueryResponseSize = 154;
constexpr u32 kChangeResponseSize = 10;

// programBits that make the program's existence required.
constexpr u16 kProgramBitsMustExist = 0x7F00;

constexpr u32 BlockField(u32 record_offset) { return kBlkRecord + record_offset; }
constexpr u32 MessageField(u32 record_offset) { return kMsgRecord + record_offset; }
