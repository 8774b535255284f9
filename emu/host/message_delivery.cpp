// A message on its way in: copied into tiled memory, handed to the module's message entry in
// a MessageBlock, and given back once the call returns.
#include <cstring>

#include "rassrd/platform/bytes.h"
#include "emu/host/message_codes.h"
#include "emu/host/srd_host.h"
#include "emu/os/thread_scratch.h"
#include "emu/os/tiled_area.h"
#include "rassrd/platform/memory.h"

namespace emu::host {
namespace {

constexpr std::size_t kBlockRoom = (kMessageBlockSize + 7) / 8 * 8;

}  // namespace

u16 SrdHost::Deliver(u32 sender, const std::vector<u8>& buffer) {
  void (*const routine)(FarPtr) = message_routine_.load();
  const u32 mailslot = mailslot_handle_.load();
  const u32 user = user_handle_.load();
  if (routine == nullptr) return kMessageNotDelivered;
  // Everything the module needs for the message is had before it is called: a message it
  // cannot be given whole is not handed over at all. The MessageBlock and a message that fits
  // beside it in one tile share one allocation, the message from the first 8-byte boundary
  // after the block; a larger one has a block of its own, as a block never crosses a tile.
  const bool together = kBlockRoom + buffer.size() <= emu::kTile;
  u8* block = nullptr;
  u8* data = nullptr;
  if (emu::ThreadScratchReady()) {
    block = static_cast<u8*>(PrivateAlloc(together ? kBlockRoom + buffer.size() : kBlockRoom));
    if (block != nullptr) {
      data = together ? block + kBlockRoom : static_cast<u8*>(PrivateAlloc(buffer.size()));
    }
  }
  if (block == nullptr || data == nullptr) {
    if (block != nullptr) PrivateFree(block);
    dropped_.Dropped();
    return kMessageNotDelivered;
  }
  dropped_.Passed();
  messages_outstanding_.fetch_add(1);
  std::memcpy(data, buffer.data(), buffer.size());
  PutU16(block + kMbReturnCode, kMessageNotAccepted);
  PutU32(block + kMbSender, sender);
  PutU32(block + kMbMailslot, mailslot);
  PutU32(block + kMbUser, user);
  PutU16(block + kMbDataLength, static_cast<u16>(buffer.size()));
  PutU32(block + kMbData, FlatToFar(data));
  routine(FlatToFar(block));
  const u16 rc = GetU16(block + kMbReturnCode);
  if (rc == kMessageNotAccepted) {
    messages_refused_.fetch_add(1);
  } else if (rc != 0) {
    unanswered_.Dropped();
  } else {
    unanswered_.Passed();
  }
  if (!together) PrivateFree(data);
  PrivateFree(block);
  messages_outstanding_.fetch_sub(1);
  return rc;
}

}  // namespace emu::host
