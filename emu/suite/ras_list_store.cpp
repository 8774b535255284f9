#include "emu/suite/ras_list_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "emu/os/fd_io.h"
#include "emu/os/file_modes.h"
#include "emu/os/posix_error.h"
#include "emu/os/temporaries.h"
#include "emu/os/unique_fd.h"
#include "emu/station/station.h"
#include "emu/station/station_modes.h"
#include "emu/suite/ras_list_service.h"

namespace emu {
namespace {

constexpr const char* kFolder = "/lists";
constexpr const char* kLockName = "/lock";

std::string Folder() { return StationDir() + kFolder; }

RasOutcome HostFailure(int err) { return {kRasStoreFailed, PosixError(err)}; }

// An open-file-description lock on the lock file: it excludes other threads of this process
// as well as other processes, and goes with the descriptor, also when a holder dies.
class StoreLock {
 public:
  explicit StoreLock(short type) {
    if (!MakeFolderWithMode(Folder(), kPrivateFolderMode)) {
      error_ = errno;
      return;
    }
    fd_.reset(OpenCreating(Folder() + kLockName, O_RDWR | O_CLOEXEC, kPrivateFileMode));
    if (!fd_.valid()) {
      error_ = errno;
      return;
    }
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    int rc;
    while ((rc = ::fcntl(fd_.get(), F_OFD_SETLKW, &fl)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      error_ = errno;
      fd_.reset();
    }
  }

  int error() const { return error_; }

 private:
  UniqueFd fd_;
  int error_ = 0;
};

RasOutcome ReadFile(const std::string& path, std::string* bytes, bool* missing) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  *missing = !fd.valid() && errno == ENOENT;
  if (*missing) return {};
  if (!fd.valid()) return HostFailure(errno);
  if (!ReadAll(fd.get(), bytes)) return HostFailure(errno);
  return {};
}

// The list last parsed from each of the two files, with the bytes it was parsed from: a
// query of the 709-entry state list reads the file and, when the bytes are the same, copies
// the list instead of parsing its lines again. The bytes decide, not the file's times, which
// two writes within one tick of the file system's clock can leave the same.
struct ParsedFile {
  std::string path;
  std::string bytes;
  RasList list;
};
std::mutex g_parsed_lock;
ParsedFile g_parsed[2];

RasOutcome Load(bool states, RasList* out) {
  const std::string path = RasStorePath(states);
  std::string bytes;
  bool missing = false;
  const RasOutcome read = ReadFile(path, &bytes, &missing);
  if (read.rc != kRasDone) return read;
  if (missing) {
    *out = RasList{};
    out->states = states;
    return {};
  }
  ParsedFile& parsed = g_parsed[states ? 1 : 0];
  {
    std::lock_guard<std::mutex> g(g_parsed_lock);
    if (parsed.path == path && parsed.bytes == bytes) {
      *out = parsed.list;
      return {};
    }
  }
  RasParseError err;
  if (!ParseRasList(bytes, out, &err)) return {kRasStoreFailed, kRasBadStoreLine + err.line};
  // A file that holds the other list reads as line 0.
  if (out->states != states) return {kRasStoreFailed, kRasBadStoreLine};
  std::lock_guard<std::mutex> g(g_parsed_lock);
  parsed = {path, std::move(bytes), *out};
  return {};
}

}  // namespace

std::string RasStoreFile(bool states) { return states ? "states.txt" : "items.txt"; }

std::string RasStorePath(bool states) { return Folder() + "/" + RasStoreFile(states); }

RasOutcome RasStoreRead(bool states, RasList* out) {
  // Without the lock (a station folder that cannot be written) the read is still whole:
  // a list file is only ever replaced, never rewritten in place.
  const StoreLock lock(F_RDLCK);
  return Load(states, out);
}

RasOutcome RasStoreUpdate(bool states,
                          const std::function<RasOutcome(RasList&, bool* changed)>& change) {
  const StoreLock lock(F_WRLCK);
  if (lock.error() != 0) return HostFailure(lock.error());
  RasList list;
  const RasOutcome loaded = Load(states, &list);
  if (loaded.rc != kRasDone) return loaded;
  bool changed = false;
  const RasOutcome outcome = change(list, &changed);
  if (outcome.rc != kRasDone || !changed) return outcome;
  const std::vector<std::string> head = {
      states ? " The station's state list, kept by the RAS list service PUXRASTD."
             : " The station's item list, kept by the RAS list service PUXRASTD.",
      " Format: docs/station-config.md, section [raslists]."};
  UniqueFd folder(::open(Folder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return HostFailure(errno);
  const RasOutcome written =
      RasWriteFile(folder.get(), {kStationFolderBase, kFolder + 1}, RasStoreFile(states),
                   FormatRasList(list, head), true, kPrivateFileMode);
  return written.rc != kRasDone ? written : outcome;
}

RasOutcome RasWriteFile(int dir, const TemporaryPlace& place, const std::string& name,
                        const std::string& bytes, bool replace, mode_t mode) {
  Temporary temp(dir, place, mode);
  if (!temp.valid()) return HostFailure(temp.error());
  int err = 0;
  if (!WriteAll(temp.fd(), bytes) || ::fsync(temp.fd()) != 0) err = errno;
  if (err == 0) err = temp.Close();
  if (err == 0) err = replace ? temp.RenameOver(name) : temp.LinkAs(name);
  if (err == EEXIST && !replace) return {kRasFileExists, 0};
  if (err != 0) return HostFailure(err);
  UniqueFd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return {};
}

}  // namespace emu
