#include "emu/station/station_init.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "emu/os/fd_io.h"
#include "emu/station/config.h"
#include "emu/station/sample_content.h"
#include "emu/station/station_binaries.h"
#include "emu/station/station_modes.h"

namespace emu {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConfigName = "station.toml";

// Writes a file that must not exist yet.
bool WriteNewFile(const fs::path& path, std::string_view bytes, std::string* err) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    *err = path.string() + ": cannot create: " + std::strerror(errno);
    return false;
  }
  if (!WriteAll(fd, bytes)) {
    *err = path.string() + ": cannot write: " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    *err = path.string() + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

// Refuses anything but a missing path or an empty folder.
bool CheckTarget(const fs::path& dir, std::string* err) {
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    *err = dir.string() + ": " + ec.message();
    return false;
  }
  if (!fs::exists(st)) return true;
  if (!fs::is_directory(st)) {
    *err = dir.string() + " exists and is not a folder";
    return false;
  }
  const bool empty = fs::is_empty(dir, ec);
  if (ec) {
    *err = dir.string() + ": " + ec.message();
    return false;
  }
  if (!empty) {
    *err = dir.string() + " is not empty: a station is made only in a new or an empty folder";
    return false;
  }
  return true;
}

bool MakeFolder(const fs::path& path, std::string* err) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    *err = path.string() + ": cannot create the folder: " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

bool InitStation(const std::string& dir, std::string* err, std::vector<std::string>* made) {
  if (dir.empty()) {
    *err = "no station folder given";
    return false;
  }
  const fs::path root(dir);
  if (!CheckTarget(root, err) || !MakeFolder(root, err)) return false;
  std::vector<std::string> scratch;
  std::vector<std::string>& list = made != nullptr ? *made : scratch;
  list.clear();
  if (!WriteNewFile(root / kConfigName, DefaultConfigText(), err)) return false;
  list.emplace_back(kConfigName);
  for (const std::string& folder : SampleFolders()) {
    if (!MakeFolder(root / folder, err)) return false;
    list.push_back(folder + "/");
  }
  for (const SampleFile& f : SampleFiles()) {
    if (!WriteNewFile(root / f.path, f.bytes, err)) return false;
    list.push_back(f.path);
  }
  std::vector<std::string> skipped;
  if (!InstallStationBinaries(dir, ProgramDir(), &list, &skipped, err)) return false;
  std::vector<std::string> changed;
  return SetStationModes(dir, nullptr, true, &changed, err);
}

std::string DefaultStationDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/puxras/station";
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
    home = h;
  } else {
    std::string buf(16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return {};
  return home + "/.local/state/puxras/station";
}

bool StationThere(const std::string& dir, std::string* err) {
  if (access((dir + "/station.toml").c_str(), F_OK) == 0 || (errno != ENOENT && errno != ENOTDIR))
    return true;
  *err = "no station at " + dir + "; make one with 'puxstation init " + dir + "'";
  return false;
}

}  // namespace emu
