// write_PPAT and write_obrin of PUXCDFXF. The work file is written with host calls, so the
// faults a station arms for the request handler's file operations are not spent here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "emu/os/file_modes.h"
#include "emu/os/path_resolve.h"
#include "emu/os/posix_error.h"
#include "emu/station/station.h"
#include "emu/suite/suite_config.h"
#include "emu/suite/suite_files.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/suite.h"
#include "rassrd/platform/station_layout.h"

namespace emu {
namespace {

constexpr const char* kWorkFile = "PUXCDFXG.DAT";

std::string Line(const char* format, auto... values) {
  char line[160];
  std::snprintf(line, sizeof line, format, values...);
  return std::string(line) + "\r\n";
}

u16 WriteWorkFile(const std::string& text) {
  ResolvedPath path;
  if (ApiRet rc = ResolvePath(kWorkFile, kResolveLastMayBeMissing, &path))
    return static_cast<u16>(rc);
  if (path.entry.empty() || (path.exists && !S_ISREG(path.mode))) return kErrorAccessDenied;
  const int fd =
      OpenEntry(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, kRequestFileMode).release();
  if (fd < 0) return static_cast<u16>(PosixError(errno));
  std::size_t done = 0;
  int err = 0;
  while (done < text.size() && err == 0) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 && err == 0) err = errno;
  return static_cast<u16>(PosixError(err));
}

u16 Service(const char* rc_key, const std::string& text) {
  const auto rc = static_cast<u16>(SuiteInteger("cdfxf", rc_key));
  return rc != 0 ? rc : WriteWorkFile(text);
}

}  // namespace

std::string PpatText() {
  std::string out = "* PPAT.DAT: workstation parameter table\r\n";
  out += Line("%-4s %-16s %-13s %s", "WS", "NAME", "NODE", "STATE");
  const auto cfg = SuiteConfig();
  unsigned number = 0;
  if (const toml::array* entries = (*cfg)["workstations"].as_array()) {
    for (const toml::node& n : *entries) {
      const toml::table* t = n.as_table();
      if (t == nullptr) continue;
      out += Line("%-4u %-16s %-13s %s", ++number, SchemaString(t, "workstations", "name").c_str(),
                  SchemaString(t, "workstations", "node").c_str(),
                  SchemaBoolean(t, "workstations", "active") ? "active" : "inactive");
    }
  }
  return out + static_cast<char>(kEndOfText);
}

std::string ObrinText() {
  std::string out = "* OBRIN.DAT: branch information\r\n";
  const auto cfg = SuiteConfig();
  out += Line("VERSION  %s", SuiteString("cdfxf", "version").c_str());
  if (const toml::array* units = (*cfg)["srd"]["units"].as_array()) {
    for (const toml::node& n : *units)
      out += Line("UNIT     %s", n.value_or(std::string()).c_str());
  }
  for (const auto& [cls, dir] : StationConfiguration().file_classes) {
    out += Line("CLASS    0x%04X  %s", static_cast<unsigned>(cls), dir.c_str());
  }
  return out + static_cast<char>(kEndOfText);
}

}  // namespace emu

extern "C" u16 write_PPAT() { return emu::Service("write_ppat_rc", emu::PpatText()); }
extern "C" u16 write_obrin() { return emu::Service("write_obrin_rc", emu::ObrinText()); }
