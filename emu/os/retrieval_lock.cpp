#include "emu/os/retrieval_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emu {
namespace {

constexpr const char* kLockName = "retrieval.lock";
constexpr mode_t kLockMode = 0666;

bool SetLock(int fd, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  int rc;
  do {
    rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

RetrievalLock::~RetrievalLock() {
  if (fd_ >= 0) close(fd_);
}

bool RetrievalLock::Open(const std::string& dir, std::string* err) {
  if (fd_ >= 0) return true;
  const std::string path = dir + "/" + kLockName;
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kLockMode);
  if (fd_ < 0) {
    *err = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool RetrievalLock::TryTake() {
  if (held_) return true;
  held_ = fd_ >= 0 && SetLock(fd_, F_WRLCK, false);
  return held_;
}

bool RetrievalLock::Take(std::string* err) {
  if (held_) return true;
  if (fd_ < 0 || !SetLock(fd_, F_WRLCK, true)) {
    *err = std::string("cannot take the station's retrieval lock: ") + std::strerror(errno);
    return false;
  }
  held_ = true;
  return true;
}

bool RetrievalLock::HeldElsewhere() const {
  if (fd_ < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return fcntl(fd_, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

void RetrievalLock::Release() {
  if (!held_) return;
  SetLock(fd_, F_UNLCK, false);
  held_ = false;
}

}  // namespace emu
