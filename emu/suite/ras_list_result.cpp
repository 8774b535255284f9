// The grouped result of a query (all little-endian, packed):
//
//   ListResult, state list: u32 size of the result, u16 1, u16 x3 the list words, u32 the
//     number of items, u16 group count, then the groups (from offset 18).
//   ListResult, item list: u32 size of the result, u16 2, u32 the number of items, u16 group
//     count, then the groups (from offset 12).
//   ListGroup: u16 header length, u32 bytes from the group to its successor, zeros, at 34 the
//     name (10 bytes, zero-filled), at 44 u16 item count, zeros up to the header length.
//   ListItem: u16 item length, the text (24 bytes, zero-filled), zeros, at 30 u32
//     identifier, at 34 u16 state (0 in the item list), zeros up to the item length.
#include <algorithm>
#include <cstring>

#include "emu/suite/ras_lists.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/list_layout.h"

namespace emu {
namespace {

constexpr u16 kKindStates = 1;
constexpr u16 kKindItems = 2;
// What the module does not read: the result's kind and item count, the group's span.
constexpr u32 kResKind = 4;
constexpr u32 kResStateItems = 12;
constexpr u32 kResItemItems = 6;
constexpr u32 kGroupSpan = 2;

// The bytes from a group's start to where its successor begins.
u32 GroupSpan(const RasGroup& g) {
  u32 end = g.header;
  for (const RasItem& i : g.items) end += i.length;
  const u32 last = g.items.empty() ? 0 : g.items.back().length;
  return std::max(end, g.header + static_cast<u32>(g.items.size()) * last);
}

u32 ItemCount(const RasList& list) {
  u32 n = 0;
  for (const RasGroup& g : list.groups) n += static_cast<u32>(g.items.size());
  return n;
}

}  // namespace

u32 RasResultSize(const RasList& list) {
  u32 size = list.states ? kResStateFirstGroup : kResItemFirstGroup;
  for (const RasGroup& g : list.groups) size += GroupSpan(g);
  return size;
}

void RasResultWrite(const RasList& list, u8* out) {
  PutU32(out, RasResultSize(list));
  u32 at = 0;
  if (list.states) {
    PutU16(out + kResKind, kKindStates);
    for (unsigned i = 0; i < 3; ++i) PutU16(out + kResStateWords + 2 * i, list.words[i]);
    PutU32(out + kResStateItems, ItemCount(list));
    PutU16(out + kResStateGroupCount, static_cast<u16>(list.groups.size()));
    at = kResStateFirstGroup;
  } else {
    PutU16(out + kResKind, kKindItems);
    PutU32(out + kResItemItems, ItemCount(list));
    PutU16(out + kResItemGroupCount, static_cast<u16>(list.groups.size()));
    at = kResItemFirstGroup;
  }
  for (const RasGroup& g : list.groups) {
    u8* group = out + at;
    PutU16(group + kGrpHeaderLength, g.header);
    PutU32(group + kGroupSpan, GroupSpan(g));
    std::memcpy(group + kGrpName, g.name.data(), std::min(g.name.size(), kRasNameSize));
    PutU16(group + kGrpItemCount, static_cast<u16>(g.items.size()));
    u32 item_at = at + g.header;
    for (const RasItem& i : g.items) {
      u8* item = out + item_at;
      PutU16(item + kItmLength, i.length);
      std::memcpy(item + kItmText, i.text.data(), std::min(i.text.size(), kRasTextSize));
      PutU32(item + kItmIdentifier, i.id);
      PutU16(item + kItmState, i.state);
      item_at += i.length;
    }
    at += GroupSpan(g);
  }
}

}  // namespace emu
