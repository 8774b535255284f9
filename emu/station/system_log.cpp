#include "emu/station/system_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "emu/os/environment.h"
#include "emu/os/fd_io.h"
#include "emu/os/file_modes.h"
#include "emu/os/path_resolve.h"
#include "emu/os/shared_objects.h"
#include "emu/os/unique_fd.h"
#include "emu/station/station.h"
#include "emu/station/station_modes.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/os_errors.h"

namespace emu {
namespace {

constexpr char kStateName[] = "\\SHAREMEM\\SYSLOG.STA";
constexpr u32 kStateSize = 16;
constexpr char kLogName[] = "LOG0001.DAT";
constexpr char kTitle[] = "SYSTEM ERROR LOG";
constexpr u32 kVersionOffset = 16;
constexpr u32 kCountOffset = 18;
constexpr u32 kRecordSizeOffset = 20;
constexpr u32 kMaxCount = 0xFFFF;
constexpr u16 kTypeEvent = 0x0100;
constexpr u16 kSeverityInfo = 1;
constexpr char kOriginator[] = "STATION ";

std::string Failure(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::string Record(const std::string& event) {
  std::string r(kSystemLogRecordSize, '\0');
  PutU16At(&r, 0, kSystemLogRecordSize);
  PutU16At(&r, 2, kTypeEvent);
  PutU32At(&r, 4, static_cast<u32>(std::time(nullptr)));
  std::memcpy(r.data() + 8, kOriginator, 8);
  PutU16At(&r, 16, kSeverityInfo);
  const std::size_t n =
      std::min<std::size_t>(event.size(), kSystemLogRecordSize - kSystemLogTextOffset);
  std::memcpy(r.data() + kSystemLogTextOffset, event.data(), n);
  return r;
}

// WriteAll at offset at, and when not all the bytes got there (a full disk) the file is cut back to
// keep bytes: a part of a record would shift every record written after it.
bool WriteAllOrNone(int fd, const std::string& bytes, off_t at, off_t keep) {
  if (WriteAll(fd, bytes, at)) return true;
  const int err = errno;
  (void)!ftruncate(fd, keep);
  errno = err;
  return false;
}

// The station's count of suspensions, made on first use.
u32* Suspensions() {
  void* p = nullptr;
  if (SharedFind(kStateName, ObjectKind::Memory, &p) == kNoError) return static_cast<u32*>(p);
  const ApiRet rc = SharedCreate(kStateName, ObjectKind::Memory, kStateSize, &p);
  if (rc == kErrorAlreadyExists && SharedFind(kStateName, ObjectKind::Memory, &p) == kNoError) {
    return static_cast<u32*>(p);
  }
  return rc == kNoError ? static_cast<u32*>(p) : nullptr;
}

// The first LOG0001.DAT along DPATH, as its lookup found it.
bool FindLog(ResolvedPath* log) {
  std::string list;
  if (!EnvGet("DPATH", &list)) return false;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    ResolvedPath p;
    if (!dir.empty() && ResolvePath((dir + "\\" + kLogName).c_str(), 0, &p) == kNoError &&
        S_ISREG(p.mode)) {
      *log = std::move(p);
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Appends whole records to the log and counts them in its header (a log too short for a
// header gets a new one first).
bool AppendToLog(const ResolvedPath& log, const std::string& records, std::string* err) {
  const std::string& host = log.host;
  UniqueFd fd = OpenEntry(log, O_RDWR | O_NONBLOCK);
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0) {
    *err = Failure(host, errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = host + ": no longer a file";
    return false;
  }
  std::string header(kSystemLogHeaderSize, '\0');
  off_t end = st.st_size;
  if (end < static_cast<off_t>(kSystemLogHeaderSize)) {
    std::memcpy(header.data(), kTitle, sizeof kTitle - 1);
    PutU16At(&header, kVersionOffset, 1);
    PutU32At(&header, kRecordSizeOffset, kSystemLogRecordSize);
    end = kSystemLogHeaderSize;
  } else if (pread(fd.get(), header.data(), header.size(), 0) !=
             static_cast<ssize_t>(header.size())) {
    *err = Failure(host + ": cannot read the header", errno);
    return false;
  }
  const u32 count = U16At(header, kCountOffset);
  PutU16At(&header, kCountOffset,
           static_cast<u16>(std::min<u32>(
               kMaxCount, count + static_cast<u32>(records.size() / kSystemLogRecordSize))));
  if (!WriteAllOrNone(fd.get(), records, end, st.st_size) || !WriteAll(fd.get(), header, 0)) {
    *err = Failure(host + ": cannot write", errno);
    return false;
  }
  return true;
}

std::string SpoolPath() { return StationDir() + "/log/syslog.spool"; }

bool ReadSpool(std::string* held) {
  held->clear();
  UniqueFd fd(open(SpoolPath().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT;
  return ReadAll(fd.get(), held);
}

bool Hold(const std::string& record, std::string* err) {
  UniqueFd fd(OpenCreating(SpoolPath(), O_WRONLY | O_APPEND | O_CLOEXEC, kLogFileMode));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 ||
      !WriteAllOrNone(fd.get(), record, st.st_size, st.st_size)) {
    *err = Failure(SpoolPath(), errno);
    return false;
  }
  return true;
}

// Writes the held events and the given records to the log, in that order, and empties the
// spool; false when the log cannot be found or written (the spool then stays as it was).
bool WriteOut(const std::string& records, std::string* err) {
  std::string held;
  if (!ReadSpool(&held)) {
    *err = Failure(SpoolPath(), errno);
    return false;
  }
  // A record cut short by a writer that died is not an event.
  held.resize(held.size() - held.size() % kSystemLogRecordSize);
  if (held.empty() && records.empty()) return true;
  ResolvedPath log;
  if (!FindLog(&log)) {
    *err = std::string(kLogName) + " is not found along DPATH";
    return false;
  }
  if (!AppendToLog(log, held + records, err)) return false;
  if (!held.empty()) unlink(SpoolPath().c_str());
  return true;
}

// The logger's lock of the station, held for the life of the object.
class LoggerLock {
 public:
  LoggerLock() {
    MakeFolderWithMode(StationDir() + "/log", kLogFolderMode);
    fd_.reset(OpenCreating(StationDir() + "/log/syslog.lock", O_RDWR | O_CLOEXEC, kLogFileMode));
    while (fd_.valid() && flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) fd_.reset();
    }
  }
  bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

// The lock and the count, or false with a message.
bool Begin(const LoggerLock& lock, u32** count, std::string* err) {
  if (!lock.held()) {
    *err = Failure(StationDir() + "/log/syslog.lock", errno);
    return false;
  }
  *count = Suspensions();
  if (*count == nullptr) {
    *err = std::string("cannot make the shared object ") + kStateName;
    return false;
  }
  return true;
}

}  // namespace

bool SystemLogRecord(const std::string& event, std::string* err) {
  std::string ignored;
  std::string& message = err != nullptr ? *err : ignored;
  if (!StationIsOpen()) {
    message = "no station is open";
    return false;
  }
  LoggerLock lock;
  u32* count = nullptr;
  if (!Begin(lock, &count, &message)) return false;
  const std::string record = Record(event);
  if (std::atomic_ref<u32>(*count).load() == 0 && WriteOut(record, &message)) return true;
  return Hold(record, &message);
}

bool SystemLogSuspend(std::string* err) {
  if (!StationIsOpen()) {
    *err = "no station is open";
    return false;
  }
  LoggerLock lock;
  u32* count = nullptr;
  if (!Begin(lock, &count, err)) return false;
  std::atomic_ref<u32>(*count).fetch_add(1);
  return true;
}

bool SystemLogResume(std::string* err) {
  if (!StationIsOpen()) {
    *err = "no station is open";
    return false;
  }
  LoggerLock lock;
  u32* count = nullptr;
  if (!Begin(lock, &count, err)) return false;
  std::atomic_ref<u32> left(*count);
  if (left.load() > 0) left.fetch_sub(1);
  return left.load() > 0 || WriteOut("", err);
}

u32 SystemLogSuspensions() {
  if (!StationIsOpen()) return 0;
  u32* count = Suspensions();
  return count == nullptr ? 0 : std::atomic_ref<u32>(*count).load();
}

}  // namespace emu
