#include "emu/host/waiting_requests.h"

#include <cstddef>

#include "emu/host/frames.h"

namespace emu::host {
namespace {

// Where the handler reads what decides the kind of a request, counted in the message buffer.
constexpr std::size_t kType = kPrefixSize + 0;
constexpr std::size_t kClass = kPrefixSize + 1;
constexpr std::size_t kFunction = kPrefixSize + 6;
constexpr std::size_t kCorrelation = kPrefixSize + 2;
constexpr std::size_t kChunkIndex = kPrefixSize + 10;

// Where a chunk response says how it ends, counted in the response.
constexpr std::size_t kResponseType = 0;
constexpr std::size_t kResponseClass = 1;
constexpr std::size_t kResponseStatus = 4;
constexpr std::size_t kLastChunk = 11;

constexpr u8 kRequestClass = 1;
constexpr u8 kResponseClassValue = 2;
constexpr u8 kChunkType = 3;  // a chunk, whatever the function
constexpr u8 kChangeType = 1;
constexpr u8 kCreateType = 6;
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
    {kChunkType, kAnyFunction, true},
    // The station query waits up to 5 s for the workstation list's mutex.
    {5, 2, false},
    // A transfer-file build waits for the station's build lock, as long as another build
    // runs, and then for the workstation list's mutex.
    {6, 2, false},
};

u8 ByteAt(std::span<const u8> b, std::size_t at) { return at < b.size() ? b[at] : 0; }

u16 Le16At(std::span<const u8> b, std::size_t at) {
  return static_cast<u16>(ByteAt(b, at) | (ByteAt(b, at + 1) << 8));
}

}  // namespace

bool MayWait(std::span<const u8> buffer) {
  if (ByteAt(buffer, kClass) != kRequestClass) return false;  // the handler answers no other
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
  return ByteAt(buffer, kClass) == kRequestClass && (type == kChangeType || type == kCreateType);
}

bool IsChunkRequest(std::span<const u8> buffer, u16* index) {
  if (ByteAt(buffer, kClass) != kRequestClass || ByteAt(buffer, kType) != kChunkType) return false;
  *index = Le16At(buffer, kChunkIndex);
  return true;
}

std::optional<u16> ResponseStatus(std::span<const u8> response) {
  if (response.size() < kResponseStatus + 2) return std::nullopt;
  return Le16At(response, kResponseStatus);
}

bool EndsRetrieval(std::span<const u8> response) {
  if (ByteAt(response, kResponseType) != kChunkType ||
      ByteAt(response, kResponseClass) != kResponseClassValue) {
    return false;
  }
  return Le16At(response, kResponseStatus) != 0 || ByteAt(response, kLastChunk) != 0;
}

}  // namespace emu::host
