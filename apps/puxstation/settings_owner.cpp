#include "apps/puxstation/settings_owner.h"

#include <cstring>

#include "apps/common/settings_record.h"
#include "emu/host/host_log.h"
#include "emu/os/sync_objects.h"
#include "emu/station/settings_file.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"

namespace puxstation {
namespace {

using emu::host::HostLog;
using emu::host::HostLogAt;
using emu::host::LogPriority;

constexpr u32 kWaitSliceMs = 200;
constexpr u32 kLockWaitMs = 1000;

}  // namespace

SettingsOwner::~SettingsOwner() { Stop(); }

bool SettingsOwner::Start(const std::string& dir, std::string* err) {
  dir_ = dir;
  if (const ApiRet rc = OsOpenSem16(&sem_, kSettingsSemName); rc != kNoError) {
    *err = std::string("cannot open the settings semaphore ") + kSettingsSemName +
           " (return code " + std::to_string(rc) + ")";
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
    HostLogAt(LogPriority::Warning, "settings changed, but the settings block %s cannot be read",
              kSettingsBlockName);
    return;
  }
  unsigned char record[kRecordSize];
  // Under the settings requests' own lock, so the record is never read half changed.
  HMtx lock = 0;
  const bool locked = OsOpenMutexSem(kSettingsLockName, &lock) == kNoError &&
                      OsRequestMutexSem(lock, kLockWaitMs) == kNoError;
  std::memcpy(record, static_cast<const unsigned char*>(block) + kBlkRecord, sizeof record);
  if (locked) OsReleaseMutexSem(lock);
  if (lock != 0) OsCloseMutexSem(lock);
  OsFreeMem(block);
  const std::string path = emu::SettingsFilePath(dir_);
  const apps::SettingsRecord r = apps::DecodeSettings(record);
  const int err = emu::SaveSettingsFile(dir_, record);
  HostLog("settings changed: auditPath %s, programName %s, auditFlags 0x%02X; %s %s%s%s",
          r.audit_path.empty() ? "(not set)" : apps::Printable(r.audit_path).c_str(),
          r.program_name.empty() ? "(not set)" : apps::Printable(r.program_name).c_str(),
          r.audit_flags, err == 0 ? "saved to" : "could not save to", path.c_str(),
          err == 0 ? "" : ": ", err == 0 ? "" : std::strerror(err));
}

}  // namespace puxstation
