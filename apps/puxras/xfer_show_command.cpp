// puxras xfer-show: decodes a transfer file of this machine's file system and says whether it
// is whole; with --extract it writes each section of a whole file to a file of DIR named for
// its section.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "apps/common/json_style.h"
#include "apps/common/settings_record.h"
#include "apps/common/transfer_file.h"
#include "apps/puxras/command.h"
#include "emu/os/fd_io.h"
#include "rassrd/platform/bytes.h"

namespace puxras {
namespace {

struct Options {
  std::string file;
  std::string extract;
  bool json = false;
};

// Larger files are refused rather than read into memory: a build's file is far smaller.
constexpr std::size_t kLargestFile = std::size_t{1} << 30;

// The file's bytes: only a regular file is read (a folder, a device or a pipe is refused).
bool ReadFile(const std::string& path, std::string* bytes, std::string* err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *err = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    *err = path + ": cannot read: " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    *err = path + ": a folder, not a transfer file";
    ok = false;
  } else if (!S_ISREG(st.st_mode)) {
    *err = path + ": not a regular file, so no transfer file";
    ok = false;
  } else if (static_cast<std::size_t>(st.st_size) > kLargestFile) {
    *err = path + ": " + std::to_string(st.st_size) + " bytes, more than the " +
           std::to_string(kLargestFile) + " this reader takes";
    ok = false;
  }
  if (ok && !emu::ReadAll(fd, bytes, kLargestFile)) {
    *err = path + ": cannot read: " + std::strerror(errno);
    ok = false;
  }
  if (ok && bytes->size() > kLargestFile) {
    *err = path + ": grew past the " + std::to_string(kLargestFile) +
           " bytes this reader takes while it was read";
    ok = false;
  }
  ::close(fd);
  return ok;
}

// A section's name as a file name: the banner's name when it is a plain file name, else
// SECTION-n; a name met before gets ~2, ~3, ...
std::string FileNameFor(const apps::TransferSection& s, std::size_t number,
                        std::set<std::string>* used) {
  bool plain = !s.name.empty() && s.name != "." && s.name != "..";
  for (unsigned char c : s.name) {
    plain = plain && (std::isalnum(c) != 0 || std::strchr("._-$#&@!%()^{}~'`", c) != nullptr);
  }
  const std::string base = plain ? s.name : "SECTION-" + std::to_string(number);
  std::string name = base;
  for (unsigned n = 2; !used->insert(name).second; ++n) name = base + "~" + std::to_string(n);
  return name;
}

// A file of dir (open as dirfd) with the section's contents. A name already there is
// unlinked first, so a link placed under that name is replaced and never written through.
bool WriteSection(int dirfd, const std::string& dir, const std::string& name, const char* data,
                  std::size_t size, std::string* err) {
  const std::string path = dir + "/" + name;
  if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
    *err = path + ": cannot replace: " + std::strerror(errno);
    return false;
  }
  const int fd =
      ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *err = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  if (!emu::WriteAll(fd, data, size)) {
    *err = path + ": cannot write: " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    *err = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

// Writes every section into dir and nowhere else: each name is one plain file name, and every
// file is made relative to the folder opened once. The names written, in section order, go
// to *names.
bool Extract(const std::string& dir, const apps::TransferFile& f, const std::string& bytes,
             std::vector<std::string>* names, std::string* err) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *err = dir + ": cannot create the folder: " + ec.message();
    return false;
  }
  const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    *err = dir + ": cannot open the folder: " + std::strerror(errno);
    return false;
  }
  std::set<std::string> used;
  bool ok = true;
  for (std::size_t i = 0; ok && i < f.sections.size(); ++i) {
    const apps::TransferSection& s = f.sections[i];
    names->push_back(FileNameFor(s, i + 1, &used));
    ok = WriteSection(dirfd, dir, names->back(), bytes.data() + s.contents, s.size, err);
  }
  ::close(dirfd);
  return ok;
}

// Bytes of the file as text; when one is not printable ASCII, the bytes in hex beside, so
// the table shows exactly what is there.
std::string Shown(const std::string& bytes) {
  const std::string text = apps::Printable(bytes);
  return text == bytes ? text : text + " (hex " + apps::Hex(bytes) + ")";
}

std::string Timestamp(const std::string& t) {
  if (t.empty()) return "(not set)";
  if (t.size() == 12 && t.find_first_not_of("0123456789") == std::string::npos) {
    return t.substr(0, 2) + "-" + t.substr(2, 2) + "-" + t.substr(4, 2) + " " + t.substr(6, 2) +
           ":" + t.substr(8, 2) + ":" + t.substr(10, 2) + " (yy-mm-dd hh:mm:ss)";
  }
  return Shown(t);
}

void PrintTable(const std::string& path, const apps::TransferFile& f,
                const std::vector<std::string>& extracted) {
  std::printf("transfer file  %s, %zu bytes\n", path.c_str(), f.size);
  if (f.has_header) {
    std::printf("version        %s\n", Shown(f.version).c_str());
    std::printf("timestamp      %s\n", Timestamp(f.timestamp).c_str());
    std::printf("workstations   %u, header offset %u, records at %zu\n", f.workstation_count,
                f.workstation_offset, f.workstations_at);
    std::printf("units          %u, header offset %u, records at %zu\n", f.unit_count,
                f.unit_offset, f.units_at);
    std::printf("files          %u, header offset %u, sections at %zu\n", f.file_count,
                f.file_offset, f.sections_at);
  }
  if (!f.workstations.empty()) std::printf("workstation records\n");
  for (std::size_t i = 0; i < f.workstations.size(); ++i) {
    std::printf("  %3zu  name %-17s  node %s\n", i + 1, Shown(f.workstations[i].name).c_str(),
                Shown(f.workstations[i].node).c_str());
  }
  if (!f.units.empty()) std::printf("unit records\n");
  for (std::size_t i = 0; i < f.units.size(); ++i) {
    std::printf("  %3zu  %s\n", i + 1, Shown(f.units[i]).c_str());
  }
  if (!f.sections.empty()) std::printf("sections\n");
  for (std::size_t i = 0; i < f.sections.size(); ++i) {
    const auto& s = f.sections[i];
    std::printf("  %3zu  %-14s  banner at %zu, %zu bytes%s%s\n", i + 1, Shown(s.name).c_str(),
                s.banner, s.size, extracted.empty() ? "" : " -> ",
                extracted.empty() ? "" : extracted[i].c_str());
  }
  if (!f.notes.empty()) std::printf("notes\n");
  for (const std::string& n : f.notes) std::printf("  %s\n", n.c_str());
  std::printf("verdict        %s\n", apps::VerdictName(f.verdict));
}

nlohmann::json Json(const std::string& path, const apps::TransferFile& f,
                    const std::vector<std::string>& extracted) {
  nlohmann::json workstations = nlohmann::json::array();
  for (const auto& w : f.workstations) {
    nlohmann::json j = nlohmann::json::object();
    apps::PutBytes(j, "name", w.name);
    apps::PutBytes(j, "node", w.node);
    workstations.push_back(j);
  }
  nlohmann::json units = nlohmann::json::array();
  nlohmann::json units_hex = nlohmann::json::array();
  for (const auto& u : f.units) {
    units.push_back(apps::Printable(u));
    units_hex.push_back(apps::Hex(u));
  }
  nlohmann::json sections = nlohmann::json::array();
  for (std::size_t i = 0; i < f.sections.size(); ++i) {
    const auto& s = f.sections[i];
    nlohmann::json j = {{"banner", s.banner}, {"offset", s.contents}, {"size", s.size}};
    apps::PutBytes(j, "name", s.name);
    if (!extracted.empty()) j["extracted"] = extracted[i];
    sections.push_back(j);
  }
  nlohmann::json j = {{"schema", apps::kJsonSchema},
                      {"file", path},
                      {"size", f.size},
                      {"workstations", workstations},
                      {"units", units},
                      {"units_hex", units_hex},
                      {"sections", sections},
                      {"notes", f.notes},
                      {"verdict", apps::VerdictName(f.verdict)}};
  if (f.verdict != apps::TransferVerdict::kWhole)
    j["problem"] = {{"at", f.problem_at}, {"what", f.problem}};
  if (f.has_header) {
    j["header"] = {{"workstation_count", f.workstation_count},
                   {"workstation_offset", f.workstation_offset},
                   {"unit_count", f.unit_count},
                   {"unit_offset", f.unit_offset},
                   {"file_count", f.file_count},
                   {"file_offset", f.file_offset}};
    apps::PutBytes(j["header"], "version", f.version);
    apps::PutBytes(j["header"], "timestamp", f.timestamp);
    j["found"] = {
        {"workstations", f.workstations_at}, {"units", f.units_at}, {"sections", f.sections_at}};
  }
  return j;
}

// What is wrong with a file that is not whole, for standard error.
std::string Problem(const apps::TransferFile& f) {
  const std::string what = apps::VerdictName(f.verdict);
  if (f.verdict == apps::TransferVerdict::kCutShort) return what + ": " + f.problem;
  return what + ": byte " + std::to_string(f.problem_at) + ": " + f.problem;
}

}  // namespace

Command AddXferShowCommand(CLI::App& app, const GlobalOptions& /*global*/) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("xfer-show",
                                     "Decode a transfer file of this machine: header, workstation "
                                     "and unit records, sections. Exits 0 for a "
                                     "whole file; 1 for a file cut short (a build stopped before "
                                     "its end: fewer sections than fileCount, a "
                                     "banner or section cut, no OBRIN.DAT section at the end), a "
                                     "damaged one, or one that is no transfer file, "
                                     "naming the byte where it ends or goes wrong. Since a section "
                                     "has no length, a cut inside OBRIN.DAT's "
                                     "contents after a whole 1,024-byte block of it cannot be "
                                     "seen, and a build whose OBRIN.DAT the suite could "
                                     "not write reads as cut short.");
  sub->add_option("FILE", o->file,
                  "The transfer file (a path on this machine; a regular file of at most 1 GiB)")
      ->required()
      ->check(CLI::Validator([](std::string& v) { return v.empty() ? "FILE is empty" : ""; }, "",
                             "not empty"));
  sub->add_option("--extract", o->extract,
                  "Write each section's contents to DIR/NAME (NAME from its banner when it is a "
                  "plain file name, "
                  "else SECTION-n; files there are replaced, never written through a link; only a "
                  "whole file is "
                  "extracted)")
      ->type_name("DIR")
      ->check(CLI::Validator([](std::string& v) { return v.empty() ? "DIR is empty" : ""; }, "",
                             "not empty"));
  sub->add_flag("--json", o->json,
                "Show the result as JSON (with the verdict, and the problem unless whole)");
  return {sub, [o] {
            std::string bytes, err;
            if (!ReadFile(o->file, &bytes, &err)) {
              std::cerr << "puxras xfer-show: " << err << "\n";
              return kExitFailed;
            }
            const apps::TransferFile f = apps::DecodeTransferFile(BytesOf(bytes));
            if (f.verdict == apps::TransferVerdict::kForeign) {
              std::cerr << "puxras xfer-show: " << o->file << ": " << Problem(f) << "\n";
              return kExitFailed;
            }
            const bool whole = f.verdict == apps::TransferVerdict::kWhole;
            std::vector<std::string> extracted;
            if (whole && !o->extract.empty() && !Extract(o->extract, f, bytes, &extracted, &err)) {
              std::cerr << "puxras xfer-show: " << err << "\n";
              return kExitFailed;
            }
            if (o->json) {
              std::printf("%s\n", Json(o->file, f, extracted)
                                      .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                                      .c_str());
            } else {
              PrintTable(o->file, f, extracted);
            }
            if (whole) return kExitOk;
            std::cerr << "puxras xfer-show: " << o->file << ": " << Problem(f) << "\n";
            if (!o->extract.empty())
              std::cerr << "puxras xfer-show: nothing extracted from a file that is not whole\n";
            return kExitFailed;
          }};
}

}  // namespace puxras
