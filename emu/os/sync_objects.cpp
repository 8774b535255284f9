// Named mutexes and 16-bit semaphores as process-shared pthread objects inside shared
// objects. Mutexes are robust: a holder that dies does not block the station for ever.
#include "emu/os/sync_objects.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <vector>

#include "emu/os/faults.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_sync.h"

namespace emu {
namespace {

// The owner and depth are kept beside the lock so a release by a thread that does not own
// it is refused before it reaches the lock, as OS/2 refuses it.
struct MutexObject {
  pthread_mutex_t m;
  pid_t owner;  // thread id of the owner, 0 when free
  u32 depth;    // requests of the owner not yet released
};

struct Sem16Object {
  pthread_mutex_t m;
  pthread_cond_t c;
  u32 set;
  u32 clears;
};

std::atomic<u32> g_mutex_cap{0};

// Handles of this process: index + 1 into the table; 0 is never a handle.
struct HandleTable {
  std::mutex lock;
  std::vector<void*> slots;

  u32 Add(void* p) {
    std::lock_guard<std::mutex> g(lock);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] == nullptr) {
        slots[i] = p;
        return static_cast<u32>(i + 1);
      }
    }
    slots.push_back(p);
    return static_cast<u32>(slots.size());
  }
  void* Get(u32 h) {
    std::lock_guard<std::mutex> g(lock);
    return h == 0 || h > slots.size() ? nullptr : slots[h - 1];
  }
  bool Remove(u32 h) {
    std::lock_guard<std::mutex> g(lock);
    if (h == 0 || h > slots.size() || slots[h - 1] == nullptr) return false;
    slots[h - 1] = nullptr;
    return true;
  }
};

HandleTable& Mutexes() {
  static HandleTable t;
  return t;
}
HandleTable& Sems() {
  static HandleTable t;
  return t;
}

void InitMutex(pthread_mutex_t* m, int type) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, type);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
}

timespec Deadline(clockid_t clock, u32 ms) {
  timespec ts{};
  clock_gettime(clock, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Locks a semaphore's inner mutex, taking over from a holder that died.
void LockSem(Sem16Object* s) {
  if (pthread_mutex_lock(&s->m) == EOWNERDEAD) pthread_mutex_consistent(&s->m);
}

}  // namespace

u32 SyncObjectSize(ObjectKind kind) {
  return kind == ObjectKind::Mutex32 ? sizeof(MutexObject) : sizeof(Sem16Object);
}

void InitSyncObject(ObjectKind kind, void* p) {
  if (kind == ObjectKind::Mutex32) {
    auto* mo = static_cast<MutexObject*>(p);
    InitMutex(&mo->m, PTHREAD_MUTEX_RECURSIVE);
    mo->owner = 0;
    mo->depth = 0;
    return;
  }
  auto* s = static_cast<Sem16Object*>(p);
  InitMutex(&s->m, PTHREAD_MUTEX_NORMAL);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&s->c, &ca);
  pthread_condattr_destroy(&ca);
  s->set = 0;
}

ApiRet CreateMutexSem(const char* name) {
  void* p;
  return SharedCreate(name, ObjectKind::Mutex32, SyncObjectSize(ObjectKind::Mutex32), &p);
}

ApiRet CreateSem16(const char* name) {
  void* p;
  return SharedCreate(name, ObjectKind::Sem16, SyncObjectSize(ObjectKind::Sem16), &p);
}

void SetMutexWaitCap(u32 ms) { g_mutex_cap.store(ms); }

ApiRet OsSemSet16(HSem16 h) {
  auto* s = static_cast<Sem16Object*>(Sems().Get(h));
  if (s == nullptr) return kErrorInvalidHandle;
  LockSem(s);
  s->set = 1;
  pthread_mutex_unlock(&s->m);
  return kNoError;
}

ApiRet SemClearCount16(HSem16 h, u32* count) {
  auto* s = static_cast<Sem16Object*>(Sems().Get(h));
  if (s == nullptr) return kErrorInvalidHandle;
  LockSem(s);
  *count = s->clears;
  pthread_mutex_unlock(&s->m);
  return kNoError;
}

ApiRet SemWaitClear16(HSem16 h, u32 seen, u32 timeoutMs) {
  auto* s = static_cast<Sem16Object*>(Sems().Get(h));
  if (s == nullptr) return kErrorInvalidHandle;
  const timespec until = Deadline(CLOCK_MONOTONIC, timeoutMs);
  LockSem(s);
  int rc = 0;
  while (s->clears == seen && rc != ETIMEDOUT) {
    rc = timeoutMs == kWaitForever ? pthread_cond_wait(&s->c, &s->m)
                                   : pthread_cond_timedwait(&s->c, &s->m, &until);
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(&s->m);
      rc = 0;
    }
  }
  const bool cleared = s->clears != seen;
  pthread_mutex_unlock(&s->m);
  return cleared ? kNoError : kErrorTimeout;
}

}  // namespace emu

using emu::MutexObject;

namespace {

// The calling thread's id, asked of the kernel once per thread: mutex requests and releases
// check it every time. A forked child's thread is another one, so fork forgets it.
thread_local pid_t t_tid = 0;

pid_t ThisThread() {
  static const bool forget_on_fork = pthread_atfork(nullptr, nullptr, [] { t_tid = 0; }) == 0;
  (void)forget_on_fork;
  if (t_tid == 0) t_tid = gettid();
  return t_tid;
}

}  // namespace

ApiRet OsOpenMutexSem(const char* name, HMtx* h) {
  if (ApiRet rc = FaultCheck(FaultOp::MutexOpen)) return rc;
  void* p;
  const ApiRet rc = emu::SharedFind(name, emu::ObjectKind::Mutex32, &p);
  if (rc == kErrorFileNotFound) return kErrorSemNotFound;
  if (rc != kNoError) return rc;
  *h = emu::Mutexes().Add(p);
  return kNoError;
}

ApiRet OsRequestMutexSem(HMtx h, u32 timeoutMs) {
  auto* m = static_cast<MutexObject*>(emu::Mutexes().Get(h));
  if (m == nullptr) return kErrorInvalidHandle;
  if (ApiRet rc = FaultCheck(FaultOp::MutexRequest)) return rc;
  const u32 cap = emu::g_mutex_cap.load();
  if (cap != 0 && timeoutMs > cap) timeoutMs = cap;
  int rc;
  if (timeoutMs == kWaitForever) {
    rc = pthread_mutex_lock(&m->m);
  } else {
    const timespec until = emu::Deadline(CLOCK_REALTIME, timeoutMs);
    rc = pthread_mutex_timedlock(&m->m, &until);
  }
  if (rc == 0) {
    std::atomic_ref<pid_t>(m->owner).store(ThisThread());
    ++m->depth;
    return kNoError;
  }
  if (rc == EOWNERDEAD) {
    // The holder died holding it: make it usable for the next request and report the loss.
    pthread_mutex_consistent(&m->m);
    std::atomic_ref<pid_t>(m->owner).store(0);
    m->depth = 0;
    pthread_mutex_unlock(&m->m);
    return kErrorSemOwnerDied;
  }
  if (rc == ETIMEDOUT) return kErrorTimeout;
  return kErrorInvalidHandle;
}

ApiRet OsReleaseMutexSem(HMtx h) {
  auto* m = static_cast<MutexObject*>(emu::Mutexes().Get(h));
  if (m == nullptr) return kErrorInvalidHandle;
  if (ApiRet rc = FaultCheck(FaultOp::MutexRelease)) return rc;
  if (std::atomic_ref<pid_t>(m->owner).load() != ThisThread()) return kErrorNotOwner;
  if (--m->depth == 0) std::atomic_ref<pid_t>(m->owner).store(0);
  return pthread_mutex_unlock(&m->m) == 0 ? kNoError : kErrorNotOwner;
}

ApiRet OsCloseMutexSem(HMtx h) {
  return emu::Mutexes().Remove(h) ? kNoError : kErrorInvalidHandle;
}

ApiRet OsOpenSem16(HSem16* h, const char* name) {
  if (ApiRet rc = FaultCheck(FaultOp::SemOpen)) return rc;
  void* p;
  const ApiRet rc = emu::SharedFind(name, emu::ObjectKind::Sem16, &p);
  if (rc == kErrorFileNotFound) return kErrorSemNotFound;
  if (rc != kNoError) return rc;
  *h = emu::Sems().Add(p);
  return kNoError;
}

ApiRet OsSemClear16(HSem16 h) {
  auto* s = static_cast<emu::Sem16Object*>(emu::Sems().Get(h));
  if (s == nullptr) return kErrorInvalidHandle;
  if (ApiRet rc = FaultCheck(FaultOp::SemClear)) return rc;
  emu::LockSem(s);
  s->set = 0;
  ++s->clears;
  pthread_cond_broadcast(&s->c);
  pthread_mutex_unlock(&s->m);
  return kNoError;
}

ApiRet OsCloseSem16(HSem16 h) { return emu::Sems().Remove(h) ? kNoError : kErrorInvalidHandle; }
