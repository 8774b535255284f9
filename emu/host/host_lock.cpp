/*
 * Keeps a station to one running host through a write lock on host.lock, and answers who holds it.
 * HostLock::Acquire takes the lock and keeps the descriptor open until destruction, since closing
 * it lets the lock go. QueryHost and ProcessHoldsLock only look. The lock alone decides whether a
 * host runs; the process id in the file is there to be reported.
 */
#include "emu/host/host_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "emu/os/file_modes.h"
#include "emu/station/station_modes.h"

namespace emu::host {
namespace {

std::string LockPath(const std::string& dir) { return dir + "/host.lock"; }

// The zeroed start and length cover the file to its end however it grows, and the OFD lock
// commands require l_pid to be 0.
flock WholeFile(short type) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fl;
}

pid_t PidIn(int fd) {
  char text[32] = {};
  // One byte is held back so the text stays terminated; an empty or unreadable file gives 0,
  // meaning no known process.
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  return n > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
}

// Whether a line of /proc/PID/fdinfo/FD names a write lock ("lock:\t1: OFDLCK ADVISORY WRITE ...").
bool FdinfoHasWriteLock(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("lock:", 0) == 0 && line.find(" WRITE ") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

HostLock::~HostLock() {
  if (fd_ >= 0) close(fd_);
}

bool HostLock::Acquire(const std::string& dir, std::string* err) {
  const std::string path = LockPath(dir);
  const int fd = OpenCreating(path, O_RDWR | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    *err = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  flock fl = WholeFile(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    const pid_t other = PidIn(fd);
    close(fd);
    *err = "a host already runs on this station" +
           (other > 0 ? " (process " + std::to_string(other) + ")" : std::string());
    return false;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // Written only once the lock is held, so a host that loses the race leaves the winner's id
  // alone. Truncating first removes the rest of a longer old id.
  if (ftruncate(fd, 0) != 0 ||
      pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    *err = "cannot write " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

HostState QueryHost(const std::string& dir) {
  const int fd = open(LockPath(dir).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  flock fl = WholeFile(F_WRLCK);
  HostState s;
  // This asks without locking: the kernel sets F_UNLCK if a write lock could be placed. For an OFD
  // lock it reports l_pid as -1, so the id comes from the file.
  if (fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {
    s.running = true;
    s.pid = PidIn(fd);
  }
  close(fd);
  return s;
}

LockHolder ProcessHoldsLock(const std::string& dir, pid_t pid) {
  struct stat lock {};
  if (pid <= 0 || stat(LockPath(dir).c_str(), &lock) != 0) return LockHolder::DoesNot;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (d == nullptr) return errno == ENOENT ? LockHolder::DoesNot : LockHolder::CannotTell;
  LockHolder found = LockHolder::DoesNot;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (stat((fds + "/" + e->d_name).c_str(), &st) != 0) continue;
    // Device and inode identify the file whatever path it was opened by.
    if (st.st_dev != lock.st_dev || st.st_ino != lock.st_ino) continue;
    if (FdinfoHasWriteLock("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name)) {
      found = LockHolder::Holds;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace emu::host
