// Messages arriving on the mailslot: checked by the security module when security is on,
// routed, and answered through the SRD in a SendBlock that owns the response until the SRD
// reports the send complete.
#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/core/module_state.h"
#include "rassrd/core/router.h"
#include "rassrd/core/srd_gateway.h"
#include "rassrd/mailslot/callbacks.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace {

constexpr u32 kLocFile = 0x1800;
constexpr u16 kValidateMode = 1;
constexpr u16 kNoMemoryForSend = 3;

}  // namespace

void OnMailslotMessage(FarPtr block) {
  auto* mb = static_cast<u8*>(FarToFlat(block));
  const u16 data_length = GetU16(mb + kMbDataLength);
  const FarPtr data = GetU32(mb + kMbData);
  if (StateGet(StateWord::SecurityEnabled) != 0) {
    const u16 verdict = ValidateRequest(data_length, data, kValidateMode);
    if (verdict != 0) {
      LogError(kKindSuite, kReasonSecurity, verdict, 0, nullptr, 0, LOG_LOC);
      return;
    }
  }
  PutU16(mb + kMbReturnCode, 0);
  const auto* buffer = static_cast<const u8*>(FarToFlat(data));
  Request request{nullptr, 0};
  if (buffer != nullptr && data_length > kPrefixSize) {
    request = {buffer + kPrefixSize, static_cast<u32>(data_length - kPrefixSize)};
  }
  auto* send = static_cast<u8*>(m32allc(kMessageBlockSize, ALLOC_LOC));
  if (send == nullptr) {
    LogNoMemory(LOG_LOC);
    PutU16(mb + kMbReturnCode, kNoMemoryForSend);
    return;
  }
  u8* response = nullptr;
  if (RequestU8(request, kHdrClass) == kClassRequest) DispatchRequest(request, &response);
  if (response == nullptr) {
    m32free(send, ALLOC_LOC);
    return;
  }
  PutU16(send + kMbKind, kSrdSend);
  PutU16(send + kMbReturnCode, 0);
  PutU32(send + kMbSender, GetU32(mb + kMbSender));
  PutU32(send + kMbMailslot, StateGet(StateWord::MailslotHandle));
  PutU32(send + kMbUser, StateGet(StateWord::SrdUserHandle));
  PutU16(send + kMbDataLength, GetU16(response + kHdrLength));
  PutU32(send + kMbData, FlatToFar(response));
  PutU32(send + kMbCompletion, OnSendCompleteEntry());
  PutU16(response + kHdrCorrelation, RequestU16(request, kHdrCorrelation));
  CallSrd(FlatToFar(send));
}

void OnSendComplete(FarPtr block) {
  auto* send = static_cast<u8*>(FarToFlat(block));
  PutU16(send + kMbReturnCode, 0);
  if (GetU16(send + kMbKind) != kSrdSend) return;
  m32free(FarToFlat(GetU32(send + kMbData)), ALLOC_LOC);
  m32free(send, ALLOC_LOC);
}
