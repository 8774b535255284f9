#include "emu/station/station_modes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace emu {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kModeBits = 07777;

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & kModeBits));
  return text;
}

class ModeSetter {
 public:
  ModeSetter(const std::string& dir, std::vector<std::string>* changed)
      : dir_(dir), changed_(changed) {}

  // Sets the entry rel (relative to the station folder, "" for the folder itself) to mode,
  // and to group when given; a missing entry or a link is left alone.
  bool Set(const std::string& rel, mode_t mode, const gid_t* group, std::string* err) {
    const std::string path = rel.empty() ? dir_ : dir_ + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT || Fail(path, err);
    if (S_ISLNK(st.st_mode)) return true;
    if ((st.st_mode & kModeBits) != mode) {
      if (chmod(path.c_str(), mode) != 0) return Fail(path, err);
      changed_->push_back((rel.empty() ? "." : rel) + " " + Octal(st.st_mode) + "->" + Octal(mode));
    }
    if (group != nullptr && st.st_gid != *group) {
      if (chown(path.c_str(), static_cast<uid_t>(-1), *group) != 0) return Fail(path, err);
      changed_->push_back((rel.empty() ? "." : rel) + " group " + std::to_string(*group));
    }
    return true;
  }

  // The folder rel and the files right in it.
  bool SetFolder(const std::string& rel, mode_t folder, mode_t file, const gid_t* group,
                 std::string* err) {
    if (!Set(rel, folder, group, err)) return false;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir_ + "/" + rel, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
          !Set(rel + "/" + it->path().filename().string(), file, group, err)) {
        return false;
      }
    }
    return true;
  }

  // Every folder and file below rel, as init makes them.
  bool SetTree(const std::string& rel, std::string* err) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_ + "/" + rel, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string sub = fs::relative(it->path(), dir_).string();
      struct stat st;
      if (lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      const mode_t mode = S_ISDIR(st.st_mode)      ? kPrivateFolderMode
                          : (st.st_mode & S_IXUSR) ? kRunnableFileMode
                                                   : kPrivateFileMode;
      if ((S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && !Set(sub, mode, nullptr, err))
        return false;
    }
    return true;
  }

 private:
  static bool Fail(const std::string& path, std::string* err) {
    *err = path + ": cannot set its mode: " + std::strerror(errno);
    return false;
  }

  const std::string dir_;
  std::vector<std::string>* changed_;
};

}  // namespace

bool SetStationModes(const std::string& dir, const gid_t* group, bool wholeDrives,
                     std::vector<std::string>* changed, std::string* err) {
  ModeSetter s(dir, changed);
  if (!s.Set("", kStationFolderMode, group, err)) return false;
  for (const char* file : {"station.toml", "settings.rec", "host.lock"}) {
    if (!s.Set(file, kPrivateFileMode, nullptr, err)) return false;
  }
  for (const char* folder : {"shm", "lists", "temporaries"}) {
    if (!s.SetFolder(folder, kPrivateFolderMode, kPrivateFileMode, nullptr, err)) return false;
  }
  // With a group, files made in log/ later take its group too.
  const mode_t log = group != nullptr ? (kLogFolderMode | S_ISGID) : kLogFolderMode;
  if (!s.SetFolder("log", log, kLogFileMode, group, err)) return false;
  if (!s.Set("drives", kPrivateFolderMode, nullptr, err)) return false;
  return !wholeDrives || s.SetTree("drives", err);
}

}  // namespace emu
