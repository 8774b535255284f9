// Named mutexes and 16-bit semaphores inside shared objects, each built on what the kernel
// keeps consistent when a process dies at any point: mutexes are robust process-shared pthread
// mutexes (a holder that dies does not block the station for ever), and a 16-bit semaphore is a
// futex word that counts its clears. Every timed wait runs on CLOCK_MONOTONIC, so a step of the
// wall clock neither lengthens nor shortens it.
#include "emu/os/sync_objects.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>
#include <new>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "emu/os/faults.h"
#include "emu/os/sync_steps.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_sync.h"

namespace emu {
namespace {

// The owner and depth are kept beside the lock so a release by a thread that does not own
// it is refused before it reaches the lock, as OS/2 refuses it. The owner is written only by
// the thread that holds the lock, and a release only asks whether it is the caller: the
// caller finds its own id there exactly when it stored it itself and has not cleared it, so
// relaxed order does (a stronger store would cost a locked instruction per request and
// release).
struct MutexObject {
  pthread_mutex_t m;
  pid_t owner;  // thread id of the owner, 0 when free
  u32 depth;    // requests of the owner not yet released
};

void SetOwner(MutexObject* m, pid_t owner) {
  std::atomic_ref<pid_t>(m->owner).store(owner, std::memory_order_relaxed);
}
pid_t OwnerOf(MutexObject* m) {
  return std::atomic_ref<pid_t>(m->owner).load(std::memory_order_relaxed);
}

// No lock and no list of waiters: a clear counts itself and wakes every waiter in one system
// call, and a waiter sleeps in the kernel only while the count is the one it saw. A process
// killed anywhere has so done a whole clear or none, and leaves nothing that others wait for.
struct Sem16Object {
  u32 clears;  // the futex word: clears since the object was made
  u32 set_at;  // clears + 1 at the owner's last set: the semaphore is set while that holds
};

std::atomic<u32> g_mutex_cap{0};

enum class Table : unsigned { kMutexes, kSems, kCount };

// The slot each thread owns in each table: the slot of the first handle it closed there. A
// request opens and closes the same few objects every time, and the thread's next open that
// finds its own slot free takes it, and the close of it gives it back, each with a plain
// store instead of a compare-and-swap: no other thread's open takes an owned slot. A free
// owned slot holds the closed mark, so its handle is refused meanwhile; a thread that ends
// gives its slots back.
struct OwnSlots {
  std::array<u32, static_cast<unsigned>(Table::kCount)> handle{};
  ~OwnSlots();
};
thread_local OwnSlots t_own;

// Handles of this process: index + 1 into the table; 0 is never a handle. Every request and
// release looks its handle up, so a lookup takes no lock: the slots are atomics, in chunks
// that stay for the life of the process once made, and an open or a close claims or clears
// one slot with one atomic step (of a thread's own slot, with a plain store). Two closes of
// one handle at the same moment may then both succeed; nothing else about the slot changes.
class HandleTable {
 public:
  constexpr explicit HandleTable(Table table) : table_(static_cast<unsigned>(table)) {}

  // The handle of p: this thread's own when it is free, else the lowest free one; 0 when the
  // table is full or no chunk can be made.
  u32 Add(void* p) {
    if (const u32 own = t_own.handle[table_]; own != 0) {
      std::atomic<void*>* slot = Slot(own);
      if (slot->load(std::memory_order_relaxed) == Closed()) {
        slot->store(p, std::memory_order_release);
        return own;
      }
    }
    for (std::size_t c = 0; c < kChunks; ++c) {
      Chunk* chunk = MadeChunk(c);
      if (chunk == nullptr) return 0;
      for (std::size_t i = 0; i < kChunkSlots; ++i) {
        void* free = nullptr;
        if (chunk->slot[i].load(std::memory_order_relaxed) == nullptr &&
            chunk->slot[i].compare_exchange_strong(free, p, std::memory_order_acq_rel)) {
          return static_cast<u32>(c * kChunkSlots + i + 1);
        }
      }
    }
    return 0;
  }
  void* Get(u32 h) const {
    const std::atomic<void*>* slot = Slot(h);
    void* p = slot == nullptr ? nullptr : slot->load(std::memory_order_acquire);
    return p == Closed() ? nullptr : p;
  }
  // Closes h. Its slot becomes this thread's own when the thread owns none yet.
  bool Remove(u32 h) {
    std::atomic<void*>* slot = Slot(h);
    if (slot == nullptr) return false;
    void* open = slot->load(std::memory_order_relaxed);
    if (open == nullptr || open == Closed()) return false;
    u32& own = t_own.handle[table_];
    if (h == own) {
      slot->store(Closed(), std::memory_order_release);
      return true;
    }
    std::atomic<bool>* owned = Owned(h);
    const bool others = owned->load(std::memory_order_acquire);
    const bool adopt = own == 0 && !others;
    // Another thread's own slot stays its own: free, it holds the closed mark.
    void* mark = adopt || others ? Closed() : nullptr;
    if (!slot->compare_exchange_strong(open, mark, std::memory_order_acq_rel)) return false;
    if (adopt) {
      owned->store(true, std::memory_order_release);
      own = h;
    } else if (mark != nullptr && !owned->load(std::memory_order_acquire)) {
      // Its owner ended meanwhile and gave up the slot: free it for anyone.
      Release(h);
    }
    return true;
  }
  // Gives back the slot a thread owned: free for any open again, unless it is still open.
  void Disown(u32 h) {
    Owned(h)->store(false, std::memory_order_release);
    Release(h);
  }

 private:
  static constexpr std::size_t kChunkSlots = 1024;
  static constexpr std::size_t kChunks = 1024;
  struct Chunk {
    std::array<std::atomic<void*>, kChunkSlots> slot;
    std::array<std::atomic<bool>, kChunkSlots> owned;  // some thread's own slot
  };

  // A free owned slot, or one whose owner gave it up: free for any open.
  void Release(u32 h) {
    void* mark = Closed();
    Slot(h)->compare_exchange_strong(mark, nullptr, std::memory_order_acq_rel);
  }
  std::atomic<bool>* Owned(u32 h) const {
    return &chunks_[(h - 1) / kChunkSlots]
                .load(std::memory_order_acquire)
                ->owned[(h - 1) % kChunkSlots];
  }

  // What a kept slot holds: an address no object has.
  static void* Closed() {
    static char mark;
    return &mark;
  }
  // Chunk c, made when it is not there yet; null when there is no memory for it.
  Chunk* MadeChunk(std::size_t c) {
    Chunk* chunk = chunks_[c].load(std::memory_order_acquire);
    if (chunk != nullptr) return chunk;
    std::lock_guard<std::mutex> g(grow_);
    chunk = chunks_[c].load(std::memory_order_relaxed);
    if (chunk == nullptr) {
      chunk = new (std::nothrow) Chunk{};
      chunks_[c].store(chunk, std::memory_order_release);
    }
    return chunk;
  }
  std::atomic<void*>* Slot(u32 h) const {
    if (h == 0 || h > kChunks * kChunkSlots) return nullptr;
    Chunk* chunk = chunks_[(h - 1) / kChunkSlots].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : &chunk->slot[(h - 1) % kChunkSlots];
  }

  unsigned table_;
  std::array<std::atomic<Chunk*>, kChunks> chunks_{};
  std::mutex grow_;
};

// Constant-initialised: every request and release reaches them without a first-use check.
constinit HandleTable g_tables[] = {HandleTable(Table::kMutexes), HandleTable(Table::kSems)};

HandleTable& TableOf(Table table) { return g_tables[static_cast<unsigned>(table)]; }
HandleTable& Mutexes() { return TableOf(Table::kMutexes); }
HandleTable& Sems() { return TableOf(Table::kSems); }

OwnSlots::~OwnSlots() {
  for (unsigned t = 0; t < handle.size(); ++t) {
    if (handle[t] != 0) TableOf(static_cast<Table>(t)).Disown(handle[t]);
  }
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

timespec Deadline(u32 ms) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

std::atomic_ref<u32> Word(u32& w) { return std::atomic_ref<u32>(w); }

// Not FUTEX_PRIVATE_FLAG: the word is shared with other processes.
long Futex(u32* word, int op, u32 val, const timespec* ts, u32* word2, u32 val3) {
  return syscall(SYS_futex, word, op, val, ts, word2, val3);
}

// A timed lock of a robust mutex against CLOCK_MONOTONIC. ThreadSanitizer does not intercept
// pthread_mutex_clocklock, so it is told of the lock here (as of a trylock) or it would take
// every section under the mutex for a race and its unlock for an error.
int LockUntil(pthread_mutex_t* m, const timespec& until) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
  const int rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
  const bool got = rc == 0 || rc == EOWNERDEAD;
  __tsan_mutex_post_lock(m, __tsan_mutex_try_lock | (got ? 0 : __tsan_mutex_try_lock_failed), 0);
  return rc;
#else
  return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
#endif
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
  Word(s->set_at).store(Word(s->clears).load());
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
  SyncStepReached(SyncStep::kSetBegin);
  Word(s->set_at).store(Word(s->clears).load() + 1);
  SyncStepReached(SyncStep::kSetEnd);
  return kNoError;
}

ApiRet SemClearCount16(HSem16 h, u32* count) {
  auto* s = static_cast<Sem16Object*>(Sems().Get(h));
  if (s == nullptr) return kErrorInvalidHandle;
  *count = Word(s->clears).load();
  return kNoError;
}

ApiRet SemWaitClear16(HSem16 h, u32 seen, u32 timeoutMs) {
  auto* s = static_cast<Sem16Object*>(Sems().Get(h));
  if (s == nullptr) return kErrorInvalidHandle;
  SyncStepReached(SyncStep::kWaitBegin);
  const timespec until = Deadline(timeoutMs);
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, so a wait woken early by a
  // signal sleeps on to the same end.
  const timespec* limit = timeoutMs == kWaitForever ? nullptr : &until;
  while (Word(s->clears).load() == seen) {
    SyncStepReached(SyncStep::kWaitSleeping);
    const long rc =
        Futex(&s->clears, FUTEX_WAIT_BITSET, seen, limit, nullptr, FUTEX_BITSET_MATCH_ANY);
    const int error = rc == 0 ? 0 : errno;
    SyncStepReached(SyncStep::kWaitWoken);
    if (error == ETIMEDOUT) break;
    if (error != 0 && error != EAGAIN && error != EINTR) return kErrorInvalidHandle;
  }
  return Word(s->clears).load() != seen ? kNoError : kErrorTimeout;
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
  return *h == 0 ? kErrorNotEnoughMemory : kNoError;
}

ApiRet OsRequestMutexSem(HMtx h, u32 timeoutMs) {
  auto* m = static_cast<MutexObject*>(emu::Mutexes().Get(h));
  if (m == nullptr) return kErrorInvalidHandle;
  if (ApiRet rc = FaultCheck(FaultOp::MutexRequest)) return rc;
  const u32 cap = emu::g_mutex_cap.load();
  if (cap != 0 && timeoutMs > cap) timeoutMs = cap;
  const int rc = timeoutMs == kWaitForever ? pthread_mutex_lock(&m->m)
                                           : emu::LockUntil(&m->m, emu::Deadline(timeoutMs));
  if (rc == 0) {
    emu::SetOwner(m, ThisThread());
    ++m->depth;
    return kNoError;
  }
  if (rc == EOWNERDEAD) {
    // The holder died holding it: make it usable for the next request and report the loss.
    pthread_mutex_consistent(&m->m);
    emu::SetOwner(m, 0);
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
  if (emu::OwnerOf(m) != ThisThread()) return kErrorNotOwner;
  if (--m->depth == 0) emu::SetOwner(m, 0);
  return pthread_mutex_unlock(&m->m) == 0 ? kNoError : kErrorNotOwner;
}

ApiRet OsCloseMutexSem(HMtx h) { return emu::Mutexes().Remove(h) ? kNoError : kErrorInvalidHandle; }

ApiRet OsOpenSem16(HSem16* h, const char* name) {
  if (ApiRet rc = FaultCheck(FaultOp::SemOpen)) return rc;
  void* p;
  const ApiRet rc = emu::SharedFind(name, emu::ObjectKind::Sem16, &p);
  if (rc == kErrorFileNotFound) return kErrorSemNotFound;
  if (rc != kNoError) return rc;
  *h = emu::Sems().Add(p);
  return *h == 0 ? kErrorNotEnoughMemory : kNoError;
}

ApiRet OsSemClear16(HSem16 h) {
  auto* s = static_cast<emu::Sem16Object*>(emu::Sems().Get(h));
  if (s == nullptr) return kErrorInvalidHandle;
  if (ApiRet rc = FaultCheck(FaultOp::SemClear)) return rc;
  emu::SyncStepReached(emu::SyncStep::kClearBegin);
  // One call adds one to the count and wakes every waiter on it, under the kernel's own lock of
  // the word: no waiter can look at the old count after the add and then sleep through it.
  const long rc = emu::Futex(&s->clears, FUTEX_WAKE_OP, INT_MAX, nullptr, &s->clears,
                             FUTEX_OP(FUTEX_OP_ADD, 1, FUTEX_OP_CMP_EQ, 0));
  emu::SyncStepReached(emu::SyncStep::kClearEnd);
  return rc < 0 ? kErrorInvalidHandle : kNoError;
}

ApiRet OsCloseSem16(HSem16 h) { return emu::Sems().Remove(h) ? kNoError : kErrorInvalidHandle; }
