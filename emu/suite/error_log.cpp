#include "emu/suite/error_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "emu/os/fd_io.h"
#include "emu/os/file_modes.h"
#include "emu/station/error_log_files.h"
#include "emu/station/station.h"
#include "emu/station/station_modes.h"
#include "emu/suite/suite_config.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace emu {
namespace {

constexpr std::uint32_t kMagic = 0x45584550;
constexpr std::size_t kFixed = 4 + 8 + 4 * 6 + 2;  // magic, time, pid, five fields, data length
constexpr unsigned kMostFiles = kMostRotatedFiles;
// Tries at locking the file that bears the log's name while rotations move it away.
constexpr int kLockTries = 100;

// Entries this process could not write, and entries a rotation it made removed, that no
// record has counted yet.
std::atomic<std::uint64_t> g_unwritten{0};
std::atomic<std::uint64_t> g_rotated{0};

void Put(std::string& b, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t Get(const std::string& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

std::string Record(std::uint32_t kind, std::uint32_t reason, std::uint32_t code,
                   std::uint32_t extra, const char* data, std::uint16_t n, std::uint32_t location) {
  std::string rec;
  rec.reserve(4 + kFixed + n);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  Put(rec, kFixed + n, 4);
  Put(rec, kMagic, 4);
  Put(rec, static_cast<std::uint64_t>(std::chrono::nanoseconds(now).count()), 8);
  Put(rec, static_cast<std::uint64_t>(getpid()), 4);
  for (std::uint32_t v : {kind, reason, code, extra, location}) Put(rec, v, 4);
  Put(rec, n, 2);
  rec.append(data, n);
  return rec;
}

// A record of the log's own that counts dropped entries; empty when there are none.
std::string DroppedRecord(std::uint32_t reason, std::uint64_t count) {
  if (count == 0) return {};
  const std::string text =
      std::to_string(count) + (reason == kDroppedByRotation
                                   ? " entries dropped: the oldest rotated file was removed"
                                   : " entries dropped: this process could not write them");
  const auto code = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
  return Record(kLogOwnKind, reason, code, 0, text.data(), static_cast<std::uint16_t>(text.size()),
                0);
}

}  // namespace

// Reads the records of bytes into out; false when one is not a record. A torn last record ends it.
bool ParseErrorLog(const std::string& path, const std::string& b, std::vector<ErrorEntry>* out,
                   std::string* err) {
  std::size_t at = 0;
  while (b.size() - at >= 4) {
    const auto len = static_cast<std::size_t>(Get(b, at, 4));
    if (b.size() - at - 4 < len) break;
    const std::size_t r = at + 4;
    if (len < kFixed || Get(b, r, 4) != kMagic || kFixed + Get(b, r + kFixed - 2, 2) != len) {
      *err = path + ": damaged record at byte " + std::to_string(at);
      return false;
    }
    ErrorEntry e;
    e.time_ns = Get(b, r + 4, 8);
    e.pid = static_cast<std::uint32_t>(Get(b, r + 12, 4));
    e.kind = static_cast<std::uint32_t>(Get(b, r + 16, 4));
    e.reason = static_cast<std::uint32_t>(Get(b, r + 20, 4));
    e.code = static_cast<std::uint32_t>(Get(b, r + 24, 4));
    e.extra = static_cast<std::uint32_t>(Get(b, r + 28, 4));
    e.location = static_cast<std::uint32_t>(Get(b, r + 32, 4));
    e.data = b.substr(r + kFixed, len - kFixed);
    out->push_back(std::move(e));
    at = r + len;
  }
  return true;
}

namespace {

// The whole of an open file; false with a message when it cannot be read.
bool ReadFd(int fd, const std::string& path, std::string* bytes, std::string* err) {
  if (ReadAll(fd, bytes)) return true;
  *err = "cannot read " + path + ": " + std::strerror(errno);
  return false;
}

// Reads one file of the log; a file that is not there holds nothing.
bool ReadLogFile(const std::string& path, std::vector<ErrorEntry>* out, std::string* err) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *err = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string bytes;
  const bool ok = ReadFd(fd, path, &bytes, err) && ParseErrorLog(path, bytes, out, err);
  close(fd);
  return ok;
}

bool SameFile(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// The file that bears path's name, opened with flags and locked (op LOCK_SH or LOCK_EX), or -1.
int OpenLocked(const std::string& path, int flags, int op) {
  for (int tries = 0; tries < kLockTries; ++tries) {
    const int fd = (flags & O_CREAT) != 0 ? OpenCreating(path, flags | O_CLOEXEC, kLogFileMode)
                                          : open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc;
    do {
      rc = flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0 && SameFile(fd, path)) return fd;
    close(fd);
    if (rc != 0) return -1;
  }
  return -1;
}

// The entries a log file holds, with those its own records say were dropped before.
std::uint64_t EntriesIn(const std::string& path) {
  std::vector<ErrorEntry> entries;
  std::string err;
  ReadLogFile(path, &entries, &err);
  std::uint64_t n = 0;
  for (const ErrorEntry& e : entries) n += e.kind == kLogOwnKind ? e.code : 1;
  return n;
}

// Moves path to path.1, each rotated file one further, and removes those past the last kept
// one. Called under the exclusive lock of path's file. The entries removed.
std::uint64_t Rotate(const std::string& path, unsigned files) {
  std::uint64_t dropped = 0;
  for (unsigned n = files; access(RotatedLogPath(path, n).c_str(), F_OK) == 0 && n <= kMostFiles;
       ++n) {
    dropped += EntriesIn(RotatedLogPath(path, n));
    unlink(RotatedLogPath(path, n).c_str());
  }
  for (unsigned n = files - 1; n >= 1; --n)
    rename(RotatedLogPath(path, n).c_str(), RotatedLogPath(path, n + 1).c_str());
  rename(path.c_str(), RotatedLogPath(path, 1).c_str());
  return dropped;
}

std::string IndexPath(const std::string& path) {
  return path.substr(0, path.rfind('/') + 1) + kErrorLogIndexName;
}

// Rewrites the index beside path with the count of rotated files there now: a new file that
// replaces the old one, so a reader always finds a whole index. Called under the exclusive
// lock of path's file, which keeps rotations out.
bool WriteIndex(const std::string& path) {
  unsigned rotated = 0;
  while (rotated < kMostFiles && access(RotatedLogPath(path, rotated + 1).c_str(), F_OK) == 0)
    ++rotated;
  const std::string text = std::to_string(rotated) + "\n";
  const std::string index = IndexPath(path);
  const std::string temp = index + ".new-" + std::to_string(getpid());
  const int fd = OpenCreating(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kLogFileMode);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = close(fd) == 0;
  if (written && closed && rename(temp.c_str(), index.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

// Writes bytes at the end of the locked file fd of size bytes; on a failure or a short write
// the file is cut back, so no torn record stays in front of later ones.
bool Append(int fd, off_t size, const std::string& bytes) {
  if (WriteAll(fd, bytes)) return true;
  // Should the cut fail too, the torn record ends what a reader takes from this file.
  if (ftruncate(fd, size) != 0) errno = EIO;
  return false;
}

bool Write(const std::string& path, const std::string& rec) {
  // The schema holds both to their ranges, so a station opens only with values that fit.
  const auto file_bytes = static_cast<off_t>(SuiteInteger("errpr", "file_bytes"));
  const auto files = static_cast<unsigned>(SuiteInteger("errpr", "files"));
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT;
  int fd = OpenLocked(path, kFlags, LOCK_EX);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  const std::uint64_t unwritten = g_unwritten.exchange(0);
  std::string out = DroppedRecord(kDroppedUnwritten, unwritten);
  if (st.st_size > 0 && st.st_size + static_cast<off_t>(out.size() + rec.size()) > file_bytes) {
    g_rotated += Rotate(path, files);
    close(fd);
    fd = OpenLocked(path, kFlags, LOCK_EX);
    if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0) close(fd);
      g_unwritten += unwritten;
      return false;
    }
    // Under the new file's lock, which keeps the next rotation out; a stale index only makes
    // a reader fetch one file more or fewer, so the entry goes on without it.
    WriteIndex(path);
  }
  const std::uint64_t rotated = g_rotated.exchange(0);
  out += DroppedRecord(kDroppedByRotation, rotated);
  out += rec;
  const bool ok = Append(fd, st.st_size, out);
  close(fd);
  if (!ok) {
    g_unwritten += unwritten;
    g_rotated += rotated;
  }
  return ok;
}

}  // namespace

std::string ErrorLogPath(const std::string& station_dir) {
  return station_dir + "/log/" + kErrorLogName;
}

std::string RotatedLogPath(const std::string& path, unsigned n) {
  return path + "." + std::to_string(n);
}

bool PublishErrorLog(const std::string& path, std::string* err) {
  const int fd = OpenLocked(path, O_WRONLY | O_APPEND | O_CREAT, LOCK_EX);
  const bool ok = fd >= 0 && WriteIndex(path);
  if (!ok) *err = "cannot make " + path + " and its index: " + std::strerror(errno);
  if (fd >= 0) close(fd);
  return ok;
}

bool ReadErrorLog(const std::string& path, std::vector<ErrorEntry>* out, std::string* err) {
  out->clear();
  const int fd = OpenLocked(path, O_RDONLY, LOCK_SH);
  if (fd < 0 && errno != ENOENT) {
    *err = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  unsigned oldest = 0;
  while (oldest < kMostFiles && access(RotatedLogPath(path, oldest + 1).c_str(), F_OK) == 0)
    ++oldest;
  bool ok = true;
  for (unsigned n = oldest; ok && n >= 1; --n) ok = ReadLogFile(RotatedLogPath(path, n), out, err);
  std::string bytes;
  if (ok && fd >= 0) ok = ReadFd(fd, path, &bytes, err) && ParseErrorLog(path, bytes, out, err);
  if (fd >= 0) close(fd);
  return ok;
}

}  // namespace emu

extern "C" u16 KYV_LOGERR(u32 kind, u32 reason, u32 code, u32 extra, u16 dataLength, FarPtr data,
                          u32 location) {
  if (!emu::StationIsOpen()) return 1;
  const auto* bytes = static_cast<const char*>(FarToFlat(data));
  const u16 n = bytes == nullptr ? 0 : dataLength;
  const std::string rec =
      emu::Record(kind, reason, code, extra, bytes == nullptr ? "" : bytes, n, location);
  if (emu::Write(emu::ErrorLogPath(emu::StationDir()), rec)) return 0;
  ++emu::g_unwritten;
  return 1;
}
