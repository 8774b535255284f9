#include "rassrd/core/trace.h"

#include <atomic>

#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace {

// This process's far reference to the trace mask word, and the zero word it refers to until
// the component is registered. Both lie in tiled memory, as the trace service expects.
struct TraceRef {
  FarPtr mask_ref;
  u32 unregistered_mask;
};

TraceRef* Ref() {
  static TraceRef* const ref = [] {
    auto* made = static_cast<TraceRef*>(TiledStatic(sizeof(TraceRef)));
    made->mask_ref = FlatToFar(&made->unregistered_mask);
    return made;
  }();
  return ref;
}

}  // namespace

void RegisterTrace() {
  TraceRef* ref = Ref();
  KYV_INIT_TRACE(FlatToFar(TiledText("PUX")), FlatToFar(&ref->mask_ref), kTraceComponentId);
}

void TraceIfOn(const void* data, u16 length, const char* text, u32 location) {
  const FarPtr mask_ref = std::atomic_ref<FarPtr>(Ref()->mask_ref).load(std::memory_order_relaxed);
  auto* word = static_cast<u32*>(FarToFlat(mask_ref));
  const u32 mask = kTraceMask;
  if ((std::atomic_ref<u32>(*word).load(std::memory_order_relaxed) & mask) != mask) return;
  KYV_TRACE(FlatToFar(data), length, FlatToFar(TiledText(text)), location, mask);
}
