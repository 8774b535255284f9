// The two lists of the RAS list service (PUXRASTD): the state list, whose items carry a
// state word, and the item list; and their text format, the one the service keeps them in
// and writes them to files in.
//
// The format, one statement a line (CR LF line ends as the service writes them; LF is read
// too):
//
//   # a comment (a line whose first character other than blanks is '#'); blank lines too
//   state-list                        the first statement: state-list or item-list
//   words 1 0 3                       state list only, optional: the three list words
//   group PRINTERS                    a group: a name of 1 to 10 characters, no blanks
//   group TRACE header=60             header=N: the group header's length (46..1024, 46)
//   item 0x00010001 1 PRT01 RECEIPT   state list: identifier, state, text
//   item 0x00010003 0 length=48 PRT03 length=N: the item's length (36..1024, 36)
//   item 0x00000101 PUX.DAT           item list: identifier, text
//
// Numbers are decimal or hexadecimal with 0x. The text is the rest of the line after the one
// blank that ends the token before it: up to 24 bytes, no control characters, possibly empty;
// a text that begins with "length=" needs the length token before it. Statements may be
// indented. Identifiers are unique within the state list. An item belongs to the group
// above it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rassrd/platform/types.h"

namespace emu {

constexpr u16 kRasGroupHeader = 46;
constexpr u16 kRasItemLength = 36;
constexpr u16 kRasMaxLength = 1024;
constexpr std::size_t kRasNameSize = 10;
constexpr std::size_t kRasTextSize = 24;

struct RasItem {
  u32 id = 0;
  u16 state = 0;  // state list only
  u16 length = kRasItemLength;
  std::string text;
};

struct RasGroup {
  std::string name;
  u16 header = kRasGroupHeader;
  std::vector<RasItem> items;
};

struct RasList {
  bool states = true;  // the state list; false: the item list
  u16 words[3] = {0, 0, 0};
  std::vector<RasGroup> groups;
};

struct RasParseError {
  unsigned line = 0;
  std::string what;
};

// Reads a list in the text format; false with the line and the problem.
bool ParseRasList(std::string_view text, RasList* out, RasParseError* err);
// Writes a list in the text format, after the comment lines of head (each without its '#').
std::string FormatRasList(const RasList& list, const std::vector<std::string>& head);

// The grouped result of a query: its size in bytes, and the result written at out (room for
// RasResultSize bytes, zero-filled). Groups follow one another and items their group's
// header; a group's successor begins where a reader that multiplies the item count by the
// length of the group's last item looks for it, or right after the group's items when these
// reach further (a last item shorter than another one).
u32 RasResultSize(const RasList& list);
void RasResultWrite(const RasList& list, u8* out);

}  // namespace emu
