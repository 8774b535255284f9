#include "emu/os/shared_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "emu/os/access_counts.h"
#include "emu/os/file_blocks.h"
#include "emu/os/file_modes.h"
#include "emu/os/fixed_text.h"
#include "emu/os/sync_objects.h"
#include "emu/os/tiled_area.h"
#include "rassrd/platform/os_errors.h"

namespace emu {
namespace {

// The objects are the host's user's alone, whatever the umask.
constexpr mode_t kObjectFolderMode = 0700;
constexpr mode_t kObjectFileMode = 0600;
// The layout mark, changed whenever an object's layout changes (2: the 16-bit semaphore as a
// futex word). Objects of each layout live in files of its own, so making them new never
// writes over a file that a process of an earlier layout may still map.
constexpr char kMagic[8] = {'P', 'U', 'X', 'S', 'H', 'M', '2', 0};
constexpr char kObjectPrefix[] = "/obj2-";
constexpr char kEarlierMagic[8] = {'P', 'U', 'X', 'S', 'H', 'M', '1', 0};
constexpr char kEarlierObjectPrefix[] = "/obj-";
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
  std::string create_failure;  // the first of the first use's objects that could not be made
};

State& S() {
  static State s;
  return s;
}

// Beside the state, constant-initialised, so that the finds a thread remembers and the
// access counts reach it without the lock or the state's first-use check: opens and closes
// of the station, so a find remembered from before is stale, and so are the accesses counted
// in an open before (changed under the state lock).
std::atomic<std::uint64_t> g_generation{0};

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
    case ObjectKind::Memory:
      return "\\SHAREMEM\\";
    case ObjectKind::Mutex32:
      return "\\SEM32\\";
    case ObjectKind::Sem16:
      return "\\SEM\\";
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

std::string ObjectFile(u32 tile) { return S().dir + kObjectPrefix + std::to_string(tile) + ".bin"; }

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
// time; remembering them spares the lock, the normalising and the scan. An entry counts only
// while it is not removed (until then no other object can take its name) and while the
// station it was found in is open: the generation of that open, and the index it points into,
// stay until the close that changes the generation.
struct RememberedFind {
  const char* key = nullptr;
  bool fixed = false;  // the text at key cannot change, so its address alone names it
  ObjectKind kind = ObjectKind::Memory;
  const IndexEntry* entry = nullptr;
  std::uint64_t generation = 0;
};
constexpr std::size_t kRemembered = 4;
thread_local RememberedFind t_found[kRemembered];
// The text each entry was given, apart from the entries: a find reads it only for a text
// that is not fixed.
thread_local char t_found_raw[kRemembered][kNameMax];
thread_local std::size_t t_next_found = 0;

const IndexEntry* Remembered(const char* name, ObjectKind kind) {
  const std::uint64_t generation = g_generation.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < kRemembered; ++i) {
    const RememberedFind& f = t_found[i];
    if (f.key == name && f.generation == generation && f.kind == kind && f.entry != nullptr &&
        (f.fixed || std::strncmp(t_found_raw[i], name, kNameMax) == 0) &&
        std::atomic_ref<u32>(const_cast<u32&>(f.entry->removed)).load() == 0) {
      return f.entry;
    }
  }
  return nullptr;
}

void Remember(const char* name, bool fixed, ObjectKind kind, const IndexEntry* e,
              std::uint64_t generation) {
  const std::size_t i = t_next_found++ % kRemembered;
  RememberedFind& f = t_found[i];
  f.key = name;
  f.fixed = fixed;
  std::strncpy(t_found_raw[i], name, kNameMax);  // the name fits: it was normalised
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

// Unmaps every object and forgets the station. Called with the state lock held.
void ForgetStation() {
  State& s = S();
  if (s.index_fd < 0) return;
  Unreserve(reinterpret_cast<void*>(kSharedBase), kSharedSize);
  close(s.index_fd);
  s.index_fd = -1;
  g_generation.fetch_add(1, std::memory_order_release);
  s.dir.clear();
  s.mapped.assign(kTiles, false);
  AccessForgetAll();
}

// Opens and locks the directory file, again when another process replaced it while this one
// waited for its lock. -1 with a message on failure.
int OpenLockedIndex(const std::string& index, std::string* err) {
  for (;;) {
    const int fd = OpenCreating(index, O_RDWR | O_CLOEXEC, kObjectFileMode);
    if (fd < 0) {
      *err = "cannot open " + index + ": " + std::strerror(errno);
      return -1;
    }
    flock(fd, LOCK_EX);
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && stat(index.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      return fd;
    }
    close(fd);
  }
}

// What the directory file held, read before its objects are made new.
EarlierObjects Earlier(const std::string& dir, int fd, off_t size) {
  EarlierObjects earlier;
  if (size == 0) return earlier;
  IndexHeader h{};
  const bool whole =
      size >= static_cast<off_t>(kIndexSize) && pread(fd, &h, sizeof h, 0) == sizeof h;
  if (!whole || std::memcmp(h.magic, kEarlierMagic, sizeof kEarlierMagic) != 0) {
    earlier.found = EarlierObjects::Found::kNoMark;
    return earlier;
  }
  earlier.found = EarlierObjects::Found::kEarlierLayout;
  auto entries =
      std::make_shared<std::vector<IndexEntry>>(std::min<std::size_t>(h.count, kMaxEntries));
  const auto bytes = static_cast<ssize_t>(entries->size() * sizeof(IndexEntry));
  if (pread(fd, entries->data(), entries->size() * sizeof(IndexEntry), kHeaderSize) != bytes)
    entries->clear();
  earlier.read_memory = [dir, entries](const char* name, u32 offset, void* out, u32 n) {
    ObjectName want;
    if (!Normalise(name, ObjectKind::Memory, &want)) return false;
    for (auto e = entries->rbegin(); e != entries->rend(); ++e) {
      if (e->name[want.size] != 0 || std::memcmp(e->name, want.text, want.size) != 0) continue;
      if (e->removed != 0 || e->kind != static_cast<u32>(ObjectKind::Memory) ||
          offset + n > e->size)
        return false;
      const std::string file = dir + kEarlierObjectPrefix + std::to_string(e->tile) + ".bin";
      const int obj = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (obj < 0) return false;
      const bool read = pread(obj, out, n, offset) == static_cast<ssize_t>(n);
      close(obj);
      return read;
    }
    return false;
  };
  return earlier;
}

// The earlier layout's object files, once the new directory has replaced theirs. Processes that
// still map them keep their pages.
void RemoveEarlierFiles(const std::string& dir, int fd) {
  IndexHeader h{};
  if (pread(fd, &h, sizeof h, 0) != sizeof h ||
      std::memcmp(h.magic, kEarlierMagic, sizeof kEarlierMagic) != 0)
    return;
  for (u32 i = 0; i < std::min<std::size_t>(h.count, kMaxEntries); ++i) {
    IndexEntry e{};
    if (pread(fd, &e, sizeof e, static_cast<off_t>(kHeaderSize + i * sizeof e)) != sizeof e) return;
    unlink((dir + kEarlierObjectPrefix + std::to_string(e.tile) + ".bin").c_str());
  }
}

void StampBootId(IndexHeader* h) {
  const std::string boot = BootId();
  std::memset(h->boot_id, 0, sizeof h->boot_id);
  std::memcpy(h->boot_id, boot.data(), std::min(boot.size(), sizeof h->boot_id - 1));
}

bool MapIndex(int fd, const std::string& path, std::string* err) {
  void* want = reinterpret_cast<void*>(kSharedBase);
  if (mmap(want, kIndexSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != want) {
    *err = "cannot map " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Makes the station's objects new: a new directory under a passing name, the first-use objects
// in it, the mark, then the rename over the old directory file. Called with the state lock and
// the old directory's file lock held; on success the new directory is this process's.
bool Remake(const std::string& dir, int old_fd, off_t old_size, const FirstUse& first_use,
            std::unique_lock<std::mutex>& held, std::string* err) {
  State& s = S();
  const std::string index = dir + "/index";
  const std::string building = index + ".new";
  const EarlierObjects earlier = Earlier(dir, old_fd, old_size);
  const int fd = OpenCreating(building, O_RDWR | O_TRUNC | O_CLOEXEC, kObjectFileMode);
  if (fd < 0) {
    *err = "cannot make " + building + ": " + std::strerror(errno);
    return false;
  }
  if (const int e = AllocateBlocks(fd, kIndexSize); e != 0) {
    *err = "cannot make the station's object directory " + building + " (" +
           std::to_string(kIndexSize) + " bytes): " + Reason(e);
    close(fd);
    unlink(building.c_str());
    return false;
  }
  if (!MapIndex(fd, building, err)) {
    close(fd);
    return false;
  }
  flock(fd, LOCK_EX);
  s.dir = dir;
  s.index_fd = fd;
  g_generation.fetch_add(1, std::memory_order_release);
  s.mapped[0] = true;
  IndexHeader* h = Header();
  std::memset(h, 0, kHeaderSize);
  h->next_tile = 1;
  StampBootId(h);
  s.creating = true;
  s.create_failure.clear();
  held.unlock();
  if (first_use) first_use(earlier);
  held.lock();
  s.creating = false;
  // Without all of them the new directory never replaces the old one, so the next open makes
  // them again.
  if (!s.create_failure.empty()) {
    *err = s.create_failure;
    unlink(building.c_str());
    flock(fd, LOCK_UN);
    return false;
  }
  std::memcpy(h->magic, kMagic, sizeof kMagic);
  if (rename(building.c_str(), index.c_str()) != 0) {
    *err = "cannot put " + building + " in place of " + index + ": " + std::strerror(errno);
    flock(fd, LOCK_UN);
    return false;
  }
  RemoveEarlierFiles(dir, old_fd);
  flock(fd, LOCK_UN);
  return true;
}

}  // namespace

bool SharedOpen(const std::string& dir, const FirstUse& first_use, std::string* err) {
  ReserveTiledAreas();
  State& s = S();
  std::unique_lock<std::mutex> held(s.lock);
  if (s.index_fd >= 0) {
    *err = "a station is already open in this process";
    return false;
  }
  MakeFolderWithMode(dir, kObjectFolderMode);
  const std::string index = dir + "/index";
  const int fd = OpenLockedIndex(index, err);
  if (fd < 0) return false;
  struct stat st {};
  fstat(fd, &st);
  IndexHeader mark{};
  const bool marked = st.st_size >= static_cast<off_t>(kIndexSize) &&
                      pread(fd, &mark, sizeof mark, 0) == sizeof mark &&
                      std::memcmp(mark.magic, kMagic, sizeof kMagic) == 0;
  if (!marked) {
    const bool made = Remake(dir, fd, st.st_size, first_use, held, err);
    close(fd);
    if (!made) ForgetStation();
    return made;
  }
  if (!MapIndex(fd, index, err)) {
    flock(fd, LOCK_UN);
    close(fd);
    return false;
  }
  s.dir = dir;
  s.index_fd = fd;
  g_generation.fetch_add(1, std::memory_order_release);
  s.mapped[0] = true;
  IndexHeader* h = Header();
  if (std::strncmp(h->boot_id, BootId().c_str(), sizeof h->boot_id) != 0) {
    RenewLocks();
    StampBootId(h);
  }
  // Every object is mapped at once, so an address kept from an earlier open of the station
  // in this process stays usable.
  for (u32 i = 0; i < LoadCount(); ++i) MapObject(Entries()[i]);
  flock(fd, LOCK_UN);
  return true;
}

void SharedClose() {
  std::lock_guard<std::mutex> g(S().lock);
  ForgetStation();
}

bool SharedIsOpen() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().index_fd >= 0;
}

std::uint64_t SharedGeneration() { return g_generation.load(std::memory_order_acquire); }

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

namespace {

// SharedFind of a name this thread has not found before in this open. Kept out of line, so
// the remembered find (every request's) carries none of its frame. Whether the name is fixed
// is asked before the state lock: the answer takes the loader's lock, which a library being
// loaded holds while its constructors run.
[[gnu::noinline]] ApiRet FindLocked(const char* name, ObjectKind kind, void** p) {
  const bool fixed = IsFixedText(name);
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  ObjectName n;
  if (!Normalise(name, kind, &n)) return kErrorInvalidName;
  if (s.index_fd < 0) return kErrorFileNotFound;
  const IndexEntry* e = FindEntry(n);
  if (e == nullptr || e->kind != static_cast<u32>(kind)) return kErrorFileNotFound;
  if (!MapObject(*e)) return kErrorNotEnoughMemory;
  Remember(name, fixed, kind, e, g_generation.load(std::memory_order_relaxed));
  *p = TileAddress(e->tile);
  return kNoError;
}

ApiRet Find(const char* name, ObjectKind kind, void** p) {
  *p = nullptr;
  if (name == nullptr) return kErrorInvalidName;
  if (const IndexEntry* known = Remembered(name, kind)) {
    *p = TileAddress(known->tile);
    return kNoError;
  }
  return FindLocked(name, kind, p);
}

// The tile of the memory object that starts at p; false when p starts no tile.
bool ObjectTile(const void* p, std::size_t* tile) {
  if (!InSharedArea(p)) return false;
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(p) - kSharedBase;
  *tile = offset / kTile;
  return offset % kTile == 0;
}

}  // namespace

ApiRet SharedFind(const char* name, ObjectKind kind, void** p) { return Find(name, kind, p); }

ApiRet SharedFindForAccess(const char* name, void** p) {
  const ApiRet rc = Find(name, ObjectKind::Memory, p);
  std::size_t tile = 0;
  if (rc == kNoError && ObjectTile(*p, &tile)) {
    AccessTaken(tile, g_generation.load(std::memory_order_acquire));
  }
  return rc;
}

ApiRet SharedRelease(void* p) {
  std::size_t tile = 0;
  if (!ObjectTile(p, &tile)) return kErrorInvalidAccess;
  return AccessGiven(tile, g_generation.load(std::memory_order_acquire)) ? kNoError
                                                                         : kErrorInvalidAccess;
}

unsigned SharedAccessCount(const void* p) {
  std::size_t tile = 0;
  if (!ObjectTile(p, &tile)) return 0;
  return AccessCount(tile, g_generation.load(std::memory_order_acquire));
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
