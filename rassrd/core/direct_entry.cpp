// The direct road: one request handed in by a caller, answered synchronously into the
// caller's buffer, with no security check.
#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/core/export.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/core/router.h"
#include "rassrd/core/trace.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace {
constexpr u32 kLocFile = 0x0400;
}

// block: far pointer to a MessageBlock; out: far pointer to a buffer of at least
// kMaxResponse bytes.
PUX_EXPORT void KYV_SRD_EP_DIRECT(FarPtr block, FarPtr out) {
  RegisterTrace();
  const auto* mb = static_cast<const u8*>(FarToFlat(block));
  const auto* buffer = static_cast<const u8*>(FarToFlat(GetU32(mb + kMbData)));
  const u16 data_length = GetU16(mb + kMbDataLength);
  Request request{nullptr, 0};
  if (buffer != nullptr && data_length > kPrefixSize) {
    request = {buffer + kPrefixSize, static_cast<u32>(data_length - kPrefixSize)};
  }
  u8* response = nullptr;
  if (RequestU8(request, kHdrClass) == kClassRequest) DispatchRequest(request, &response);
  if (response == nullptr) return;
  PutU16(response + kHdrCorrelation, RequestU16(request, kHdrCorrelation));
  std::memcpy(FarToFlat(out), response, GetU16(response + kHdrLength));
  m32free(response, ALLOC_LOC);
}
