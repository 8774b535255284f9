#include "emu/os/kept_blocks.h"

#include <sys/random.h>
#include <time.h>

#include <mutex>

#include "emu/os/thread_records.h"
#include "emu/os/tiled_area.h"

namespace emu {
namespace kept {

thread_local constinit ThreadKept t_kept{};
std::atomic<std::uint64_t> g_secret{0};

namespace {

// Gives the thread's kept blocks back when it ends; armed when it first keeps one.
struct Reaper {
  bool armed = false;
  ~Reaper();
};
thread_local Reaper t_reaper;

std::mutex g_lock;
ThreadKept* g_threads = nullptr;  // under g_lock

Reaper::~Reaper() {
  ThreadKept& k = t_kept;
  std::array<std::uint8_t*, kKeptClasses> blocks{};
  {
    std::lock_guard<std::mutex> g(g_lock);
    LeaveList(&g_threads, &k);
    k.listed = false;
    k.refusing = true;
    for (unsigned cls = 0; cls < kKeptClasses; ++cls) {
      blocks[cls] = k.block[cls].exchange(nullptr, std::memory_order_relaxed);
    }
  }
  for (std::uint8_t* p : blocks) {
    if (p != nullptr) PrivateFree(p);
  }
}

}  // namespace

std::uint64_t MakeSecret() {
  std::uint64_t fresh = 0;
  if (getrandom(&fresh, sizeof fresh, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof fresh)) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    fresh = static_cast<std::uint64_t>(ts.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
            reinterpret_cast<std::uintptr_t>(&ts);
  }
  fresh |= 1;  // never 0, which means "not made yet"
  std::uint64_t none = 0;
  return g_secret.compare_exchange_strong(none, fresh, std::memory_order_relaxed) ? fresh : none;
}

void List(ThreadKept* k) {
  t_reaper.armed = true;  // its destructor now runs at the thread's end
  std::lock_guard<std::mutex> g(g_lock);
  JoinList(&g_threads, k);
  k->listed = true;
}

bool Listed(const void* p, unsigned cls) {
  std::lock_guard<std::mutex> g(g_lock);
  for (const ThreadKept* k = g_threads; k != nullptr; k = k->next) {
    if (k->block[cls].load(std::memory_order_relaxed) == p) return true;
  }
  return false;
}

}  // namespace kept

bool GiveBackKept() {
  kept::ThreadKept& k = kept::t_kept;
  if (k.refusing) return false;
  k.refusing = true;
  bool any = false;
  for (unsigned cls = 0; cls < kKeptClasses; ++cls) {
    if (std::uint8_t* p = TakeKept(cls)) {
      PrivateFree(p);
      any = true;
    }
  }
  k.refusing = false;
  return any;
}

std::size_t KeptCount() {
  std::size_t n = 0;
  std::lock_guard<std::mutex> g(kept::g_lock);
  for (const kept::ThreadKept* k = kept::g_threads; k != nullptr; k = k->next) {
    for (const std::atomic<std::uint8_t*>& b : k->block) {
      n += b.load(std::memory_order_relaxed) != nullptr;
    }
  }
  return n;
}

}  // namespace emu
