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
// Links followed in one lookup before it is taken for a loop, as the host counts them.
constexpr int kMaxLinks = 40;
// Times a folder on the way may turn out to have changed between its look and its open
// (a race with another process) before the lookup gives up.
constexpr int kMaxRetries = 16;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsWildcard(char c) { return c == '*' || c == '?'; }

// Characters no OS/2 name may hold (':' is allowed only as the drive separator, which the
// caller has split off already).
bool IsForbidden(unsigned char c) { return c < 0x20 || std::strchr("\"<>|;:", c) != nullptr; }

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Which bytes are the second byte of a double-byte character of the current code page: such a
// byte is part of a name even where it reads as '\\', '|' or another special character. A '/'
// is never one: the host takes it as a separator wherever it stands, and so does the lookup.
std::vector<bool> TrailBytes(const std::string& text) {
  std::vector<bool> trail(text.size(), false);
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (IsDbcsLeadByte(static_cast<u8>(text[i])) && text[i + 1] != '/') trail[++i] = true;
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

// A name as OS/2 takes it: without the dots and blanks it ends in ("T.XFR. " is "T.XFR"),
// a trail byte of a double-byte character kept. Empty for a name of dots and blanks alone.
std::string WithoutTrailingDots(const std::string& comp) {
  const std::vector<bool> trail = TrailBytes(comp);
  size_t end = comp.size();
  while (end > 0 && (comp[end - 1] == '.' || comp[end - 1] == ' ') && !trail[end - 1]) --end;
  return comp.substr(0, end);
}

// Applies one component to the folder stack: '.' stays, '..' climbs but never above the root,
// a name loses its trailing dots and blanks. False for a name of dots and blanks alone
// ("...", " "), which names nothing.
bool ApplyComponent(const std::string& comp, std::vector<std::string>* stack) {
  if (comp == ".") return true;
  if (comp == "..") {
    if (!stack->empty()) stack->pop_back();
    return true;
  }
  std::string name = WithoutTrailingDots(comp);
  if (name.empty()) return false;
  stack->push_back(std::move(name));
  return true;
}

std::string Join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string JoinOs2(char drive, const std::vector<std::string>& comps) {
  return std::string{drive, ':', '\\'} + Join(comps, '\\');
}

// The real path of a drive's folder, as last found, for judging absolute links: realpath()
// costs a readlink for every component of the station's own path. It is taken again whenever
// the folder the root names now is another one (its device and inode differ).
struct RootCache {
  std::mutex lock;
  std::string root;
  std::string real;
  dev_t dev = 0;
  ino_t ino = 0;
};

bool DriveRootReal(const std::string& root, int rootFd, std::string* real) {
  struct stat st;
  if (fstat(rootFd, &st) != 0) return false;
  static RootCache cache;
  std::lock_guard<std::mutex> g(cache.lock);
  if (cache.root != root || cache.dev != st.st_dev || cache.ino != st.st_ino) {
    std::unique_ptr<char, decltype(&std::free)> r(realpath(root.c_str(), nullptr), &std::free);
    if (!r) return false;
    cache.root = root;
    cache.real = r.get();
    cache.dev = st.st_dev;
    cache.ino = st.st_ino;
  }
  *real = cache.real;
  return true;
}

// The rest of path after base when path lies in or below base.
bool After(const std::string& path, const std::string& base, std::string* rest) {
  if (base == "/") {
    *rest = path;
    return true;
  }
  if (path.compare(0, base.size(), base) != 0) return false;
  if (path.size() != base.size() && path[base.size()] != '/') return false;
  *rest = path.substr(base.size());
  return true;
}

// Where an absolute link target lies below the drive's folder: the rest of it after the
// folder's path as configured or its real path. False when it lies elsewhere.
bool BelowRoot(const std::string& target, const std::string& root, int rootFd, std::string* rest) {
  if (After(target, root, rest)) return true;
  std::string real;
  return DriveRootReal(root, rootFd, &real) && After(target, real, rest);
}

// Finds the entry of folder dir that name means: the exact name when it exists, else the
// first (in byte order) whose name differs only in ASCII case. Returns 0 with the name as on
// disk and its lstat, or an errno value (ENOENT when there is none).
int FindEntry(int dir, const std::string& name, std::string* actual, struct stat* st) {
  if (fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0) {
    *actual = name;
    return 0;
  }
  if (errno != ENOENT) return errno;
  UniqueFd listing(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return errno;
  UniqueDir d(fdopendir(listing.get()));
  if (!d) return errno;
  listing.release();
  bool found = false;
  while (const dirent* e = readdir(d.get())) {
    const std::string candidate = e->d_name;
    if (!SameNameIgnoringCase(candidate, name)) continue;
    if (!found || candidate < *actual) *actual = candidate;
    found = true;
  }
  if (!found) return ENOENT;
  return fstatat(dir, actual->c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

struct ParsedPath {
  char drive = 0;
  std::string root;                // the drive's host folder
  std::vector<std::string> comps;  // from the root, '.' and '..' applied
  bool pattern = false;
  std::string patternName;  // with a pattern: its last component, not looked up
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
    if (!ApplyComponent(comp, &comps)) return kErrorInvalidName;
  }
  std::string full = JoinOs2(drive, comps);
  if (pattern) {
    parsed->patternName = rest.substr(lastStart);
    if (parsed->patternName.size() > kMaxComponent) return kErrorFilenameExcedRange;
    full += (comps.empty() ? "" : "\\") + parsed->patternName;
  }
  if (full.size() > kMaxPath - 1) return kErrorFilenameExcedRange;
  // A view shows single files at its root, never a folder, a listing or anything it hides.
  if (const DriveShows shows = DriveView(drive);
      shows != nullptr && (pattern || comps.size() != 1 || !shows(comps[0]))) {
    return kErrorFileNotFound;
  }
  parsed->drive = drive;
  parsed->comps = std::move(comps);
  parsed->pattern = pattern;
  return kNoError;
}

// One name still to look up: a component of the OS/2 path, or of a link's target.
struct Step {
  std::string name;
  bool given;
};

// The folders descended into so far, each held open, below the drive's folder.
class FolderStack {
 public:
  explicit FolderStack(UniqueFd root) : root_(std::move(root)) {}
  int top() const { return folders_.empty() ? root_.get() : folders_.back().get(); }
  int root() const { return root_.get(); }
  bool atRoot() const { return folders_.empty(); }
  void push(UniqueFd fd, const std::string& name) {
    folders_.push_back(std::move(fd));
    names_.push_back(name);
  }
  void pop() {
    folders_.pop_back();
    names_.pop_back();
  }
  void clear() {
    folders_.clear();
    names_.clear();
  }
  std::string path() const { return Join(names_, '/'); }
  // The folder on top, taken out (the stack is not used after).
  UniqueFd takeTop() {
    if (folders_.empty()) return std::move(root_);
    return std::move(folders_.back());
  }
  // The top folder as an entry of the one below it: that folder taken out, and the name.
  UniqueFd takeParentOfTop(std::string* name) {
    *name = names_.back();
    pop();
    return takeTop();
  }

 private:
  UniqueFd root_;
  std::vector<UniqueFd> folders_;
  std::vector<std::string> names_;
};

UniqueFd Dup(int fd) { return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// The host stage: each component looked up in turn on the folder above it, held open. Every
// link met is followed by hand and must lead to a place inside the drive, checked as it is
// met, so nothing outside is even looked at; a dangling link is refused too, as what
// creating through it would make cannot be checked.
ApiRet LookUp(const ParsedPath& parsed, unsigned flags, ResolvedPath* out) {
  UniqueFd rootFd(open(parsed.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.valid()) return kErrorInvalidDrive;
  FolderStack stack(std::move(rootFd));
  std::vector<Step> todo;  // in reverse: the next step at the back
  for (auto it = parsed.comps.rbegin(); it != parsed.comps.rend(); ++it)
    todo.push_back({*it, true});
  std::vector<std::string> found;  // the components of the OS/2 path as on disk
  int links = 0;
  int retries = 0;
  bool exists = true;
  bool wholeFolder = parsed.pattern || parsed.comps.empty();
  std::string entry;
  mode_t mode = 0;
  // With kResolveLastLinkItself, where the last link lies.
  UniqueFd linkDir;
  std::string linkEntry;
  std::string linkFromRoot;
  while (!todo.empty()) {
    const Step step = todo.back();
    todo.pop_back();
    const bool last = todo.empty() && !parsed.pattern;
    if (step.name == "." || step.name == "..") {  // only a link's target holds these
      if (step.name == "..") {
        if (stack.atRoot()) return kErrorAccessDenied;
        stack.pop();
      }
      if (last) wholeFolder = true;
      continue;
    }
    std::string actual;
    struct stat st;
    const int err = FindEntry(stack.top(), step.name, &actual, &st);
    if (err == ENOENT && !step.given) return kErrorAccessDenied;
    if (err == ENOENT && last) {
      if ((flags & kResolveLastMayBeMissing) == 0) return kErrorFileNotFound;
      found.push_back(step.name);
      entry = step.name;
      exists = false;
      break;
    }
    if (err == ENOENT || err == ENOTDIR) return kErrorPathNotFound;
    if (err != 0) return PosixError(err);
    if (step.given) found.push_back(actual);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return kErrorAccessDenied;
      if (last && (flags & kResolveLastLinkItself) && !linkDir.valid()) {
        linkDir = Dup(stack.top());
        if (!linkDir.valid()) return PosixError(errno);
        linkEntry = actual;
        linkFromRoot = stack.path();
      }
      std::vector<char> target(PATH_MAX + 1);
      const ssize_t n = readlinkat(stack.top(), actual.c_str(), target.data(), PATH_MAX);
      if (n < 0 && errno == EINVAL && ++retries <= kMaxRetries) {  // no longer a link
        if (step.given) found.pop_back();
        todo.push_back(step);
        continue;
      }
      if (n < 0) return PosixError(errno);
      std::string to(target.data(), static_cast<size_t>(n));
      if (!to.empty() && to[0] == '/') {
        std::string rest;
        if (!BelowRoot(to, parsed.root, stack.root(), &rest)) return kErrorAccessDenied;
        stack.clear();
        to = rest;
      }
      std::vector<std::string> parts;
      size_t start = 0;
      while (start <= to.size()) {
        size_t end = to.find('/', start);
        if (end == std::string::npos) end = to.size();
        if (end > start) parts.push_back(to.substr(start, end - start));
        start = end + 1;
      }
      if (parts.empty() && last) wholeFolder = true;
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back({*it, false});
      continue;
    }
    if (last) {
      entry = actual;
      mode = st.st_mode;
      break;
    }
    if (!S_ISDIR(st.st_mode)) return kErrorPathNotFound;
    UniqueFd next(
        openat(stack.top(), actual.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      // Changed since it was looked at: looked at again.
      if ((errno == ELOOP || errno == ENOTDIR || errno == ENOENT) && ++retries <= kMaxRetries) {
        if (step.given) found.pop_back();
        todo.push_back(step);
        continue;
      }
      return PosixError(errno);
    }
    stack.push(std::move(next), actual);
  }

  ResolvedPath r;
  if (wholeFolder && !parsed.pattern && !stack.atRoot()) {
    // The path ends on a folder reached through a link's "." or "..": that folder is the
    // entry of the one above it.
    r.dir = stack.takeParentOfTop(&entry);
    r.dirFromRoot = stack.path();
  } else {
    r.dirFromRoot = stack.path();
    r.dir = stack.takeTop();
  }
  if (wholeFolder) {
    struct stat st;
    if (entry.empty() ? fstat(r.dir.get(), &st) != 0
                      : fstatat(r.dir.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return PosixError(errno);
    }
    mode = st.st_mode;
  }
  if (linkDir.valid()) {
    r.dir = std::move(linkDir);
    r.dirFromRoot = linkFromRoot;
    entry = linkEntry;
    r.entryIsLink = true;
  }
  struct stat dirSt;
  if (fstat(r.dir.get(), &dirSt) != 0) return PosixError(errno);
  r.dirDev = dirSt.st_dev;
  r.dirIno = dirSt.st_ino;
  r.drive = parsed.drive;
  r.host = parsed.root + (found.empty() ? "" : "/" + Join(found, '/'));
  r.os2 = JoinOs2(parsed.drive, found);
  r.name = parsed.pattern ? parsed.patternName : (found.empty() ? std::string() : found.back());
  r.entry = parsed.pattern ? parsed.patternName : entry;
  r.exists = exists;
  r.mode = exists ? mode : 0;
  *out = std::move(r);
  return kNoError;
}

}  // namespace

UniqueFd OpenEntry(const ResolvedPath& path, int flags, mode_t mode) {
  const char* name = path.entry.empty() ? "." : path.entry.c_str();
  return UniqueFd(openat(path.dir.get(), name, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
}

int StatEntry(const ResolvedPath& path, struct stat* st) {
  if (path.entry.empty()) return fstat(path.dir.get(), st);
  return fstatat(path.dir.get(), path.entry.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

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
  // No link anywhere on the whole host path and no '..' in it (the syntax stage applied them):
  // what opens lies beneath the drive's folder, as the lookup would have found it.
  const std::string host = parsed.root + "/" + Join(parsed.comps, '/');
  // O_NONBLOCK keeps a FIFO from holding the open; it is refused below, and regular files
  // ignore the flag.
  open_how how{};
  how.flags =
      static_cast<std::uint64_t>(O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  UniqueFd opened(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof how)));
  if (!opened.valid()) {
    if (errno == ENOSYS) s_unsupported.store(true, std::memory_order_relaxed);
    if (errno == ELOOP) {
      UniqueFd root(open(parsed.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      std::string real;
      if (root.valid() && DriveRootReal(parsed.root, root.get(), &real) && real != parsed.root) {
        t_linked_root = parsed.root;
      }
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

ApiRet ResolvePath(const char* os2path, unsigned flags, ResolvedPath* out) {
  ParsedPath parsed;
  if (ApiRet rc = ParsePath(os2path, (flags & kResolvePattern) != 0, &parsed)) return rc;
  return LookUp(parsed, flags, out);
}

}  // namespace emu
