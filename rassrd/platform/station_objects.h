// The named objects a station provides from its first use on. The station (the suite's
// part) creates them; the module only opens them.
#pragma once

#include "rassrd/platform/types.h"

// The RAS settings block and the semaphore that announces a change of it.
constexpr const char* kSettingsBlockName = "\\SHAREMEM\\PUXRAS.MEM";
constexpr u32 kSettingsBlockSize = 512;
constexpr const char* kSettingsSemName = "\\SEM\\PUXRAS.SEM";

// The mutex that guards the suite's workstation list.
constexpr const char* kWorkstationMutexName = "\\SEM32\\CPLMJSS";

// The request handler's station-wide state, and the lock that serialises its changes.
constexpr const char* kModuleStateName = "\\SHAREMEM\\PUXRSSRD.STA";
constexpr u32 kModuleStateSize = 4096;
constexpr const char* kModuleStateLockName = "\\SEM32\\PUXRSSRD.STA";
// The words of the handler's state, by their offset in kModuleStateName.
enum class StateWord : u32 {
  MailslotHandle = 0,
  SecurityEnabled = 4,
  SrdUserHandle = 8,
};
// Serialises settings requests, so no request reads a record another is changing.
constexpr const char* kSettingsLockName = "\\SEM32\\PUXRSSRD.SET";
// Serialises transfer-file builds, which share the home directory's work files and the saved
// transfer path.
constexpr const char* kTransferBuildLockName = "\\SEM32\\PUXRSSRD.XFR";

// The table of far entry addresses, and the lock under which new entries are added.
constexpr const char* kEntryTableName = "\\SHAREMEM\\PUX.ENTRIES";
constexpr u32 kEntryTableSize = 65536;
constexpr const char* kEntryTableLockName = "\\SEM32\\PUX.ENTRIES";
