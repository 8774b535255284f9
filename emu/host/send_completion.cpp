#include "emu/host/send_completion.h"

#include "emu/host/le_bytes.h"
#include "emu/host/message_codes.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_entries.h"

namespace emu::host {

void CompleteSend(u8* send) {
  const FarPtr entry = Le32(send + kMbCompletion);
  if (entry == 0) return;
  reinterpret_cast<void (*)(FarPtr)>(OsEntryRoutine(entry))(FlatToFar(send));
}

}  // namespace emu::host
