// The system error log is copied while the system log program has its writing suspended:
// "/S" runs to its end, then a pause lets the logger finish what it was writing; "/R" is
// started after the copy, whatever the copy gave, and not waited for.
#include "rassrd/retrieval/work_file.h"

#include <cstring>

#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/os_programs.h"
#include "rassrd/platform/os_sleep.h"
#include "rassrd/retrieval/retrieval_layout.h"

namespace {

constexpr u32 kLocFile = 0x4400;
constexpr char kSysLogProgram[] = "SYSLOG.EXE";
// Argument blocks: the program name, the argument text, and the empty string that ends them.
constexpr char kSuspendArgs[] = "SYSLOG.EXE\0/S\0";
constexpr char kResumeArgs[] = "SYSLOG.EXE\0/R\0";
constexpr u32 kFailNameBuffer = 10;
constexpr u32 kSysLogPauseMs = 2000;
constexpr char kSystemLogFile[] = "LOG0001.DAT";
constexpr char kMessageLogPath[] = "x:\\NIR\\PUX.DAT";

ApiRet RunSysLog(u32 how, const char* args) {
  const u32 mark = ScratchMark();
  auto* fail = static_cast<char*>(ScratchAlloc(kFailNameBuffer));
  auto* result = static_cast<OsResultCodes*>(ScratchAlloc(sizeof(OsResultCodes)));
  const ApiRet rc = OsExecPgm(fail, kFailNameBuffer, how, args, nullptr, result, kSysLogProgram);
  ScratchRelease(mark);
  return rc;
}

}  // namespace

u16 PrepareWorkFile(const Request& request) {
  const u32 mark = ScratchMark();
  auto* name = static_cast<char*>(ScratchAlloc(kSourceNameBuffer));
  auto* full = static_cast<char*>(ScratchAlloc(kSourcePathBuffer));
  const u32 length = RequestStringLength(request, kChkReqName, 0);
  // A name that does not fit the buffer is neither of the two literals, nor copied.
  const bool fits = length < kSourceNameBuffer;
  if (fits) RequestField(request, kChkReqName, length, reinterpret_cast<u8*>(name));
  const char* source = nullptr;
  u32 call = 0;
  ApiRet failure = 0;
  ApiRet copy = 0;
  bool suspended = false;
  if (fits && std::strcmp(name, kErrorLogName) == 0) {
    call = kCallStartProgram;
    failure = RunSysLog(kExecSync, kSuspendArgs);
    OsSleep(kSysLogPauseMs);
    suspended = failure == kNoError;
    if (failure == kNoError) {
      call = kCallSearchPath;
      failure = OsSearchPath(kSearchEnvironment | kSearchIgnoreNetErrors, "DPATH", kSystemLogFile,
                             full, kSourcePathBuffer);
      source = full;
    }
  } else if (fits && std::strcmp(name, kMessageLogName) == 0) {
    std::memcpy(name, kMessageLogPath, sizeof kMessageLogPath);
    u32 disk = 0;
    u32 map = 0;
    OsQueryCurrentDisk(&disk, &map);
    name[0] = static_cast<char>('A' + disk - 1);
    source = name;
  } else if (fits) {
    source = name;
  }
  if (failure == kNoError) {
    call = kCallCopy;
    // A name too long for the buffer fails as a copy of a name too long for the system.
    copy =
        source != nullptr ? OsCopy(source, kWorkFileName, kCopyReplace) : kErrorFilenameExcedRange;
  }
  if (suspended) {
    const ApiRet resume = RunSysLog(kExecAsync, kResumeArgs);
    if (resume != kNoError && failure == kNoError) {
      call = kCallStartProgram;
      failure = resume;
    }
  }
  u16 status = kStatusDone;
  if (failure != kNoError || copy != kNoError) {
    LogError(kKindOsCall, call, failure, copy, nullptr, 0, LOG_LOC);
    status = copy != kNoError ? kStatusPath : kStatusResource;
  }
  ScratchRelease(mark);
  return status;
}
