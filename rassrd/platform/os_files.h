// The file system as the module calls it: OS/2 paths on the station's drives.
//
// Paths are OS/2 paths: "X:\A\B", rooted "\A" and relative "A\B" resolve against the calling
// process's current drive and that drive's current directory; '/' is accepted like '\';
// names are matched without regard to case (exact case first).
#pragma once

#include "rassrd/platform/types.h"

// Open flags: what to do when the file exists (low nibble) and when it does not (high nibble).
constexpr u32 kOpenExistingFail = 0x0000;
constexpr u32 kOpenExistingOpen = 0x0001;
constexpr u32 kOpenExistingReplace = 0x0002;
constexpr u32 kOpenNewFail = 0x0000;
constexpr u32 kOpenNewCreate = 0x0010;

// Open mode: access in bits 0-2, sharing in bits 4-6, locality in bits 8-10.
constexpr u32 kAccessReadOnly = 0x0000;
constexpr u32 kAccessWriteOnly = 0x0001;
constexpr u32 kAccessReadWrite = 0x0002;
constexpr u32 kShareDenyReadWrite = 0x0010;
constexpr u32 kShareDenyWrite = 0x0020;
constexpr u32 kShareDenyRead = 0x0030;
constexpr u32 kShareDenyNone = 0x0040;
constexpr u32 kLocalitySequential = 0x0100;

// What OsOpen did (its action out-parameter).
constexpr u32 kActionExisted = 1;
constexpr u32 kActionCreated = 2;
constexpr u32 kActionReplaced = 3;

// File attributes, as in find masks and file information.
constexpr u32 kAttrNormal = 0x0000;
constexpr u32 kAttrReadOnly = 0x0001;
constexpr u32 kAttrHidden = 0x0002;
constexpr u32 kAttrSystem = 0x0004;
constexpr u32 kAttrDirectory = 0x0010;
constexpr u32 kAttrArchived = 0x0020;

// Origins of OsSetFilePtr.
constexpr u32 kFileBegin = 0;
constexpr u32 kFileCurrent = 1;
constexpr u32 kFileEnd = 2;

// OsCopy option: replace an existing target.
constexpr u32 kCopyReplace = 0x0001;

// OsSearchPath flags.
constexpr u32 kSearchCurrentDirectory = 0x0001;
constexpr u32 kSearchEnvironment = 0x0002;
constexpr u32 kSearchIgnoreNetErrors = 0x0004;

// Information level of OsQueryPathInfo and OsFindFirst: standard information.
constexpr u32 kInfoStandard = 1;

// Standard information of a path (24 bytes, little-endian): dates and times of creation, last
// access and last write (u16 date, u16 time each, FAT encoding), file size, allocated size,
// attributes.
constexpr u32 kFileStatusSize = 24;
constexpr u32 kFileStatusSizeOffset = 12;
constexpr u32 kFileStatusAttrOffset = 20;

// One find result (286 bytes, little-endian): u32 offset of the next entry (0), the three
// dates and times (12 bytes), u32 size, u32 allocated size, u32 attributes, u8 name length,
// then the name field of 256 bytes, zero-terminated.
constexpr u32 kFindRecordSize = 286;
constexpr u32 kFindRecordSizeOffset = 16;
constexpr u32 kFindRecordAttrOffset = 24;
constexpr u32 kFindRecordNameLengthOffset = 28;
constexpr u32 kFindRecordNameOffset = 29;
constexpr u32 kFindRecordNameField = 256;

// Search handles: the system handle (each thread of a process has its own search on it, so
// requests handled at once never share one), and the request for a new one.
constexpr HDir kHdirSystem = 1;
constexpr HDir kHdirCreate = 0xFFFFFFFF;

// The longest path the file system takes, its zero included.
constexpr u32 kMaxPath = 260;

// Opens or creates a file. size is the initial size of a created or replaced file; attr its
// attributes. Sharing rules hold across processes: an open that another open's sharing
// denies fails with kErrorSharingViolation. Fails with kErrorFileNotFound or
// kErrorPathNotFound, kErrorOpenFailed when the flags forbid the case met, kErrorAccessDenied
// for a directory or a read-only file opened for writing, kErrorInvalidName,
// kErrorInvalidDrive, kErrorTooManyOpenFiles.
ApiRet OsOpen(const char* name, HFile* h, u32* action, u32 size, u32 attr, u32 openFlags,
              u32 openMode);
// Reads up to len bytes; *actual is 0 at the end of the file.
ApiRet OsRead(HFile h, void* buf, u32 len, u32* actual);
// Writes len bytes; *actual tells how many were written (fewer when the disk is full).
ApiRet OsWrite(HFile h, const void* buf, u32 len, u32* actual);
// Moves the file pointer; the new position, from the start of the file, goes to *newPos.
// A position before the start fails with kErrorNegativeSeek; positions past the end are
// accepted.
ApiRet OsSetFilePtr(HFile h, i32 distance, u32 origin, u32* newPos);
ApiRet OsClose(HFile h);
// Copies a file. Without kCopyReplace an existing target fails with kErrorAccessDenied.
// The target holds a complete copy when the result is 0.
ApiRet OsCopy(const char* source, const char* target, u32 option);
ApiRet OsDelete(const char* name);
// Standard information of a file or directory (the root of a drive included) into buf.
ApiRet OsQueryPathInfo(const char* path, u32 level, void* buf, u32 len);
// Searches file along the directories of the environment variable named by pathOrVar (with
// kSearchEnvironment) or of the list pathOrVar itself; writes the full path of the first
// match. kErrorFileNotFound when none has it, kErrorBufferOverflow when buf is too small.
ApiRet OsSearchPath(u32 flags, const char* pathOrVar, const char* file, char* buf, u32 len);
// Starts a search for pattern (wildcards '*' and '?') among the files whose attributes the
// mask admits (normal files always; hidden, system and directories only when asked).
// *count asks for and returns the number of records (this platform returns at most one per
// call). kErrorNoMoreFiles when nothing matches.
ApiRet OsFindFirst(const char* pattern, HDir* hdir, u32 attr, void* buf, u32 len, u32* count,
                   u32 level);
ApiRet OsFindNext(HDir hdir, void* buf, u32 len, u32* count);
ApiRet OsFindClose(HDir hdir);

// The current drive (1 = A) and the map of defined drives (bit 0 = A).
ApiRet OsQueryCurrentDisk(u32* disk, u32* map);
ApiRet OsSetDefaultDisk(u32 disk);
// The current directory of a drive (0 = the current drive), without drive letter and leading
// backslash, zero-terminated; empty at the root. *len is the buffer's size and is set to the
// size needed when kErrorBufferOverflow is returned.
ApiRet OsQueryCurrentDir(u32 disk, char* buf, u32* len);
// Sets the current directory of the drive the path names (the current drive if none).
ApiRet OsSetCurrentDir(const char* path);

// Local date and time.
struct OsDateTime {
  u8 hours;
  u8 minutes;
  u8 seconds;
  u8 hundredths;
  u8 day;
  u8 month;
  u16 year;
  i32 timezone;
  u8 weekday;
};
ApiRet OsGetDateTime(OsDateTime* dt);
