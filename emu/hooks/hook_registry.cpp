#include "emu/hooks/hook_registry.h"

#include <cstring>

#include "emu/os/shared_objects.h"
#include "emu/os/sync_objects.h"
#include "emu/os/tiled_area.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_entries.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_sync.h"

namespace emu {
namespace {

constexpr const char* kObject = "\\SHAREMEM\\PUXHOOKS.REG";
constexpr const char* kLock = "\\SEM32\\PUXHOOKS.REG";
constexpr u32 kPlaces = 3;
constexpr u32 kHooksPerPlace = 16;

struct Registry {
  u32 next_handle;
  Hook hooks[kHooksPerPlace];  // handle 0: free
};

Registry* Registries() {
  void* p = nullptr;
  if (SharedFind(kObject, ObjectKind::Memory, &p) == kNoError) return static_cast<Registry*>(p);
  if (SharedCreate(kObject, ObjectKind::Memory, sizeof(Registry) * kPlaces, &p) ==
      kErrorAlreadyExists)
    SharedFind(kObject, ObjectKind::Memory, &p);
  return static_cast<Registry*>(p);
}

// Holds the registries' lock for its life; locked() is false without a station.
class Locked {
 public:
  Locked() {
    if (OsOpenMutexSem(kLock, &h_) != kNoError) {
      CreateMutexSem(kLock);
      if (OsOpenMutexSem(kLock, &h_) != kNoError) return;
    }
    const ApiRet rc = OsRequestMutexSem(h_, kWaitForever);
    ok_ = rc == kNoError ||
          (rc == kErrorSemOwnerDied && OsRequestMutexSem(h_, kWaitForever) == kNoError);
  }
  ~Locked() {
    if (ok_) OsReleaseMutexSem(h_);
    if (h_ != 0) OsCloseMutexSem(h_);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  bool locked() const { return ok_; }

 private:
  HMtx h_ = 0;
  bool ok_ = false;
};

}  // namespace

const char* HookPlaceName(HookPlace place) {
  switch (place) {
    case HookPlace::Dcp:
      return "dcp";
    case HookPlace::Smi:
      return "smi";
    case HookPlace::Security:
      return "security";
  }
  return "?";
}

u32 HookAttach(HookPlace place, FarPtr routine) {
  Locked lock;
  Registry* regs = Registries();
  if (!lock.locked() || regs == nullptr) return 0;
  Registry& r = regs[static_cast<u32>(place)];
  for (Hook& h : r.hooks) {
    if (h.handle != 0) continue;
    // Handles count up from a base of the place's own, so a handle names its place.
    if (r.next_handle == 0) r.next_handle = (static_cast<u32>(place) + 1) << 24;
    h.handle = ++r.next_handle;
    h.routine = routine;
    return h.handle;
  }
  return 0;
}

bool HookDetach(HookPlace place, u32 handle) {
  Locked lock;
  Registry* regs = Registries();
  if (!lock.locked() || regs == nullptr || handle == 0) return false;
  for (Hook& h : regs[static_cast<u32>(place)].hooks) {
    if (h.handle == handle) {
      h = Hook{0, 0};
      return true;
    }
  }
  return false;
}

void HookClear(HookPlace place) {
  Locked lock;
  Registry* regs = Registries();
  if (!lock.locked() || regs == nullptr) return;
  for (Hook& h : regs[static_cast<u32>(place)].hooks) h = Hook{0, 0};
}

std::vector<Hook> HookList(HookPlace place) {
  std::vector<Hook> out;
  Locked lock;
  Registry* regs = Registries();
  if (!lock.locked() || regs == nullptr) return out;
  for (const Hook& h : regs[static_cast<u32>(place)].hooks) {
    if (h.handle != 0) out.push_back(h);
  }
  return out;
}

unsigned HookRaise(HookPlace place, const std::string& event) {
  const std::vector<Hook> hooks = HookList(place);
  auto* text = static_cast<char*>(PrivateAlloc(event.size() + 1));
  if (text == nullptr) return 0;
  std::memcpy(text, event.c_str(), event.size() + 1);
  using AuditRoutine = void (*)(FarPtr place, FarPtr event);
  for (const Hook& h : hooks) {
    reinterpret_cast<AuditRoutine>(OsEntryRoutine(h.routine))(
        FlatToFar(TiledText(HookPlaceName(place))), FlatToFar(text));
  }
  PrivateFree(text);
  return static_cast<unsigned>(hooks.size());
}

}  // namespace emu
