#include "emu/os/shared_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>

#include "emu/os/file_blocks.h"
#include "emu/os/file_modes.h"
#include "emu/os/sync_objects.h"
#include "emu/os/tiled_area.h"
#include "rassrd/platform/os_errors.h"

namespace emu {
namespace {

// The objects are the host's user's alone, whatever the umask.
constexpr mode_t kObjectFolderMode = 0700;
constexpr mode_t kObjectFileMode = 0600;
constexpr char kMagic[8] = {'P', 'U', 'X', 'S', 'H', 'M', '1', 0};
constexpr std::size_t kIndexSize = kTile;
constexpr std::size_t kHeaderSize = 4096;
constexpr std::size_t kNameMax = 100;
constexpr std::size_t kTiles = kSharedSize / kTile;

struct IndexHeader {
  char magic[8];
  u32 count;
  u32 next_tile;
  char boot_id[48];
};

struct IndexEntry {
  char name[kNameMax];
  u32 kind;
  u32 size;
  u32 tile;
  u32 removed;
  u8 pad[12];
};
static_assert(sizeof(IndexEntry) == 128);
constexpr std::size_t kMaxEntries = (kIndexSize - kHeaderSize) / sizeof(IndexEntry);

struct State {
  std::mutex lock;
  std::string dir;
  int index_fd = -1;
  bool creating = false;  // first-use objects are being made under the directory lock
  std::vector<bool> mapped = std::vector<bool>(kTiles, false);
  std::unordered_map<const void*, unsigned> access;
  std::uint64_t generation = 0;  // counts opens and closes, so a find remembered from before is stale
  std::string create_failure;    // the first of the first use's objects that could not be made
};

State& S() {
  static State s;
  return s;
}

IndexHeader* Header() { return reinterpret_cast<IndexHeader*>(kSharedBase); }
IndexEntry* Entries() { return reinterpret_cast<IndexEntry*>(kSharedBase + kHeaderSize); }

u32 LoadCount() { return std::atomic_ref<u32>(Header()->count).load(std::memory_order_acquire); }

std::size_t TilesFor(u32 size) { return (size + kTile - 1) / kTile; }
std::size_t PageRound(u32 size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}
void* TileAddress(u32 tile) { return reinterpret_cast<void*>(kSharedBase + tile * kTile); }

std::string BootId() {
  std::ifstream f("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(f, id);
  return id;
}

const char* SpaceOf(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Memory: return "\\SHAREMEM\\";
    case ObjectKind::Mutex32: return "\\SEM32\\";
    case ObjectKind::Sem16: return "\\SEM\\";
  }
  return "";
}

// A name as the index holds it: upper case, '\' for '/', at most kNameMax - 1 bytes.
struct ObjectName {
  char text[kNameMax];
  std::size_t size;
};

// Fills *out from name; false when the name lies outside the kind's space or is too long.
// Without allocation: finding an object by name is on the path of every request.
bool Normalise(const char* name, ObjectKind kind, ObjectName* out) {
  if (name == nullptr) return false;
  std::size_t n = 0;
  for (const char* c = name; *c != 0; ++c) {
    if (n + 1 >= kNameMax) return false;
    char ch = *c == '/' ? '\\' : *c;
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    out->text[n++] = ch;
  }
  out->text[n] = 0;
  out->size = n;
  const char* space = SpaceOf(kind);
  const std::size_t space_size = std::strlen(space);
  return n > space_size && std::memcmp(out->text, space, space_size) == 0;
}

std::string ObjectFile(u32 tile) { return S().dir + "/obj-" + std::to_string(tile) + ".bin"; }

std::string Reason(int err) {
  if (err == ENOSPC || err == EDQUOT) {
    return std::string("the disk is full (") + std::strerror(err) + ")";
  }
  return std::strerror(err);
}

// Maps the object's file at its address in this process, its blocks taken first: touching a
// page without a block faults on a full disk (an object made before they were taken at its
// creation gets them here). Called with the state lock held.
bool MapObject(const IndexEntry& e) {
  State& s = S();
  if (s.mapped[e.tile]) return true;
  const int fd = open(ObjectFile(e.tile).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  if (AllocateBlocks(fd, static_cast<off_t>(PageRound(e.size))) != 0) {
    close(fd);
    return false;
  }
  void* want = TileAddress(e.tile);
  void* got = mmap(want, PageRound(e.size), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
  close(fd);
  if (got != want) return false;
  for (std::size_t t = 0; t < TilesFor(e.size); ++t) s.mapped[e.tile + t] = true;
  return true;
}

void Unreserve(void* addr, std::size_t len) {
  mmap(addr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

// Re-creates the locks of every mutex and semaphore: their holders died with the machine.
void RenewLocks() {
  const u32 n = LoadCount();
  for (u32 i = 0; i < n; ++i) {
    IndexEntry& e = Entries()[i];
    const auto kind = static_cast<ObjectKind>(e.kind);
    if (kind == ObjectKind::Memory || e.removed != 0) continue;
    if (MapObject(e)) InitSyncObject(kind, TileAddress(e.tile));
  }
}

const IndexEntry* FindEntry(const ObjectName& name) {
  const u32 n = LoadCount();
  for (u32 i = n; i-- > 0;) {
    const IndexEntry& e = Entries()[i];
    // The stored name is zero-padded to kNameMax, so its zero follows exactly at size.
    if (e.name[name.size] == 0 && std::memcmp(e.name, name.text, name.size) == 0) {
      return std::atomic_ref<u32>(const_cast<u32&>(e.removed)).load() != 0 ? nullptr : &e;
    }
  }
  return nullptr;
}

// The last objects this thread found, by the name it gave. A request finds the same few
// objects (the settings block, its mutex, the trace masks) by the same constant names each
// time; remembering them spares the normalising and the scan. An entry counts only while
// it is not removed: until then no other object can take its name.
struct RememberedFind {
  const char* key = nullptr;
  char raw[kNameMax] = {};
  ObjectKind kind = ObjectKind::Memory;
  const IndexEntry* entry = nullptr;
  std::uint64_t generation = 0;
};
constexpr std::size_t kRemembered = 4;
thread_local RememberedFind t_found[kRemembered];
thread_local std::size_t t_next_found = 0;

const IndexEntry* Remembered(const char* name, ObjectKind kind, std::uint64_t generation) {
  for (const RememberedFind& f : t_found) {
    if (f.key == name && f.generation == generation && f.kind == kind && f.entry != nullptr &&
        std::strncmp(f.raw, name, kNameMax) == 0 &&
        std::atomic_ref<u32>(const_cast<u32&>(f.entry->removed)).load() == 0) {
      return f.entry;
    }
  }
  return nullptr;
}

void Remember(const char* name, ObjectKind kind, const IndexEntry* e, std::uint64_t generation) {
  RememberedFind& f = t_found[t_next_found++ % kRemembered];
  f.key = name;
  std::strncpy(f.raw, name, kNameMax);  // the name fits: it was normalised
  f.kind = kind;
  f.entry = e;
  f.generation = generation;
}

// Keeps the first object the station's first use could not make, for SharedOpen to tell.
// Called with the state lock held.
void NoteFailure(const std::string& what) {
  State& s = S();
  if (s.creating && s.create_failure.empty()) s.create_failure = what;
}

// Unmaps the station and forgets it. Called with the state lock held.
void Forget(State& s) {
  Unreserve(reinterpret_cast<void*>(kSharedBase), kSharedSize);
  close(s.index_fd);
  s.index_fd = -1;
  ++s.generation;
  s.dir.clear();
  s.mapped.assign(kTiles, false);
  s.access.clear();
}

}  // namespace

bool SharedOpen(const std::string& dir, const std::function<void()>& first_use, std::string* err) {
  ReserveTiledAreas();
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.index_fd >= 0) {
    *err = "a station is already open in this process";
    return false;
  }
  MakeFolderWithMode(dir, kObjectFolderMode);
  const std::string index = dir + "/index";
  const int fd = OpenCreating(index, O_RDWR | O_CLOEXEC, kObjectFileMode);
  if (fd < 0) {
    *err = "cannot open " + index + ": " + std::strerror(errno);
    return false;
  }
  flock(fd, LOCK_EX);
  if (const int e = AllocateBlocks(fd, kIndexSize); e != 0) {
    *err = "cannot make the station's object directory " + index + " (" +
           std::to_string(kIndexSize) + " bytes): " + Reason(e);
    flock(fd, LOCK_UN);
    close(fd);
    return false;
  }
  void* want = reinterpret_cast<void*>(kSharedBase);
  if (mmap(want, kIndexSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != want) {
    *err = "cannot map " + index + ": " + std::strerror(errno);
    flock(fd, LOCK_UN);
    close(fd);
    return false;
  }
  s.dir = dir;
  s.index_fd = fd;
  ++s.generation;
  s.mapped[0] = true;
  IndexHeader* h = Header();
  const bool fresh = std::memcmp(h->magic, kMagic, sizeof kMagic) != 0;
  if (fresh) {
    std::memset(h, 0, kHeaderSize);
    h->next_tile = 1;
  }
  const std::string boot = BootId();
  if (std::strncmp(h->boot_id, boot.c_str(), sizeof h->boot_id) != 0) {
    RenewLocks();
    std::memset(h->boot_id, 0, sizeof h->boot_id);
    std::memcpy(h->boot_id, boot.data(), std::min(boot.size(), sizeof h->boot_id - 1));
  }
  // Every object is mapped at once, so an address kept from an earlier open of the station
  // in this process stays usable.
  for (u32 i = 0; i < LoadCount(); ++i) MapObject(Entries()[i]);
  if (fresh) {
    // The directory lock is held, so the first-use objects exist before anyone finds the
    // directory valid; the magic is written last.
    s.creating = true;
    s.create_failure.clear();
    s.lock.unlock();
    if (first_use) first_use();
    s.lock.lock();
    s.creating = false;
    // Without all of them the directory stays unmarked, so the next open makes them again.
    if (!s.create_failure.empty()) {
      *err = s.create_failure;
      flock(fd, LOCK_UN);
      Forget(s);
      return false;
    }
    std::memcpy(h->magic, kMagic, sizeof kMagic);
  }
  flock(fd, LOCK_UN);
  return true;
}

void SharedClose() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.index_fd >= 0) Forget(s);
}

bool SharedIsOpen() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().index_fd >= 0;
}

ApiRet SharedCreate(const char* name, ObjectKind kind, u32 size, void** p) {
  *p = nullptr;
  ObjectName n;
  if (!Normalise(name, kind, &n)) return kErrorInvalidName;
  if (size == 0) return kErrorInvalidParameter;
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.index_fd < 0) return kErrorInvalidFunction;
  if (!s.creating) flock(s.index_fd, LOCK_EX);
  ApiRet rc = kNoError;
  IndexHeader* h = Header();
  const std::size_t tiles = TilesFor(size);
  if (FindEntry(n) != nullptr) {
    rc = kErrorAlreadyExists;
  } else if (h->count >= kMaxEntries || h->next_tile + tiles > kTiles) {
    NoteFailure(std::string("cannot make the shared object ") + n.text +
                ": the station's shared area is full");
    rc = kErrorNotEnoughMemory;
  } else {
    IndexEntry& e = Entries()[h->count];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, n.text, n.size);
    e.kind = static_cast<u32>(kind);
    e.size = size;
    e.tile = h->next_tile;
    // The file gets all its blocks before it is mapped; on a full disk the object is not made.
    const std::string file = ObjectFile(e.tile);
    const int fd = OpenCreating(file, O_RDWR | O_TRUNC | O_CLOEXEC, kObjectFileMode);
    std::string failure;
    if (fd < 0) {
      failure = "cannot create " + file + ": " + Reason(errno);
    } else if (const int err = AllocateBlocks(fd, static_cast<off_t>(PageRound(size))); err != 0) {
      failure = "no room for its " + std::to_string(PageRound(size)) + " bytes in " + file + ": " +
                Reason(err);
    }
    if (fd >= 0) close(fd);
    if (failure.empty() && !MapObject(e)) failure = "cannot map " + file;
    if (!failure.empty()) {
      if (fd >= 0) unlink(file.c_str());
      NoteFailure(std::string("cannot make the shared object ") + n.text + ": " + failure);
      rc = kErrorNotEnoughMemory;
    } else {
      if (kind != ObjectKind::Memory) InitSyncObject(kind, TileAddress(e.tile));
      h->next_tile = static_cast<u32>(e.tile + tiles);
      std::atomic_ref<u32>(h->count).store(h->count + 1, std::memory_order_release);
      *p = TileAddress(e.tile);
    }
  }
  if (!s.creating) flock(s.index_fd, LOCK_UN);
  return rc;
}

ApiRet SharedFind(const char* name, ObjectKind kind, void** p) {
  *p = nullptr;
  if (name == nullptr) return kErrorInvalidName;
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (const IndexEntry* known = s.index_fd >= 0 ? Remembered(name, kind, s.generation) : nullptr) {
    *p = TileAddress(known->tile);
    return kNoError;
  }
  ObjectName n;
  if (!Normalise(name, kind, &n)) return kErrorInvalidName;
  if (s.index_fd < 0) return kErrorFileNotFound;
  const IndexEntry* e = FindEntry(n);
  if (e == nullptr || e->kind != static_cast<u32>(kind)) return kErrorFileNotFound;
  if (!MapObject(*e)) return kErrorNotEnoughMemory;
  Remember(name, kind, e, s.generation);
  *p = TileAddress(e->tile);
  return kNoError;
}

void SharedAddAccess(void* p) {
  std::lock_guard<std::mutex> g(S().lock);
  ++S().access[p];
}

ApiRet SharedRelease(void* p) {
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().access.find(p);
  if (it == S().access.end()) return kErrorInvalidAccess;
  if (--it->second == 0) S().access.erase(it);
  return kNoError;
}

unsigned SharedAccessCount(const void* p) {
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().access.find(p);
  return it == S().access.end() ? 0 : it->second;
}

ApiRet SharedRemove(const char* name) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.index_fd < 0) return kErrorFileNotFound;
  ObjectName n;
  bool named = false;
  for (ObjectKind k : {ObjectKind::Memory, ObjectKind::Mutex32, ObjectKind::Sem16}) {
    named = named || Normalise(name, k, &n);
  }
  if (!named) return kErrorInvalidName;
  flock(s.index_fd, LOCK_EX);
  const IndexEntry* e = FindEntry(n);
  if (e != nullptr) std::atomic_ref<u32>(const_cast<u32&>(e->removed)).store(1);
  flock(s.index_fd, LOCK_UN);
  return e == nullptr ? kErrorFileNotFound : kNoError;
}

std::vector<ObjectInfo> SharedList() {
  std::vector<ObjectInfo> out;
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.index_fd < 0) return out;
  const u32 n = LoadCount();
  for (u32 i = 0; i < n; ++i) {
    const IndexEntry& e = Entries()[i];
    if (e.removed != 0) continue;
    out.push_back({std::string(e.name, strnlen(e.name, kNameMax)), static_cast<ObjectKind>(e.kind),
                   e.size, TileAddress(e.tile)});
  }
  return out;
}

}  // namespace emu
