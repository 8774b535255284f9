#include "rassrd/core/error_log.h"

#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

void LogError(u32 kind, u32 reason, u32 code, u32 extra, const void* data, u16 length,
              u32 location) {
  KYV_LOGERR(kind, reason, code, extra, length, FlatToFar(data), location);
}

void LogNoMemory(u32 location) {
  LogError(kKindSuite, kReasonNoMemory, 0, 0, nullptr, 0, location);
}
