// The RAS list service (PUXRASTD): PUXRASTI keeps the station's state list and item list in
// the station folder, lists/states.txt and lists/items.txt, in the text format of
// ras_lists.h. A missing file is an empty list. Every change is written to a new file that
// then replaces the old one, under a lock on lists/lock that holds across processes, so no
// reader ever meets a half-written list.
//
// Requests (the u16 at block offset 0):
//   0x4A  query: builds the result of each list whose selector (offset 40 state list, 42
//         item list) is 1 in the buffer (far pointer at 12, length at 8), state list first,
//         and stores far pointers to them at 44 and 52.
//   0x48  update the state list: the identifiers (count at 10, at most 100, far pointer at 12)
//         are switched on (selector at 8 is 1: a zero state becomes 1, a nonzero state stays)
//         or off (selector 0: the state becomes 0). When byte 9 is 1 the first and the second
//         list word become the u16s at 18 and 16. The number of states changed is added to
//         the u16 at 20.
//   0x4C  save the state list to the OS/2 path at the far pointer at 8; byte 12 = 1 allows
//         overwriting.
//   0x49  save the item list to the OS/2 path at the far pointer at 16; byte 8 = 1 allows
//         overwriting. The value array (count at 10, pointer at 12) is not used.
// A save writes the list in the text format with CR LF line ends, to a path on the station's
// drives only.
//
// Every answer can be set in the station configuration:
//
//   [[raslists.answers]]
//   request = 0x4A      # the request code the answer is for
//   rc = 0x11F0         # the return code; 0 (the default) carries the request out
//   detail = 7          # the value left at block offset 4 (default 0)
//   nth = 2             # only the nth call of that request in a process (default: every call)
//   every_after = true  # with nth: that call and every later one
//   result = 5          # 0x48 with rc 0: the value left at offset 20 instead of the real one
#pragma once

#include "rassrd/platform/list_layout.h"
#include "rassrd/platform/types.h"

namespace emu {

constexpr u16 kRasDone = 0;
// The list or the file cannot be read or written; detail: the OS/2 code of the failed host
// call, or kRasBadStoreLine plus the line of a list file that does not read as a list.
constexpr u16 kRasStoreFailed = 0x11F0;
// The target file exists and overwriting was not asked for.
using ::kRasFileExists;
// A request the service does not take; detail: the request code when it is unknown, the
// bytes a result needs when the buffer is too small, the count when above 100, an identifier
// the state list does not have, or the OS/2 code why a path cannot be written.
constexpr u16 kRasRefused = 0x3100;

constexpr u32 kRasBadStoreLine = 0x10000;
constexpr u32 kRasMaxIdentifiers = 100;

}  // namespace emu
