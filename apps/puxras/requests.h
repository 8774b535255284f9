// Request messages as puxras builds them, and the parts of a response it reads.
#pragma once

#include <cstdint>
#include <string>

namespace puxras {

// A request: the header (type, class 1, correlation, function, length) and body.
std::string RequestMessage(std::uint8_t type, std::uint16_t function, const std::string& body);
std::uint16_t ResponseStatus(const std::string& response);
void PutLe(std::string& s, std::size_t offset, std::uint32_t value, int bytes);
// A fixed field of size bytes holding text (cut to size) and zeros.
std::string FixedField(const std::string& text, std::size_t size);

}  // namespace puxras
