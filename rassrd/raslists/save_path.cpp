#include "rassrd/raslists/save_path.h"

#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_files.h"

char* CopySavePath(const Request& request, u32 offset) {
  const u32 length = RequestStringLength(request, offset, 0);
  if (length >= kMaxPath) return nullptr;
  auto* copy = static_cast<char*>(ScratchAlloc(length + 1));
  RequestField(request, offset, length, reinterpret_cast<u8*>(copy));
  copy[length] = 0;
  return copy;
}
