#include "rassrd/raslists/list_flatten.h"

#include <cstdint>
#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/platform/list_layout.h"

namespace {

constexpr u32 kOffsetBits = 16;
constexpr u32 kOffsetMask = 0xFFFF;

// Offsets into the buffer, wide enough that no sum of header and item lengths wraps.
using Offset = std::uint64_t;

bool Inside(const QueryBuffer& buffer, Offset offset, u32 length) {
  return offset + length <= buffer.size;
}

// The group name in ten columns, a colon and a space, the item text as it stands, a zero.
void WriteEntry(const ListShape& shape, const u8* group, const u8* item, u8* entry) {
  std::memcpy(entry + kEntName, group + kGrpName, kGrpNameSize);
  const void* nul = std::memchr(entry + kEntName, 0, kGrpNameSize);
  if (nul != nullptr) {
    const auto length = static_cast<u32>(static_cast<const u8*>(nul) - (entry + kEntName));
    std::memset(entry + kEntName + length, ' ', kGrpNameSize - length);
  }
  entry[kEntColon] = ':';
  entry[kEntSpace] = ' ';
  std::memcpy(entry + kEntText, item + kItmText, kItmTextSize);
  PutU32(entry + kEntIdentifier, GetU32(item + kItmIdentifier));
  if (shape.state) PutU16(entry + kEntState, GetU16(item + kItmState));
  entry[kEntEnd] = 0;
}

}  // namespace

bool ResultOffset(const QueryBuffer& buffer, const ListShape& shape, FarPtr result, u32* offset) {
  // The buffer never crosses a 64 KiB boundary, so all of it shares one selector.
  if ((result >> kOffsetBits) != (buffer.far >> kOffsetBits)) return false;
  const u32 at = result & kOffsetMask;
  const u32 start = buffer.far & kOffsetMask;
  if (at < start || !Inside(buffer, at - start, shape.firstGroup)) return false;
  *offset = at - start;
  return true;
}

u16 FlattenResult(const ListShape& shape, const QueryBuffer& buffer, u32 offset, u8* entries) {
  u32 n = 0;
  const u16 groups = GetU16(buffer.bytes + offset + shape.groupCount);
  Offset group = offset + shape.firstGroup;
  for (u32 i = 0; i < groups; ++i) {
    if (!Inside(buffer, group, kGrpBytesRead)) break;
    const u8* header = buffer.bytes + group;
    const u16 header_length = GetU16(header + kGrpHeaderLength);
    const u16 items = GetU16(header + kGrpItemCount);
    Offset item = group + header_length;
    u16 item_length = 0;
    for (u32 j = 0; j < items; ++j) {
      if (n == shape.capacity || !Inside(buffer, item, shape.itemBytesRead))
        return static_cast<u16>(n);
      WriteEntry(shape, header, buffer.bytes + item, entries + n * shape.entrySize);
      ++n;
      item_length = GetU16(buffer.bytes + item + kItmLength);
      if (j + 1 < items) item += item_length;
    }
    // The next group is placed by the last item's length times the count, which is the end of
    // the items only when they all have the same length.
    group += header_length + static_cast<Offset>(items) * item_length;
  }
  return static_cast<u16>(n);
}
