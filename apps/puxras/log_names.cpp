#include "apps/puxras/log_names.h"

#include <utility>

#include "emu/suite/error_log.h"
#include "rassrd/platform/error_log_codes.h"
#include "rassrd/platform/os_errors.h"

namespace puxras {
namespace {

template <std::size_t N>
std::string Find(const std::pair<std::uint32_t, const char*> (&table)[N], std::uint32_t key) {
  for (const auto& [number, name] : table) {
    if (number == key) return name;
  }
  return "";
}

constexpr std::pair<std::uint32_t, const char*> kCalls[] = {
    {kCallOpenSem16, "open a 16-bit system semaphore"},
    {kCallGetSharedMem, "get access to named shared memory"},
    {kCallSetFilePtr, "set a file's read/write position"},
    {kCallDelete, "delete a file"},
    {kCallOpen, "open or create a file"},
    {kCallCopy, "copy a file"},
    {kCallOpenMutex, "open a named mutex"},
    {kCallRequestMutex, "request a named mutex"},
    {kCallReleaseMutex, "release a named mutex"},
    {kCallRead, "read a file"},
    {kCallWrite, "write a file"},
    {kCallClearSem16, "clear a 16-bit system semaphore"},
    {kCallStartProgram, "start a program"},
    {kCallSearchPath, "search a path list"},
};

constexpr std::pair<std::uint32_t, const char*> kClasses[] = {
    {kReasonNoMemory, "memory could not be allocated"},
    {kReasonSrd, "an SRD request failed"},
    {kReasonSmi, "an SMI request failed"},
    {kReasonDcp, "a DCP request failed"},
    {kReasonSecurity, "the security module refused a request or could not be loaded"},
    {kReasonRasList, "the RAS list service failed"},
    {kReasonLoadModule, "a module could not be loaded"},
    {kReasonQueryProc, "a procedure could not be found in a module"},
};

constexpr std::pair<std::uint32_t, const char*> kOwn[] = {
    {emu::kDroppedByRotation, "entries dropped: a rotation removed the oldest file"},
    {emu::kDroppedUnwritten, "entries dropped: a process could not write them"},
};

constexpr std::pair<std::uint32_t, const char*> kReturnCodes[] = {
    {kNoError, "no error"},
    {kErrorInvalidFunction, "invalid function"},
    {kErrorFileNotFound, "file not found"},
    {kErrorPathNotFound, "path not found"},
    {kErrorTooManyOpenFiles, "too many open files"},
    {kErrorAccessDenied, "access denied"},
    {kErrorInvalidHandle, "invalid handle"},
    {kErrorNotEnoughMemory, "not enough memory"},
    {kErrorInvalidAccess, "invalid access"},
    {kErrorInvalidDrive, "invalid drive"},
    {kErrorCurrentDirectory, "the current directory"},
    {kErrorNoMoreFiles, "no more files"},
    {kErrorWriteFault, "write fault"},
    {kErrorReadFault, "read fault"},
    {kErrorGenFailure, "general failure"},
    {kErrorSharingViolation, "sharing violation"},
    {kErrorNotSupported, "not supported"},
    {kErrorFileExists, "file exists"},
    {kErrorCannotMake, "cannot make"},
    {kErrorInvalidParameter, "invalid parameter"},
    {kErrorTooManySemRequests, "too many semaphore requests"},
    {kErrorSemOwnerDied, "semaphore owner died"},
    {kErrorOpenFailed, "open failed"},
    {kErrorBufferOverflow, "buffer overflow"},
    {kErrorDiskFull, "disk full"},
    {kErrorNoMoreSearchHandles, "no more search handles"},
    {kErrorInsufficientBuffer, "insufficient buffer"},
    {kErrorInvalidName, "invalid name"},
    {kErrorInvalidLevel, "invalid level"},
    {kErrorModNotFound, "module not found"},
    {kErrorProcNotFound, "procedure not found"},
    {kErrorNegativeSeek, "negative seek"},
    {kErrorAlreadyExists, "already exists"},
    {kErrorSemNotFound, "semaphore not found"},
    {kErrorBadExeFormat, "bad program format"},
    {kErrorEnvvarNotFound, "environment variable not found"},
    {kErrorFilenameExcedRange, "file name too long"},
    {kErrorNotOwner, "not the owner"},
    {kErrorTimeout, "timed out"},
};

}  // namespace

std::string KindName(std::uint32_t kind) {
  switch (kind) {
    case emu::kLogOwnKind:
      return "log";
    case kKindOsCall:
      return "os-call";
    case kKindSuite:
      return "suite";
    default:
      return "kind " + std::to_string(kind);
  }
}

std::string ReasonName(std::uint32_t kind, std::uint32_t reason) {
  switch (kind) {
    case emu::kLogOwnKind:
      return Find(kOwn, reason);
    case kKindOsCall:
      return Find(kCalls, reason);
    case kKindSuite:
      return Find(kClasses, reason);
    default:
      return "";
  }
}

std::string ReturnCodeName(std::uint32_t code) { return Find(kReturnCodes, code); }

}  // namespace puxras
