#include "emu/os/path_resolve.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "emu/os/country.h"
#include "emu/os/drives.h"
#include "emu/os/posix_error.h"
#include "emu/os/unique_dir.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

namespace emu {
namespace {

// The longest single name a folder entry may have.
constexpr size_t kMaxComponent = 255;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsWildcard(char c) { return c == '*' || c == '?'; }

// Characters no OS/2 name may hold (':' is allowed only as the drive separator, which the
// caller has split off already).
bool IsForbidden(unsigned char c) {
  return c < 0x20 || std::strchr("\"<>|;:", c) != nullptr;
}

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Which bytes are the second byte of a double-byte character of the current code page: such a
// byte is part of a name even where it reads as '\\', '|' or another special character.
std::vector<bool> TrailBytes(const std::string& text) {
  std::vector<bool> trail(text.size(), false);
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (IsDbcsLeadByte(static_cast<u8>(text[i]))) trail[++i] = true;
  }
  return trail;
}

std::vector<std::string> SplitComponents(const std::string& text) {
  const std::vector<bool> trail = TrailBytes(text);
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsSeparator(c) && !trail[i]) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Applies one component to the folder stack: '.' stays, '..' climbs but never above the root.
void ApplyComponent(const std::string& comp, std::vector<std::string>* stack) {
  if (comp == ".") return;
  if (comp == "..") {
    if (!stack->empty()) stack->pop_back();
    return;
  }
  stack->push_back(comp);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RealPath(const std::string& path, std::string* real) {
  std::unique_ptr<char, decltype(&std::free)> r(realpath(path.c_str(), nullptr), &std::free);
  if (!r) return false;
  *real = r.get();
  return true;
}

// The real path of a drive's folder, as last found: realpath() costs a readlink for every
// component of the station's own path, on every file operation. It is taken again whenever
// the folder the root names now is another one (its device and inode differ), so a drive
// folder replaced under a running station is still seen as it is.
struct RootCache {
  std::mutex lock;
  std::string root;
  std::string real;
  dev_t dev = 0;
  ino_t ino = 0;
};

bool DriveRootReal(const std::string& root, std::string* real) {
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  static RootCache cache;
  std::lock_guard<std::mutex> g(cache.lock);
  if (cache.root != root || cache.dev != st.st_dev || cache.ino != st.st_ino) {
    if (!RealPath(root, real) || !IsFolder(*real)) return false;
    cache.root = root;
    cache.real = *real;
    cache.dev = st.st_dev;
    cache.ino = st.st_ino;
    return true;
  }
  *real = cache.real;
  return true;
}

// Finds the entry of folder dir that name means: the exact name when it exists, else the
// first (in byte order) whose name differs only in ASCII case. Returns 0 with the name as on
// disk, whether it is a symbolic link and its mode when known (an exact name that is no
// link; else 0), or an errno value (ENOENT when there is none).
int FindEntry(const std::string& dir, const std::string& name, std::string* actual, bool* link,
              mode_t* mode) {
  struct stat st;
  *mode = 0;
  if (lstat((dir + "/" + name).c_str(), &st) == 0) {
    *actual = name;
    *link = S_ISLNK(st.st_mode);
    if (!*link) *mode = st.st_mode;
    return 0;
  }
  if (errno != ENOENT) return errno;
  emu::UniqueDir d(opendir(dir.c_str()));
  if (!d) return errno;
  bool found = false;
  while (const dirent* e = readdir(d.get())) {
    const std::string candidate = e->d_name;
    if (!SameNameIgnoringCase(candidate, name)) continue;
    if (!found || candidate < *actual) {
      *actual = candidate;
      *link = e->d_type == DT_LNK ||
              (e->d_type == DT_UNKNOWN && lstat((dir + "/" + candidate).c_str(), &st) == 0 &&
               S_ISLNK(st.st_mode));
    }
    found = true;
  }
  return found ? 0 : ENOENT;
}

std::string JoinOs2(char drive, const std::vector<std::string>& comps) {
  std::string os2{drive, ':', '\\'};
  for (size_t i = 0; i < comps.size(); ++i) {
    if (i > 0) os2 += '\\';
    os2 += comps[i];
  }
  return os2;
}

struct ParsedPath {
  char drive = 0;
  std::string root;                // the drive's host folder
  std::vector<std::string> comps;  // from the root, '.' and '..' applied
  bool pattern = false;
  std::string patternName;         // with a pattern: its last component, not looked up
};

// The syntax stage: characters, drive, current directory, '.' and '..', lengths.
ApiRet ParsePath(const char* os2path, bool pattern, ParsedPath* parsed) {
  if (os2path == nullptr) return kErrorInvalidParameter;
  const size_t length = strnlen(os2path, kMaxPath);
  if (length >= kMaxPath) return kErrorFilenameExcedRange;
  if (length == 0) return kErrorInvalidName;

  std::string rest(os2path, length);
  char drive = DriveCurrent();
  if (length >= 2 && rest[1] == ':') {
    const char letter = rest[0];
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) {
      return kErrorInvalidDrive;
    }
    drive = (letter >= 'a') ? static_cast<char>(letter - 'a' + 'A') : letter;
    rest.erase(0, 2);
  }

  const std::vector<bool> trail = TrailBytes(rest);
  size_t lastStart = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (IsSeparator(rest[i]) && !trail[i]) lastStart = i + 1;
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (trail[i]) continue;
    if (IsForbidden(static_cast<unsigned char>(c))) return kErrorInvalidName;
    if (IsWildcard(c) && !(pattern && i >= lastStart)) return kErrorInvalidName;
  }

  std::string currentDir;
  if (!DriveState(drive, &parsed->root, &currentDir)) return kErrorInvalidDrive;
  std::vector<std::string> comps;
  if (rest.empty() || !IsSeparator(rest[0])) comps = SplitComponents(currentDir);
  for (const std::string& comp : SplitComponents(pattern ? rest.substr(0, lastStart) : rest)) {
    if (comp.size() > kMaxComponent) return kErrorFilenameExcedRange;
    ApplyComponent(comp, &comps);
  }
  std::string full = JoinOs2(drive, comps);
  if (pattern) {
    parsed->patternName = rest.substr(lastStart);
    if (parsed->patternName.size() > kMaxComponent) return kErrorFilenameExcedRange;
    full += (comps.empty() ? "" : "\\") + parsed->patternName;
  }
  if (full.size() > kMaxPath - 1) return kErrorFilenameExcedRange;
  parsed->drive = drive;
  parsed->comps = std::move(comps);
  parsed->pattern = pattern;
  return kNoError;
}

// The host stage: each component looked up in turn. Every link passed on the way must lead
// to a place inside the drive, checked as it is met, so nothing outside is even looked at;
// a dangling link is refused too, as what creating through it would make cannot be checked.
ApiRet LookUp(const ParsedPath& parsed, unsigned flags, ResolvedPath* out) {
  // The drive folder's real path is needed only to judge a link, or by a find that will judge
  // the links it lists; a lookup that meets none costs no look at the root itself. A first
  // component that cannot be found is when a missing drive folder shows.
  std::string rootReal;
  const bool rootNeeded = parsed.pattern || parsed.comps.empty();
  if (rootNeeded && !DriveRootReal(parsed.root, &rootReal)) return kErrorInvalidDrive;
  std::string host = parsed.root;
  std::vector<std::string> found;
  bool exists = true;
  mode_t out_mode = 0;
  for (size_t i = 0; i < parsed.comps.size(); ++i) {
    const bool last = !parsed.pattern && i + 1 == parsed.comps.size();
    std::string actual;
    bool link = false;
    mode_t mode = 0;
    const int err = FindEntry(host, parsed.comps[i], &actual, &link, &mode);
    if (err != 0 && i == 0 && rootReal.empty() && !DriveRootReal(parsed.root, &rootReal)) {
      return kErrorInvalidDrive;
    }
    if (err == ENOENT && last) {
      if ((flags & kResolveLastMayBeMissing) == 0) return kErrorFileNotFound;
      exists = false;
      actual = parsed.comps[i];
    } else if (err == ENOENT || err == ENOTDIR) {
      return kErrorPathNotFound;
    } else if (err != 0) {
      return PosixError(err);
    }
    host += "/" + actual;
    found.push_back(actual);
    if (link) {
      if (rootReal.empty() && !DriveRootReal(parsed.root, &rootReal)) return kErrorInvalidDrive;
      if (!InsideRoot(host, rootReal)) return kErrorAccessDenied;
    }
    if (!last && !S_ISDIR(mode) && !IsFolder(host)) return kErrorPathNotFound;
    if (last) out_mode = mode;
  }
  out->drive = parsed.drive;
  out->host = host;
  out->os2 = JoinOs2(parsed.drive, found);
  out->name = parsed.pattern ? parsed.patternName : (found.empty() ? std::string() : found.back());
  out->root = rootReal;
  out->exists = exists;
  out->mode = exists ? out_mode : 0;
  return kNoError;
}

}  // namespace

bool OpenExactFileForReading(const char* os2path, int flags, UniqueFd* fd) {
  // The last drive folder seen to lie behind a link of its own: every open through it would
  // fail the same way, so none is tried.
  thread_local std::string t_linked_root;
  static std::atomic<bool> s_unsupported{false};
  if (s_unsupported.load(std::memory_order_relaxed)) return false;
  ParsedPath parsed;
  if (ParsePath(os2path, false, &parsed) != kNoError || parsed.comps.empty() ||
      parsed.root == t_linked_root) {
    return false;
  }
  std::string host = parsed.root;
  for (const std::string& comp : parsed.comps) host += "/" + comp;
  // O_NONBLOCK keeps a FIFO from holding the open; it is refused below, and regular files
  // ignore the flag.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  UniqueFd opened(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof how)));
  if (!opened.valid()) {
    if (errno == ENOSYS) s_unsupported.store(true, std::memory_order_relaxed);
    std::string real;
    if (errno == ELOOP && DriveRootReal(parsed.root, &real) && real != parsed.root) {
      t_linked_root = parsed.root;
    }
    return false;
  }
  struct stat st;
  if (fstat(opened.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *fd = std::move(opened);
  return true;
}

bool IsOs2Name(const std::string& name) {
  if (name.empty() || name.size() > kMaxComponent) return false;
  for (char c : name) {
    if (IsForbidden(static_cast<unsigned char>(c)) || IsSeparator(c) || IsWildcard(c)) {
      return false;
    }
  }
  return true;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

bool InsideRoot(const std::string& host, const std::string& root) {
  std::string real;
  if (!RealPath(host, &real)) return false;
  if (real == root || root == "/") return true;
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
         real[root.size()] == '/';
}

ApiRet ResolvePath(const char* os2path, unsigned flags, ResolvedPath* out) {
  ParsedPath parsed;
  if (ApiRet rc = ParsePath(os2path, (flags & kResolvePattern) != 0, &parsed)) return rc;
  return LookUp(parsed, flags, out);
}

}  // namespace emu
