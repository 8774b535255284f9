// A guard run before TOML text reaches the parser: the parser builds one nested table per
// part of a dotted key and recurses through them, so a key of tens of thousands of parts
// overflows the stack. No configuration of ours needs more than a few parts.
#pragma once

#include <string_view>

namespace emu {

// True when every dotted key and table header in text has at most max_parts parts. Else
// false, with *line set to the line (from 1) where a key first has too many. Strings and
// comments are skipped, so dots inside them do not count.
bool DottedKeysWithin(std::string_view text, unsigned max_parts, unsigned* line);

}  // namespace emu
