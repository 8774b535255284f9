#include "emu/os/temporaries.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "emu/os/drives.h"
#include "emu/os/fd_io.h"
#include "emu/os/file_modes.h"
#include "emu/os/unique_dir.h"

namespace emu {
namespace {

constexpr char kListFolder[] = "/temporaries";
constexpr char kNamePrefix[] = ".pux-temp:";
constexpr mode_t kListMode = 0700;
constexpr mode_t kRecordMode = 0600;
// Field 22 of /proc/PID/stat, counted from the state (field 3) after the command's ')'.
constexpr int kStartTimeField = 22 - 3;

std::mutex g_lock;
std::string g_list;  // the list's folder; empty when there is none
std::atomic<unsigned> g_counter{0};

std::string ListFolder() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_list;
}

// What a small file of /proc holds, or as much of it as could be read.
std::string ProcFile(int fd) {
  std::string bytes;
  ReadAll(fd, &bytes);
  return bytes;
}

// When process pid started, in clock ticks since boot: with the id, it names one process
// for good, as ids are used again. Empty when no process has the id.
std::string StartTime(pid_t pid) {
  UniqueFd fd(open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return "";
  const std::string stat = ProcFile(fd.get());
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return "";
  for (int field = 0; field <= kStartTimeField; ++field) {
    at = stat.find_first_not_of(' ', stat.find(' ', at));
    if (at == std::string::npos) return "";
  }
  return stat.substr(at, stat.find(' ', at) - at);
}

const std::string& OwnStartTime() {
  static const std::string start = StartTime(getpid());
  return start;
}

// The fields of a record: maker's id, its start time, base, folder and name, each ended by a
// zero byte (no host name holds one).
std::vector<std::string> Fields(const std::string& record) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(record.substr(start, end - start));
  }
  return fields;
}

// The folder a record names, opened beneath its base without following any link.
UniqueFd OpenPlace(const std::string& stationDir, char base, const std::string& dir) {
  std::string root = stationDir;
  if (base != kStationFolderBase && !DriveRoot(base, &root)) return UniqueFd();
  UniqueFd baseFd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!baseFd.valid() || dir.empty()) return baseFd;
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return UniqueFd(
      static_cast<int>(syscall(SYS_openat2, baseFd.get(), dir.c_str(), &how, sizeof how)));
}

// Removes what one record lists, and the record, when its maker is dead.
void RemoveIfOrphaned(const std::string& stationDir, int list, const std::string& recordName) {
  UniqueFd fd(openat(list, recordName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return;
  const std::vector<std::string> f = Fields(ProcFile(fd.get()));
  if (f.size() == 5) {
    const pid_t maker = static_cast<pid_t>(std::strtol(f[0].c_str(), nullptr, 10));
    if (maker > 0 && StartTime(maker) == f[1] && !f[1].empty()) return;  // still at work
    const std::string& name = f[4];
    UniqueFd dir = f[2].size() == 1 ? OpenPlace(stationDir, f[2][0], f[3]) : UniqueFd();
    struct stat st;
    if (dir.valid() && name.rfind(kNamePrefix, 0) == 0 && name.find('/') == std::string::npos &&
        fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      unlinkat(dir.get(), name.c_str(), 0);
    }
  }
  unlinkat(list, recordName.c_str(), 0);
}

}  // namespace

Temporary::Temporary(int dirFd, TemporaryPlace place, mode_t mode) : dir_(dirFd) {
  const std::string list = ListFolder();
  const std::string pid = std::to_string(getpid());
  for (;;) {
    const std::string n = std::to_string(g_counter++);
    name_ = kNamePrefix + pid + ":" + n;
    if (!list.empty()) {
      // Listed before it exists, so no maker's death can leave it unlisted.
      record_ = list + "/" + pid + "." + n;
      UniqueFd rec(OpenCreating(record_, O_WRONLY | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kRecordMode));
      const std::string fields =
          pid + '\0' + OwnStartTime() + '\0' + place.base + '\0' + place.dir + '\0' + name_ + '\0';
      if (!rec.valid()) {
        error_ = errno;
        record_.clear();
        if (error_ == EEXIST) continue;
        return;
      }
      if (!WriteAll(rec.get(), fields)) {
        error_ = errno;
        unlink(record_.c_str());
        record_.clear();
        return;
      }
    }
    fd_.reset(
        openat(dir_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd_.valid()) break;
    error_ = errno;
    if (!record_.empty()) unlink(record_.c_str());
    record_.clear();
    if (error_ != EEXIST) return;
  }
  error_ = 0;
  if (fchmod(fd_.get(), mode) != 0) error_ = errno;
  if (error_ != 0) fd_.reset();
}

Temporary::~Temporary() {
  fd_.reset();
  if (!placed_) unlinkat(dir_, name_.c_str(), 0);
  if (!record_.empty()) unlink(record_.c_str());
}

int Temporary::Close() { return fd_.valid() && close(fd_.release()) != 0 ? errno : 0; }

int Temporary::RenameOver(const std::string& target) {
  if (renameat(dir_, name_.c_str(), dir_, target.c_str()) != 0) return errno;
  placed_ = true;
  return 0;
}

int Temporary::LinkAs(const std::string& target) {
  return linkat(dir_, name_.c_str(), dir_, target.c_str(), 0) == 0 ? 0 : errno;
}

void TemporariesUseList(const std::string& stationDir) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_list = stationDir.empty() ? "" : stationDir + kListFolder;
  }
  if (stationDir.empty()) return;
  const std::string list = stationDir + kListFolder;
  if (!MakeFolderWithMode(list, kListMode)) return;
  UniqueFd listFd(open(list.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!listFd.valid()) return;
  UniqueFd listing(fcntl(listFd.get(), F_DUPFD_CLOEXEC, 0));
  UniqueDir d(listing.valid() ? fdopendir(listing.get()) : nullptr);
  if (!d) return;
  listing.release();
  std::vector<std::string> records;
  while (const dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") records.push_back(name);
  }
  for (const std::string& r : records) RemoveIfOrphaned(stationDir, listFd.get(), r);
}

}  // namespace emu
