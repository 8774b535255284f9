// Names for the numbers of an error-log entry: the call of kind 1, the failure class of
// kind 2, the reason of the log's own kind 0, and the OS/2 return code.
#pragma once

#include <cstdint>
#include <string>

namespace puxras {

// "log", "os-call", "suite", or "kind N".
std::string KindName(std::uint32_t kind);
// "copy a file" for kind 1 and 0x1091, "an SRD request failed" for kind 2 and 4; empty when
// the number is not one the suite writes.
std::string ReasonName(std::uint32_t kind, std::uint32_t reason);
// "file not found" for 2; empty for a code without a name.
std::string ReturnCodeName(std::uint32_t code);

}  // namespace puxras
