#include "emu/os/station_programs.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "emu/os/drives.h"
#include "emu/os/environment.h"
#include "emu/station/station.h"
#include "rassrd/platform/os_errors.h"

namespace emu {
namespace {

constexpr const char* kRunnableExtensions[] = {"EXE", "COM", "CMD", "BAT", "DLL"};
constexpr mode_t kExecuteBits = S_IXUSR | S_IXGRP | S_IXOTH;
// File class of the suite's home directory.
constexpr int kHomeClass = 2;

bool RunnableName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot + 1);
  for (const char* runnable : kRunnableExtensions) {
    if (SameNameIgnoringCase(ext, runnable)) return true;
  }
  return false;
}

// The folders the program and module searches look in, in OS/2 form.
std::vector<std::string> SearchedFolders() {
  std::vector<std::string> folders;
  std::string root;
  std::string dir;
  const char drive = DriveCurrent();
  if (DriveState(drive, &root, &dir)) folders.push_back(std::string{drive, ':', '\\'} + dir);
  if (StationIsOpen()) {
    const auto& classes = StationConfiguration().file_classes;
    auto home = classes.find(kHomeClass);
    if (home != classes.end() && !home->second.empty()) folders.push_back(home->second);
  }
  for (const char* variable : {"PATH", "LIBPATH"}) {
    std::string list;
    if (!EnvGet(variable, &list)) continue;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) folders.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  return folders;
}

bool IsSearchedFolder(dev_t dev, ino_t ino) {
  for (const std::string& folder : SearchedFolders()) {
    ResolvedPath p;
    struct stat st;
    if (ResolvePath(folder.c_str(), 0, &p) == kNoError && S_ISDIR(p.mode) &&
        StatEntry(p, &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsStationProgram(const ResolvedPath& path) {
  if (path.entry.empty()) return false;
  const bool runnable = RunnableName(path.entry) || RunnableName(path.name) ||
                        (path.exists && S_ISREG(path.mode) && (path.mode & kExecuteBits) != 0);
  return runnable && IsSearchedFolder(path.dirDev, path.dirIno);
}

}  // namespace emu
