// What "puxras states apply" reads: new states for entries of the state list, as the JSON
// that "puxras states --json" prints or as text:
//
//   # a comment; blank lines are ignored
//   words 1 0            optional: the first and the second list word (else both 0, which
//                        leaves the list's words as they are)
//   0x00010001 1         an entry: identifier and state, decimal or 0x hexadecimal
//   65538 0
//
// JSON: an object with "entries", an array of objects with "identifier" and "state" (other
// members are kept where the request has room for them: "group" and "text"), and optionally
// "words", an array of two or three list words; or the array of entries alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/puxras/list_entries.h"

namespace puxras {

struct StateChanges {
  std::uint16_t words[3] = {0, 0, 0};
  std::vector<ListEntry> entries;
};

// False with a message naming the line (text) or the entry (JSON) that cannot be used.
bool ParseStateChanges(const std::string& input, StateChanges* out, std::string* err);

}  // namespace puxras
