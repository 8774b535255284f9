#include "rassrd/core/srd_gateway.h"

#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/core/trace.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace {
constexpr u32 kLocFile = 0x0C00;
constexpr u16 kBlockTraceLength = 16;
}  // namespace

void CallSrd(FarPtr block) {
  const auto* b = static_cast<const u8*>(FarToFlat(block));
  // A send is shown by the data it carries, any other request by its block.
  const void* data = b;
  u16 length = kBlockTraceLength;
  if (GetU16(b + kMbKind) == kSrdSend) {
    data = FarToFlat(GetU32(b + kMbData));
    length = GetU16(b + kMbDataLength);
  }
  TraceIfOn(data, length, "Calling SRD", LOG_LOC);
  SRD(block);
  TraceIfOn(b, kBlockTraceLength, "Returning from SRD", LOG_LOC);
  const u16 rc = GetU16(b + kMbReturnCode);
  if (rc != 0 && rc != kSrdQuietFailure) {
    LogError(kKindSuite, kReasonSrd, rc, 0, data, length, LOG_LOC);
  }
}
