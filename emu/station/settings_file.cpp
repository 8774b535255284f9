#include "emu/station/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "emu/station/station_modes.h"

namespace emu {

std::string SettingsFilePath(const std::string& station_dir) {
  return station_dir + "/settings.rec";
}

int SaveSettingsFile(const std::string& station_dir, const unsigned char* record) {
  const std::string path = SettingsFilePath(station_dir);
  const std::string fresh = path + ".new";
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return errno;
  int err = fchmod(fd, kPrivateFileMode) != 0 ? errno : 0;
  if (err == 0) {
    // A short write is what a full disk gives first.
    const ssize_t w = write(fd, record, kRecordSize);
    err = w < 0 ? errno : (w != static_cast<ssize_t>(kRecordSize) ? ENOSPC : 0);
  }
  if (err == 0 && fdatasync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(fresh.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) unlink(fresh.c_str());
  return err;
}

bool LoadSettingsFile(const std::string& station_dir, unsigned char* record) {
  const int fd = open(SettingsFilePath(station_dir).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char probe[kRecordSize + 1];
  const ssize_t n = read(fd, probe, sizeof probe);
  close(fd);
  if (n != static_cast<ssize_t>(kRecordSize)) return false;
  std::memcpy(record, probe, kRecordSize);
  return true;
}

bool RemoveSettingsFile(const std::string& station_dir, std::string* err) {
  const std::string path = SettingsFilePath(station_dir);
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  *err = "cannot remove " + path + ": " + std::strerror(errno);
  return false;
}

}  // namespace emu
