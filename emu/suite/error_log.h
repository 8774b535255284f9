// The suite's error log (PUXERRPR): every entry with every field, in the order written, in
// the station's log/errors.bin.
//
// File format: records back to back, each a little-endian u32 record length (the bytes that
// follow it), then u32 magic 0x45584550 ("PEXE"), u64 time (nanoseconds since 1970), u32
// process id, u32 kind, u32 reason, u32 code, u32 extra, u32 location, u16 data length, and
// the data bytes. Each record is one write to a file opened for appending, so writers in many
// threads and processes never interleave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct ErrorEntry {
  std::uint64_t time_ns;
  std::uint32_t pid;
  std::uint32_t kind;
  std::uint32_t reason;
  std::uint32_t code;
  std::uint32_t extra;
  std::uint32_t location;
  std::string data;
};

// The error log of the open station.
std::string ErrorLogPath(const std::string& station_dir);
// Reads every entry. A torn last record (a writer killed in the middle) ends the list; false
// with a message when the file cannot be read or holds a record that is not one.
bool ReadErrorLog(const std::string& path, std::vector<ErrorEntry>* out, std::string* err);

}  // namespace emu
