#include "emu/host/waiting_requests.h"

#include <cstddef>

#include "emu/host/frames.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/chunk_layout.h"
#include "rassrd/platform/message_layout.h"

namespace emu::host {
namespace {

// Where the handler reads what decides the kind of a request, counted in the message buffer.
constexpr std::size_t kType = kPrefixSize + kHdrType;
constexpr std::size_t kClass = kPrefixSize + kHdrClass;
constexpr std::size_t kFunction = kPrefixSize + kHdrFunction;
constexpr std::size_t kCorrelation = kPrefixSize + kHdrCorrelation;
constexpr std::size_t kChunkIndex = kPrefixSize + kChkReqIndex;

constexpr u16 kAnyFunction = 0xFFFF;

struct WaitingKind {
  u8 type;
  u16 function;     // kAnyFunction: every function
  bool chunk_zero;  // only the first chunk of a retrieval
};

// The requests that may wait, and why. The settings lock and the lock of the handler's state
// are held only for steps that never wait, so the requests that take only those are quick.
constexpr WaitingKind kWaitingKinds[] = {
    // Copies the whole file to the work file first; for "Error Log" after the system log has
    // been suspended and a pause of 2 s.
    {kTypeChunk, kAnyFunction, true},
    // The station query waits up to 5 s for the workstation list's mutex.
    {kTypeQuery, kFunctionStationInfo, false},
    // A transfer-file build waits for the station's build lock, as long as another build
    // runs, and then for the workstation list's mutex.
    {kTypeCreate, kFunctionStationInfo, false},
};

}  // namespace

bool MayWait(std::span<const u8> buffer) {
  if (U8At(buffer, kClass) != kClassRequest) return false;  // the handler answers no other
  const u8 type = U8At(buffer, kType);
  const u16 function = U16At(buffer, kFunction);
  for (const WaitingKind& k : kWaitingKinds) {
    if (k.type != type || (k.function != kAnyFunction && k.function != function)) continue;
    if (k.chunk_zero && U16At(buffer, kChunkIndex) != 0) continue;
    return true;
  }
  return false;
}

RequestKind KindOf(std::span<const u8> buffer) {
  return {U8At(buffer, kType), U8At(buffer, kClass), U16At(buffer, kCorrelation),
          U16At(buffer, kFunction)};
}

bool IsChangeRequest(std::span<const u8> buffer) {
  const u8 type = U8At(buffer, kType);
  return U8At(buffer, kClass) == kClassRequest && (type == kTypeChange || type == kTypeCreate);
}

bool IsChunkRequest(std::span<const u8> buffer, u16* index) {
  if (U8At(buffer, kClass) != kClassRequest || U8At(buffer, kType) != kTypeChunk) return false;
  *index = U16At(buffer, kChunkIndex);
  return true;
}

std::optional<u16> ResponseStatus(std::span<const u8> response) {
  if (response.size() < kHdrStatus + 2) return std::nullopt;
  return U16At(response, kHdrStatus);
}

bool EndsRetrieval(std::span<const u8> response) {
  if (U8At(response, kHdrType) != kTypeChunk || U8At(response, kHdrClass) != kClassResponse) {
    return false;
  }
  return U16At(response, kHdrStatus) != 0 || U8At(response, kChkRspLast) != 0;
}

}  // namespace emu::host
