#include "rassrd/core/request.h"
#include "rassrd/platform/bytes.h"

#include <cstring>

void RequestField(const Request& r, u32 offset, u32 fieldSize, u8* out) {
  const u32 present =
      offset >= r.length ? 0 : (r.length - offset < fieldSize ? r.length - offset : fieldSize);
  if (present > 0) std::memcpy(out, r.bytes + offset, present);
  std::memset(out + present, 0, fieldSize - present);
}

u32 RequestStringLength(const Request& r, u32 offset, u32 fieldSize) {
  if (offset >= r.length) return 0;
  u32 limit = r.length - offset;
  if (fieldSize != 0 && fieldSize < limit) limit = fieldSize;
  const void* zero = std::memchr(r.bytes + offset, 0, limit);
  return zero == nullptr ? limit
                         : static_cast<u32>(static_cast<const u8*>(zero) - (r.bytes + offset));
}
