// The request blocks of the audit switch: DCP and SMI hooks on and off, and SETAUDIT.
#pragma once

#include "rassrd/platform/types.h"

constexpr u32 kDcpOnSize = 12;
constexpr u16 kDcpOnCode = 0x0010;
constexpr u16 kDcpOnSub = 0x000F;
constexpr u32 kDcpOnRoutine = 4;
constexpr u32 kDcpOnHandle = 8;

constexpr u32 kDcpOffSize = 6;
constexpr u16 kDcpOffCode = 0x0011;
constexpr u32 kDcpOffHandle = 2;

constexpr u32 kSmiOnSize = 18;
constexpr u32 kSmiOffSize = 12;
constexpr u16 kSmiCode = 0x000C;
constexpr u16 kSmiOnSub = 0x0FB6;
constexpr u16 kSmiOffSub = 0x0FB7;
constexpr u16 kSmiOnCount = 6;
constexpr u32 kSmiSub = 2;
constexpr u32 kSmiCount = 4;
constexpr u32 kSmiHandle = 8;
constexpr u32 kSmiOnMask = 12;
constexpr u16 kSmiOnMaskValue = 0x01FF;
constexpr u32 kSmiOnRoutine = 14;

constexpr u32 kSetAuditSize = 6;
constexpr u16 kSetAuditOn = 1;
constexpr u16 kSetAuditOff = 2;
constexpr u32 kSetAuditRoutine = 2;

// Bits of auditFlags, in the order they are switched.
constexpr u8 kAuditDcp = 0x02;
constexpr u8 kAuditSmi = 0x04;
constexpr u8 kAuditSecurity = 0x01;
