// Little-endian fields of the blocks and frames the SRD exchanges.
#pragma once

#include "rassrd/platform/types.h"

namespace emu::host {

inline u16 Le16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline u32 Le32(const u8* p) { return Le16(p) | (static_cast<u32>(Le16(p + 2)) << 16); }
inline void PutLe16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline void PutLe32(u8* p, u32 v) {
  PutLe16(p, static_cast<u16>(v));
  PutLe16(p + 2, static_cast<u16>(v >> 16));
}

}  // namespace emu::host
