#include "apps/puxstation/settings_owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/common/settings_record.h"
#include "emu/host/host_log.h"
#include "emu/os/sync_objects.h"
#include "emu/station/station_modes.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"

namespace puxstation {
namespace {

using emu::host::HostLog;

constexpr u32 kRecordOffset = 8;  // the record's place in the settings block
constexpr u32 kWaitSliceMs = 200;
constexpr u32 kLockWaitMs = 1000;

// Replaces path with the n bytes through path.new, so path holds the old record or the new
// one, never a part. An errno value (ENOSPC on a full disk), or 0; a failed path.new is
// removed.
int WriteWhole(const std::string& path, const unsigned char* data, std::size_t n) {
  const std::string fresh = path + ".new";
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, emu::kPrivateFileMode);
  if (fd < 0) return errno;
  int err = fchmod(fd, emu::kPrivateFileMode) != 0 ? errno : 0;
  if (err == 0) {
    const ssize_t w = write(fd, data, n);
    err = w < 0 ? errno : (w != static_cast<ssize_t>(n) ? ENOSPC : 0);
  }
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(fresh.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) unlink(fresh.c_str());
  return err;
}

}  // namespace

SettingsOwner::~SettingsOwner() { Stop(); }

bool SettingsOwner::Start(const std::string& dir, std::string* err) {
  dir_ = dir;
  if (const ApiRet rc = OsOpenSem16(&sem_, kSettingsSemName); rc != kNoError) {
    *err = std::string("cannot open the settings semaphore ") + kSettingsSemName + " (return code " +
           std::to_string(rc) + ")";
    return false;
  }
  emu::OsSemSet16(sem_);
  emu::SemClearCount16(sem_, &seen_);
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void SettingsOwner::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
  OsCloseSem16(sem_);
}

void SettingsOwner::Loop() {
  while (!stop_) {
    if (emu::SemWaitClear16(sem_, seen_, kWaitSliceMs) != kNoError) continue;
    // Clears that come while this one is handled are seen as one change.
    emu::SemClearCount16(sem_, &seen_);
    emu::OsSemSet16(sem_);
    Save();
  }
}

void SettingsOwner::Save() {
  void* block = nullptr;
  if (OsGetNamedSharedMem(&block, kSettingsBlockName, kPagRead) != kNoError) {
    HostLog("settings changed, but the settings block %s cannot be read", kSettingsBlockName);
    return;
  }
  unsigned char record[apps::kSettingsRecordSize];
  // Under the settings requests' own lock, so the record is never read half changed.
  HMtx lock = 0;
  const bool locked = OsOpenMutexSem(kSettingsLockName, &lock) == kNoError &&
                      OsRequestMutexSem(lock, kLockWaitMs) == kNoError;
  std::memcpy(record, static_cast<const unsigned char*>(block) + kRecordOffset, sizeof record);
  if (locked) OsReleaseMutexSem(lock);
  if (lock != 0) OsCloseMutexSem(lock);
  OsFreeMem(block);
  const std::string path = dir_ + "/settings.rec";
  const apps::SettingsRecord r = apps::DecodeSettings(record);
  const int err = WriteWhole(path, record, sizeof record);
  HostLog("settings changed: auditPath %s, programName %s, auditFlags 0x%02X; %s %s%s%s",
          r.audit_path.empty() ? "(not set)" : apps::Printable(r.audit_path).c_str(),
          r.program_name.empty() ? "(not set)" : apps::Printable(r.program_name).c_str(),
          r.audit_flags, err == 0 ? "saved to" : "could not save to", path.c_str(),
          err == 0 ? "" : ": ", err == 0 ? "" : std::strerror(err));
}

}  // namespace puxstation
