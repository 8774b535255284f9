// Opening and closing the mailslot: the module's entries called with an event block.
#include <cstdlib>
#include <cstring>

#include "emu/host/host_log.h"
#include "rassrd/platform/bytes.h"
#include "emu/host/message_codes.h"
#include "emu/host/srd_host.h"
#include "emu/os/tiled_area.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_entries.h"

namespace emu::host {
namespace {

constexpr u32 kMailslotHandle = 0x00010001;

using EventRoutine = void (*)(FarPtr);

// Calls entry with a fresh event block for handle; fills *event with the block after the call.
void CallWithEvent(FarPtr entry, u32 handle, u8 (&event)[kMailslotEventSize]) {
  auto* block = static_cast<u8*>(PrivateAlloc(kMailslotEventSize));
  if (block == nullptr) {
    HostLog("no private memory for a mailslot event block");
    std::abort();
  }
  PutU32(block + kEvtMailslotHandle, handle);
  reinterpret_cast<EventRoutine>(OsEntryRoutine(entry))(FlatToFar(block));
  std::memcpy(event, block, kMailslotEventSize);
  PrivateFree(block);
}

}  // namespace

bool SrdHost::OpenMailslot(std::string* err) {
  FarPtr entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!registered_ || open_entry_ == 0) {
      *err = "the module registered no mailslot with an open entry";
      return false;
    }
    entry = open_entry_;
  }
  u8 event[kMailslotEventSize];
  CallWithEvent(entry, kMailslotHandle, event);
  const u16 rc = GetU16(event + kEvtReturnCode);
  if (rc != 0) {
    *err =
        "the module did not take the mailslot open (event return code " + std::to_string(rc) + ")";
    return false;
  }
  const FarPtr message = GetU32(event + kEvtMessageEntry);
  if (message == 0) {
    *err = "the module handed back no message entry when the mailslot opened";
    return false;
  }
  const auto routine = reinterpret_cast<EventRoutine>(OsEntryRoutine(message));
  std::lock_guard<std::mutex> lock(mu_);
  message_routine_ = routine;
  close_entry_ = GetU32(event + kEvtCloseEntry);
  mailslot_handle_ = kMailslotHandle;
  HostLog("mailslot open, handle 0x%08X", kMailslotHandle);
  return true;
}

u16 SrdHost::CloseMailslot() {
  FarPtr entry;
  u32 handle;
  {
    std::lock_guard<std::mutex> lock(mu_);
    entry = close_entry_;
    handle = mailslot_handle_;
    message_routine_ = nullptr;
    close_entry_ = 0;
    mailslot_handle_ = 0;
  }
  if (entry == 0) return 0;
  u8 event[kMailslotEventSize];
  CallWithEvent(entry, handle, event);
  const u16 rc = GetU16(event + kEvtReturnCode);
  HostLog("mailslot closed (event return code %u)", rc);
  return rc;
}

}  // namespace emu::host
