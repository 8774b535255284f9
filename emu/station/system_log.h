// The station's system error log: LOG0001.DAT, the first one found along the station's
// DPATH (C:\OS2\SYSTEM\LOG0001.DAT on a new station), written by the station's own logger.
//
// Writing can be suspended so that the log can be copied whole: the system log program
// SYSLOG.EXE does it with /S and /R. Events recorded meanwhile are held in the station's
// spool (log/syslog.spool) and written, in the order recorded, when the last suspension ends;
// none is lost. Suspensions nest, so each /S needs its /R: an "Error Log" retrieval that
// starts while another one's resume is still on its way stays covered. The count lives in a
// shared object of the station (\SHAREMEM\SYSLOG.STA), so `puxstation reset` also ends a
// suspension whose resume never came; the held events are then written with the next one.
// Every call serialises on the station's lock file log/syslog.lock, so the processes of a
// station never interleave records.
//
// The log is a 32-byte header (a 16-byte title, u16 version, u16 record count, u32 record
// size) and 80-byte records (u16 size, u16 type, u32 time in seconds since 1970, an 8-byte
// originator, u16 severity, u32 code, then the event's text, cut to 58 bytes and padded with
// zeros).
#pragma once

#include <string>

#include "rassrd/platform/types.h"

namespace emu {

constexpr u32 kSystemLogHeaderSize = 32;
constexpr u32 kSystemLogRecordSize = 80;
constexpr u32 kSystemLogTextOffset = 22;

// Records one event of the station (originator "STATION") now: written to the log, or held
// while the log is suspended or cannot be found along DPATH. Held events go first. False
// with a message when the event could be neither written nor held, or no station is open.
bool SystemLogRecord(const std::string& event, std::string* err = nullptr);
// Begins one suspension.
bool SystemLogSuspend(std::string* err);
// Ends one suspension (none: nothing to end) and, when no other is left, writes the held
// events. False with a message when they could not be written; they are then still held.
bool SystemLogResume(std::string* err);
// The suspensions in force now (0 when no station is open).
u32 SystemLogSuspensions();

}  // namespace emu
