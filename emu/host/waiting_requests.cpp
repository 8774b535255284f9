#include "emu/host/waiting_requests.h"

#include <cstddef>

#include "emu/host/frames.h"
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

u8 ByteAt(std::span<const u8> b, std::size_t at) { return at < b.size() ? b[at] : 0; }

u16 Le16At(std::span<const u8> b, std::size_t at) {
  return static_cast<u16>(ByteAt(b, at) | (ByteAt(b, at + 1) << 8));
}

}  // namespace

bool MayWait(std::span<const u8> buffer) {
  if (ByteAt(buffer, kClass) != kClassRequest) return false;  // the handler answers no other
  const u8 type = ByteAt(buffer, kType);
  const u16 function = Le16At(buffer, kFunction);
  for (const WaitingKind& k : kWaitingKinds) {
    if (k.type != type || (k.function != kAnyFunction && k.function != function)) continue;
    if (k.chunk_zero && Le16At(buffer, kChunkIndex) != 0) continue;
    return true;
  }
  return false;
}

RequestKind KindOf(std::span<const u8> buffer) {
  return {ByteAt(buffer, kType), ByteAt(buffer, kClass), Le16At(buffer, kCorrelation), Le16At(buffer, kFunction)};
}

bool IsChangeRequest(std::span<const u8> buffer) {
  const u8 type = ByteAt(buffer, kType);
  return ByteAt(buffer, kClass) == kClassRequest && (type == kTypeChange || type == kTypeCreate);
}

bool IsChunkRequest(std::span<const u8> buffer, u16* index) {
  if (ByteAt(buffer, kClass) != kClassRequest || ByteAt(buffer, kType) != kTypeChunk) return false;
  *index = Le16At(buffer, kChunkIndex);
  return true;
}

std::optional<u16> ResponseStatus(std::span<const u8> response) {
  if (response.size() < kHdrStatus + 2) return std::nullopt;
  return Le16At(response, kHdrStatus);
}

bool EndsRetrieval(std::span<const u8> response) {
  if (ByteAt(response, kHdrType) != kTypeChunk ||
      ByteAt(response, kHdrClass) != kClassResponse) {
    return false;
  }
  return Le16At(response, kHdrStatus) != 0 || ByteAt(response, kChkRspLast) != 0;
}

}  // namespace emu::host
