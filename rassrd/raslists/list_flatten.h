// The traversal of a grouped list result and its flattening into fixed-size entries. Every
// read stays inside the query buffer: a result, group or item that would lie partly outside
// it ends the traversal there, and so does a response that is full.
#pragma once

#include "rassrd/platform/types.h"

// How a list's result and entries are shaped (offsets from list_layout.h).
struct ListShape {
  u32 groupCount;     // result offset of the group count
  u32 firstGroup;     // result offset of the first group; the result header's size
  u32 itemBytesRead;  // bytes of an item the entry is made from
  u32 entrySize;
  u32 capacity;  // entries the response has room for
  bool state;    // entries carry the item's state
};

// The query buffer as the traversal may read it.
struct QueryBuffer {
  const u8* bytes;
  u32 size;
  FarPtr far;
};

// Where the result that far points to begins in the buffer; false when it lies outside the
// buffer or its header does not fit in it (nothing of it is then read).
bool ResultOffset(const QueryBuffer& buffer, const ListShape& shape, FarPtr result, u32* offset);

// Writes one entry per item of the result at offset, groups in order and items in their
// order within the group, from entries on; returns how many were written.
u16 FlattenResult(const ListShape& shape, const QueryBuffer& buffer, u32 offset, u8* entries);
