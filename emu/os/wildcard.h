// OS/2 file name patterns.
#pragma once

#include <string_view>

namespace emu {

// Whether name matches pattern, ignoring ASCII case: '*' matches any run of characters
// (dots included, or none), '?' exactly one. A pattern ending in ".*" also matches a name
// without a dot that matches the part before it, so "*.*" matches every name, as on OS/2.
bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace emu
