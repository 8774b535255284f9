#include "emu/station/station_binaries.h"

#include <unistd.h>

#include <filesystem>

namespace emu {

namespace fs = std::filesystem;

const std::vector<StationBinary>& StationBinaries() {
  static const std::vector<StationBinary> kBinaries = {
      {"SYSLOG.EXE", "drives/C/OS2/SYSLOG.EXE"},
      {"PUXAUDIT.DLL", "drives/C/NIR/DLL/PUXAUDIT.DLL"},
      {"QOVSEC.DLL", "drives/C/NIR/DLL/QOVSEC.DLL"},
  };
  return kBinaries;
}

std::string ProgramDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

bool InstallStationBinaries(const std::string& dir, const std::string& from_dir,
                            std::vector<std::string>* made, std::vector<std::string>* skipped,
                            std::string* err) {
  for (const StationBinary& b : StationBinaries()) {
    const fs::path from = fs::path(from_dir) / b.build_file;
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) {
      skipped->push_back(b.build_file);
      continue;
    }
    const fs::path to = fs::path(dir) / b.station_path;
    fs::create_directories(to.parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      *err = to.string() + ": cannot copy " + from.string() + ": " + ec.message();
      return false;
    }
    made->push_back(b.station_path);
  }
  return true;
}

}  // namespace emu
