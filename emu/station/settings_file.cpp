#include "emu/station/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emu {

std::string SettingsFilePath(const std::string& station_dir) {
  return station_dir + "/settings.rec";
}

bool SaveSettingsFile(const std::string& station_dir, const unsigned char* record) {
  const std::string path = SettingsFilePath(station_dir);
  const std::string fresh = path + ".new";
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok =
      write(fd, record, kSettingsRecordBytes) == static_cast<ssize_t>(kSettingsRecordBytes) &&
      fdatasync(fd) == 0;
  if (close(fd) != 0 || !ok) {
    unlink(fresh.c_str());
    return false;
  }
  return rename(fresh.c_str(), path.c_str()) == 0;
}

bool LoadSettingsFile(const std::string& station_dir, unsigned char* record) {
  const int fd = open(SettingsFilePath(station_dir).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char probe[kSettingsRecordBytes + 1];
  const ssize_t n = read(fd, probe, sizeof probe);
  close(fd);
  if (n != static_cast<ssize_t>(kSettingsRecordBytes)) return false;
  std::memcpy(record, probe, kSettingsRecordBytes);
  return true;
}

bool RemoveSettingsFile(const std::string& station_dir, std::string* err) {
  const std::string path = SettingsFilePath(station_dir);
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  *err = "cannot remove " + path + ": " + std::strerror(errno);
  return false;
}

}  // namespace emu
