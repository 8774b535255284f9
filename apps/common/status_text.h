// What a response status means, for people.
#pragma once

#include <cstdint>
#include <string>

namespace apps {
std::string StatusText(std::uint16_t status);
}  // namespace apps
