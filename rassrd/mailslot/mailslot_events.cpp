// The SRD's report that the mailslot was opened or closed: the handle is kept in the module
// state and at offset 4 of the settings block, where the suite looks for it.
#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/module_state.h"
#include "rassrd/mailslot/callbacks.h"
#include "rassrd/platform/srd_blocks.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/station_objects.h"
#include "rassrd/platform/settings_layout.h"

namespace {

constexpr u32 kLocFile = 0x1400;
constexpr u16 kBlockNameLength = 21;  // the name and its zero

}  // namespace

void OnMailslotOpen(FarPtr event) {
  auto* e = static_cast<u8*>(FarToFlat(event));
  const char* name = TiledText(kSettingsBlockName);
  void* block = nullptr;
  const ApiRet rc = OsGetNamedSharedMem(&block, name, kPagRead | kPagWrite);
  if (rc != kNoError) {
    PutU16(e + kEvtReturnCode, kEvtNoSettingsBlock);
    LogError(kKindOsCall, kCallGetSharedMem, rc, 0, name, kBlockNameLength, LOG_LOC);
    return;
  }
  PutU32(e + kEvtMessageEntry, OnMailslotMessageEntry());
  PutU32(e + kEvtCloseEntry, OnMailslotCloseEntry());
  PutU16(e + kEvtReturnCode, 0);
  const u32 handle = GetU32(e + kEvtMailslotHandle);
  StateSet(StateWord::MailslotHandle, handle);
  PutU32(static_cast<u8*>(block) + kBlkMailslotHandle, handle);
  OsFreeMem(block);
}

void OnMailslotClose(FarPtr event) {
  auto* e = static_cast<u8*>(FarToFlat(event));
  const char* name = TiledText(kSettingsBlockName);
  void* block = nullptr;
  const ApiRet rc = OsGetNamedSharedMem(&block, name, kPagRead | kPagWrite);
  if (rc != kNoError) {
    LogError(kKindOsCall, kCallGetSharedMem, rc, 0, name, kBlockNameLength, LOG_LOC);
  } else {
    PutU32(static_cast<u8*>(block) + kBlkMailslotHandle, 0);
    StateSet(StateWord::MailslotHandle, 0);
    OsFreeMem(block);
  }
  PutU16(e + kEvtReturnCode, 0);
}
