// Fetching one file of a station in chunks.
#pragma once

#include <cstdint>
#include <string>

#include "apps/puxras/command.h"

namespace puxras {

// The longest name a chunk request can carry.
constexpr std::size_t kMaxFetchName = 63;

// Where a fetched file goes on this machine.
struct FetchTarget {
  std::string path;         // "-": standard output
  bool no_clobber = false;  // an existing file at path is kept (kExitOk, kept set)
};

// Fetches the station's file name with chunks 0, 1, 2, ... until the last-chunk flag, into
// the host file target. The bytes go to a temporary file beside target, renamed to target
// only once the last chunk is in, so target never holds part of a file: a failed or
// interrupted retrieval leaves no file under that name (and removes the temporary one,
// unless the program is killed outright). Standard output gets the bytes as they come. A
// file of more than 65,536 full chunks does not fit the 16-bit chunk index: it is reported,
// never delivered. kExitOk with the byte count, else an exit code (command.h) and a message;
// a file of this machine that cannot be written is kExitLocalWrite, named by target.path.
int FetchFile(const GlobalOptions& global, const std::string& name, const FetchTarget& target,
              std::uint64_t* bytes, bool* kept, std::string* err);
// Fetches the station's file name into memory, as FetchFile does into a file.
int FetchBytes(const GlobalOptions& global, const std::string& name, std::string* bytes,
               std::string* err);

}  // namespace puxras
