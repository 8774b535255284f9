// The SHA-256 of a file of this machine, as a manifest names what it saved.
#pragma once

#include <string>

namespace puxras {

// The file's SHA-256 in lower-case hex; false with a message when it cannot be read.
bool FileSha256(const std::string& path, std::string* hex, std::string* err);

}  // namespace puxras
