// OsFindFirst, OsFindNext and OsFindClose. A search lists its folder once, at OsFindFirst,
// sorted by name, and hands out one record per call from that list.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emu/os/faults.h"
#include "emu/os/file_info.h"
#include "emu/os/path_resolve.h"
#include "emu/os/posix_error.h"
#include "emu/os/unique_dir.h"
#include "emu/os/unique_fd.h"
#include "emu/os/wildcard.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

namespace {

using Record = std::array<u8, kFindRecordSize>;

// The standard information sits in a find record right after its next-entry offset.
constexpr u32 kRecordStatusOffset = 4;
// Attributes an entry may have for the search to return it (low byte of the mask), and,
// shifted into the second byte, attributes it must have.
constexpr u32 kMayHaveMask =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchived;
constexpr u32 kMustHaveShift = 8;
constexpr u32 kAttrMask = kMayHaveMask | kMayHaveMask << kMustHaveShift;
constexpr HDir kFirstCreatedHandle = 2;
constexpr size_t kMaxSearches = 1024;

struct Search {
  std::vector<Record> records;
  size_t next = 0;
};

std::mutex g_mutex;
std::map<HDir, Search> g_searches;
// The system handle's search is the calling thread's own: a request runs on one thread, so
// two requests handled at once in one process never take each other's results.
thread_local std::optional<Search> t_system;

bool Admits(u32 mask, u32 attr) {
  // Read-only and archived are never a reason to leave a file out.
  const u32 mayHave = (mask & kMayHaveMask) | kAttrReadOnly | kAttrArchived;
  const u32 mustHave = (mask >> kMustHaveShift) & kMayHaveMask;
  return (attr & ~mayHave) == 0 && (attr & mustHave) == mustHave;
}

Record MakeRecord(const std::string& name, const struct stat& st) {
  Record r{};
  emu::WriteFileStatus(st, r.data() + kRecordStatusOffset);
  r[kFindRecordNameLengthOffset] = static_cast<u8>(name.size());
  std::memcpy(r.data() + kFindRecordNameOffset, name.data(), name.size());
  return r;
}

// The records of the folder dir holds whose names match dir.name and whose attributes mask
// admits. Names OS/2 could not use (the station's own temporaries among them) and links that
// lead outside the drive are left out; a link is judged as a lookup of its OS/2 path would.
ApiRet ListMatches(const emu::ResolvedPath& dir, u32 mask, std::vector<Record>* out) {
  emu::UniqueFd listing(openat(dir.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return emu::PosixError(errno);
  emu::UniqueDir d(fdopendir(listing.get()));
  if (!d) return emu::PosixError(errno);
  listing.release();
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && emu::IsOs2Name(name) &&
        emu::MatchesPattern(dir.name, name)) {
      names.push_back(name);
    }
  }
  if (errno != 0) return emu::PosixError(errno);
  std::sort(names.begin(), names.end());
  const std::string folder = dir.os2.back() == '\\' ? dir.os2 : dir.os2 + "\\";
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dir.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      emu::ResolvedPath target;
      if (emu::ResolvePath((folder + name).c_str(), 0, &target) != kNoError ||
          emu::StatEntry(target, &st) != 0) {
        continue;
      }
    }
    if (Admits(mask, emu::AttributesOf(st))) out->push_back(MakeRecord(name, st));
  }
  return kNoError;
}

// Frees the handle a new search is to use; kErrorInvalidHandle for one that was never
// given out. The caller holds g_mutex.
ApiRet ClaimHandle(HDir asked, HDir* handle) {
  if (asked == kHdirCreate) {
    if (g_searches.size() >= kMaxSearches) return kErrorNoMoreSearchHandles;
    HDir h = kFirstCreatedHandle;
    while (g_searches.count(h) != 0) ++h;
    *handle = h;
    return kNoError;
  }
  if (asked == kHdirSystem) {
    t_system.reset();
  } else {
    if (g_searches.count(asked) == 0) return kErrorInvalidHandle;
    g_searches.erase(asked);
  }
  *handle = asked;
  return kNoError;
}

}  // namespace

ApiRet OsFindFirst(const char* pattern, HDir* hdir, u32 attr, void* buf, u32 len, u32* count,
                   u32 level) {
  if (ApiRet rc = FaultCheck(FaultOp::FindFirst)) return rc;
  if (level != kInfoStandard) return kErrorInvalidLevel;
  if (*count == 0 || (attr & ~kAttrMask) != 0) return kErrorInvalidParameter;
  if (len < kFindRecordSize) return kErrorBufferOverflow;
  HDir handle = 0;
  {
    // A search on a handle in use ends the one it held, whether or not the new one starts.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (ApiRet rc = ClaimHandle(*hdir, &handle)) return rc;
  }
  emu::ResolvedPath dir;
  if (ApiRet rc = emu::ResolvePath(pattern, emu::kResolvePattern, &dir)) return rc;
  Search search;
  if (ApiRet rc = ListMatches(dir, attr, &search.records)) return rc;
  if (search.records.empty()) {
    *count = 0;
    return kErrorNoMoreFiles;
  }
  std::memcpy(buf, search.records[0].data(), kFindRecordSize);
  search.next = 1;
  *count = 1;
  if (handle == kHdirSystem) {
    t_system = std::move(search);
    return kNoError;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  if (*hdir == kHdirCreate) {
    // Another thread may have taken the number meanwhile.
    if (ApiRet rc = ClaimHandle(kHdirCreate, &handle)) return rc;
  }
  g_searches[handle] = std::move(search);
  *hdir = handle;
  return kNoError;
}

ApiRet OsFindNext(HDir hdir, void* buf, u32 len, u32* count) {
  if (ApiRet rc = FaultCheck(FaultOp::FindNext)) return rc;
  if (*count == 0) return kErrorInvalidParameter;
  if (len < kFindRecordSize) return kErrorBufferOverflow;
  std::unique_lock<std::mutex> lock(g_mutex, std::defer_lock);
  Search* found = t_system ? &*t_system : nullptr;
  if (hdir == kHdirSystem && found == nullptr) return kErrorInvalidHandle;
  if (hdir != kHdirSystem) {
    lock.lock();
    auto it = g_searches.find(hdir);
    if (it == g_searches.end()) return kErrorInvalidHandle;
    found = &it->second;
  }
  Search& search = *found;
  if (search.next >= search.records.size()) {
    *count = 0;
    return kErrorNoMoreFiles;
  }
  std::memcpy(buf, search.records[search.next++].data(), kFindRecordSize);
  *count = 1;
  return kNoError;
}

// The system handle is there for good, so closing it always succeeds.
ApiRet OsFindClose(HDir hdir) {
  if (hdir == kHdirSystem) {
    t_system.reset();
    return kNoError;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  const bool open = g_searches.erase(hdir) != 0;
  return (open || hdir == kHdirSystem) ? kNoError : kErrorInvalidHandle;
}
