#include "tests/support/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace test {
namespace {

constexpr std::size_t kFillChunk = 1 << 20;

std::string Filler(const std::string& root) { return root + "/.filler"; }

// Moves this process (and the programs it starts from now on) into a mount namespace of its
// own, once: a disk mounted there goes away with the last of them even when the test dies
// before it can unmount. Where that cannot be done (threads already run) the mount is made
// where the test stands and only the unmount cleans up.
void OwnMountNamespace() {
  static const bool done =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  static_cast<void>(done);
}

}  // namespace

SmallDisk::SmallDisk(std::size_t bytes) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr ? base : "/tmp") + "/pux-disk-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    why_ = "cannot make a folder for the test's file system: " + std::string(std::strerror(errno));
    return;
  }
  path_ = templ;
  OwnMountNamespace();
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("pux-small-disk", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = "cannot mount a " + std::to_string(bytes) + "-byte tmpfs on " + path_ + ": " +
           std::strerror(errno) + " (mounting needs root; CI runs the tests as root)";
    rmdir(path_.c_str());
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  if (!path_.empty()) rmdir(path_.c_str());
}

bool SmallDisk::Fill(std::size_t room) {
  const int fd = open(Filler(path_).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> zeros(kFillChunk, 0);
  off_t size = 0;
  for (;;) {
    const ssize_t n = write(fd, zeros.data(), zeros.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += n;
  }
  const bool full = errno == ENOSPC;
  const auto page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
  const off_t give_back = (static_cast<off_t>(room) + page - 1) / page * page;
  const bool sized = give_back <= size && ftruncate(fd, size - give_back) == 0;
  close(fd);
  return full && sized;
}

void SmallDisk::Free() { unlink(Filler(path_).c_str()); }

std::size_t SmallDisk::Available() const {
  struct statvfs st {};
  if (statvfs(path_.c_str(), &st) != 0) return 0;
  return static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace test
