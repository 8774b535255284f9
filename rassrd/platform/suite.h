// The suite services the module calls: the error log (PUXERRPR), the trace service
// (PUXTRACE) and the memory manager (PUXMMGR). All far pointers are 16:16 (memory.h).
#pragma once

#include "rassrd/platform/types.h"

extern "C" {

// Writes one entry to the suite's error log. kind 1: an operating-system call failed
// (reason = the call identifier); kind 2: a suite or internal failure (reason = the class).
// data/dataLength: a related name or buffer, or 0 and 0. The result is not used.
u16 KYV_LOGERR(u32 kind, u32 reason, u32 code, u32 extra, u16 dataLength, FarPtr data,
               u32 location);

// Registers a trace component: component is its name, maskRef the far address of the
// caller's far reference to its mask word, which the service points at the component's
// station-wide mask. The result is not used.
u16 KYV_INIT_TRACE(FarPtr component, FarPtr maskRef, u16 id);

// Records a trace entry. The result is not used.
u16 KYV_TRACE(FarPtr data, u16 dataLength, FarPtr text, u32 location, u32 mask);

// A zero-filled block of size bytes, or null.
void* m32allc(u16 size, u32 location);
// Releases a block from m32allc.
void m32free(void* block, u32 location);
}

extern "C" {

// PUXCPSRD: requests of the SRD service. The block is an SRD request block (u16 kind, u16
// return code, then fields by kind); the module relies on the return code the SRD writes.
u16 SRD(FarPtr block);
// Registers the caller as an SRD user: fills the block's return code and its user handle
// (offset 12).
u16 SRDUSER_INIT(FarPtr block);

// QOVSEC: whether requests must be checked, and the check of one message buffer (its 4-byte
// prefix included); 0 = accepted.
u32 IsSecEnabled();
u16 ValidateRequest(u16 length, FarPtr buffer, u16 mode);

// PUXCDFXF: the full path of a file of a file class, at most 256 bytes with its zero.
u16 get_fullpath(u16 fileClass, char* out, const char* name);
}

extern "C" {
// PUXCPDS and PUXSNCMG: the DCP and SMI interfaces, called with a far pointer to a request
// block; 0 = done.
u16 DCP(FarPtr block);
u16 SMI(FarPtr block);
}

// The security module's audit registration, found at run time in QOVSEC.
using SetAuditEntry = u16 (*)(FarPtr block);

extern "C" {

// PUXRASTD: the RAS list service. block is a far pointer to a request block whose u16 at
// offset 0 is the request code; the service reads and writes the block during the call.
// 0 = done; any other value is the service's failure code, with a detail at offset 4.
u16 PUXRASTI(FarPtr block);
}

extern "C" {

// PUXCPMAN: the first entry of the suite's workstation list (flat address; each entry's u32
// at offset 112 leads to the next, 0 after the last), or null when the list is empty. Called
// only while the caller owns the mutex kWorkstationMutexName.
const void* WS_List_Man_Read();

// PUXCDFXF: the suite's version into 10 bytes at area; the result is not used.
u16 get_nir_version(char* area);
// PUXCDFXF: write their data to "PUXCDFXG.DAT" in the current directory; 0 = written.
u16 write_PPAT();
u16 write_obrin();
}
