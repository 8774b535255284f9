#include "emu/station/station.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "emu/os/country.h"
#include "emu/os/drives.h"
#include "emu/os/environment.h"
#include "emu/os/faults.h"
#include "emu/os/shared_objects.h"
#include "emu/os/sleep_cap.h"
#include "emu/os/sync_objects.h"
#include "emu/os/temporaries.h"
#include "emu/station/error_log_files.h"
#include "emu/station/settings_file.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/station_objects.h"

namespace emu {
namespace {

struct Open {
  std::mutex lock;
  // Written under the lock; read without it once true, as every trace registration asks.
  std::atomic<bool> open{false};
  std::string dir;
  StationConfig cfg;
  unsigned generation = 0;
};

Open& O() {
  static Open o;
  return o;
}

// Where a remade settings block takes its record from.
enum class RecordFrom { kNowhere, kEarlierBlock, kSettingsFile };

RecordFrom CarriedRecord(const std::string& station_dir, const EarlierObjects& earlier,
                         unsigned char* record) {
  if (earlier.read_memory &&
      earlier.read_memory(kSettingsBlockName, kBlkRecord, record, kRecordSize)) {
    return RecordFrom::kEarlierBlock;
  }
  return LoadSettingsFile(station_dir, record) ? RecordFrom::kSettingsFile : RecordFrom::kNowhere;
}

// One line for each making of the objects that was not a new station's first.
void LogRemade(const std::string& station_dir, EarlierObjects::Found found, RecordFrom from) {
  using Found = EarlierObjects::Found;
  if (found == Found::kNothing && from == RecordFrom::kNowhere) return;
  const char* what = found == Found::kEarlierLayout ? "were of an earlier layout"
                     : found == Found::kNoMark      ? "carried no layout mark"
                                                    : "were missing";
  const char* record = from == RecordFrom::kEarlierBlock
                           ? "the settings record carried over from the old settings block"
                       : from == RecordFrom::kSettingsFile
                           ? "the settings record read back from settings.rec"
                           : "no settings record to carry over (it starts cleared)";
  std::fprintf(stderr, "puxos: the shared objects of the station %s %s; made them new, with %s\n",
               station_dir.c_str(), what, record);
}

// The objects the suite provides from the station's first use on; a settings record that was
// there before is carried over.
void CreateFirstUseObjects(const std::string& station_dir, const EarlierObjects& earlier) {
  unsigned char record[kRecordSize];
  const RecordFrom from = CarriedRecord(station_dir, earlier, record);
  void* p = nullptr;
  SharedCreate(kSettingsBlockName, ObjectKind::Memory, kSettingsBlockSize, &p);
  if (p != nullptr && from != RecordFrom::kNowhere) {
    std::memcpy(static_cast<unsigned char*>(p) + kBlkRecord, record, sizeof record);
  }
  SharedCreate(kModuleStateName, ObjectKind::Memory, kModuleStateSize, &p);
  CreateSem16(kSettingsSemName);
  CreateMutexSem(kWorkstationMutexName);
  CreateMutexSem(kModuleStateLockName);
  CreateMutexSem(kSettingsLockName);
  CreateMutexSem(kTransferBuildLockName);
  SharedCreate(kEntryTableName, ObjectKind::Memory, kEntryTableSize, &p);
  CreateMutexSem(kEntryTableLockName);
  LogRemade(station_dir, earlier.found, from);
}

FirstUse FirstUseOf(const std::string& station_dir) {
  return
      [station_dir](const EarlierObjects& earlier) { CreateFirstUseObjects(station_dir, earlier); };
}

char HomeDrive(const StationConfig& cfg) {
  auto it = cfg.file_classes.find(2);
  return it == cfg.file_classes.end() || it->second.empty() ? 'C' : it->second[0];
}

}  // namespace

bool StationOpen(const std::string& dir, std::string* err) {
  Open& o = O();
  std::lock_guard<std::mutex> g(o.lock);
  if (o.open) {
    *err = "a station is already open in this process: " + o.dir;
    return false;
  }
  std::error_code ec;
  const std::string abs = std::filesystem::absolute(dir, ec).lexically_normal().string();
  StationConfig cfg;
  if (!LoadConfig(abs, &cfg, err)) return false;
  if (!SharedOpen(abs + "/shm", FirstUseOf(abs), err)) return false;
  std::map<char, std::string> drives = cfg.drives;
  if (cfg.error_log_drive) drives[kErrorLogDrive] = abs + "/log";
  DrivesConfigure(drives, HomeDrive(cfg));
  if (cfg.error_log_drive) DriveSetView(kErrorLogDrive, IsErrorLogFileName);
  TemporariesUseList(abs);
  EnvConfigure(cfg.environment);
  CountryConfigure(cfg.codepage);
  SetMutexWaitCap(cfg.max_mutex_wait_ms);
  SetSleepCap(cfg.max_sleep_ms);
  FaultClearAll();
  for (const FaultSpec& f : cfg.faults) FaultArm(f.op, f.nth, f.code, f.every_after);
  o.dir = abs;
  o.cfg = std::move(cfg);
  ++o.generation;
  o.open = true;
  return true;
}

void StationClose() {
  Open& o = O();
  std::lock_guard<std::mutex> g(o.lock);
  if (!o.open) return;
  SharedClose();
  TemporariesUseList("");
  FaultClearAll();
  o.open = false;
  o.dir.clear();
  o.cfg = StationConfig{};
}

bool StationIsOpen() {
  if (O().open.load(std::memory_order_acquire)) return true;
  // Not open, or being opened: an open under way is waited for.
  std::lock_guard<std::mutex> g(O().lock);
  return O().open.load(std::memory_order_relaxed);
}

const std::string& StationDir() { return O().dir; }
const StationConfig& StationConfiguration() { return O().cfg; }
unsigned StationGeneration() { return O().generation; }

bool StationResetShared(std::string* err) {
  Open& o = O();
  std::lock_guard<std::mutex> g(o.lock);
  if (!o.open) {
    *err = "no station is open";
    return false;
  }
  SharedClose();
  // The saved record goes first: made new, the objects would otherwise read it back.
  if (!RemoveSettingsFile(o.dir, err)) return false;
  std::error_code ec;
  std::filesystem::remove_all(o.dir + "/shm", ec);
  if (ec) {
    *err = "cannot remove " + o.dir + "/shm: " + ec.message();
    return false;
  }
  return SharedOpen(o.dir + "/shm", FirstUseOf(o.dir), err);
}

void StationEnterHome() {
  const StationConfig& cfg = StationConfiguration();
  auto it = cfg.file_classes.find(2);
  if (it == cfg.file_classes.end()) return;
  const std::string& home = it->second;
  OsSetDefaultDisk(static_cast<u32>(home[0] - 'A' + 1));
  OsSetCurrentDir(home.c_str());
}

}  // namespace emu
