// A message on its way in: copied into tiled memory, handed to the module's message entry in
// a MessageBlock, and given back once the call returns.
#include <cstring>

#include "emu/host/le_bytes.h"
#include "emu/host/message_codes.h"
#include "emu/host/srd_host.h"
#include "emu/os/thread_scratch.h"
#include "emu/os/tiled_area.h"
#include "rassrd/platform/memory.h"

namespace emu::host {

u16 SrdHost::Deliver(u32 sender, const std::vector<u8>& buffer) {
  void (*const routine)(FarPtr) = message_routine_.load();
  const u32 mailslot = mailslot_handle_.load();
  const u32 user = user_handle_.load();
  if (routine == nullptr) return kMessageNotDelivered;
  // Everything the module needs for the message is had before it is called: a message it
  // cannot be given whole is not handed over at all.
  u8* data = nullptr;
  u8* block = nullptr;
  if (emu::ThreadScratchReady()) {
    data = static_cast<u8*>(PrivateAlloc(buffer.size()));
    block = static_cast<u8*>(PrivateAlloc(kMessageBlockSize));
  }
  if (data == nullptr || block == nullptr) {
    if (data != nullptr) PrivateFree(data);
    if (block != nullptr) PrivateFree(block);
    dropped_.Dropped();
    return kMessageNotDelivered;
  }
  dropped_.Passed();
  messages_outstanding_.fetch_add(1);
  std::memcpy(data, buffer.data(), buffer.size());
  PutLe16(block + kMbReturnCode, kMessageNotAccepted);
  PutLe32(block + kMbSender, sender);
  PutLe32(block + kMbMailslot, mailslot);
  PutLe32(block + kMbUser, user);
  PutLe16(block + kMbDataLength, static_cast<u16>(buffer.size()));
  PutLe32(block + kMbData, FlatToFar(data));
  routine(FlatToFar(block));
  const u16 rc = Le16(block + kMbReturnCode);
  if (rc == kMessageNotAccepted) {
    messages_refused_.fetch_add(1);
  } else if (rc != 0) {
    unanswered_.Dropped();
  } else {
    unanswered_.Passed();
  }
  PrivateFree(block);
  PrivateFree(data);
  messages_outstanding_.fetch_sub(1);
  return rc;
}

}  // namespace emu::host
