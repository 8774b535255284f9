// Enumerations named in the station's configuration and in test commands: a table of names,
// one a value, in the order of the values.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace emu {

// The value whose name is name; false when the table has no such name.
template <typename Value, std::size_t N>
bool ValueOfName(const std::array<std::string_view, N>& names, std::string_view name,
                 Value* value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) {
      *value = static_cast<Value>(i);
      return true;
    }
  }
  return false;
}

}  // namespace emu
