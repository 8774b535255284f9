// The suite's error log (PUXERRPR): every entry with every field, in the order written, in
// the station's log/errors.bin and the rotated files before it.
//
// File format: records back to back, each a little-endian u32 record length (the bytes that
// follow it), then u32 magic 0x45584550 ("PEXE"), u64 time (nanoseconds since 1970), u32
// process id, u32 kind, u32 reason, u32 code, u32 extra, u32 location, u16 data length, and
// the data bytes. Each record is one write to a file opened for appending, under an exclusive
// lock on the file, so writers in many threads and processes never interleave.
//
// Rotation: a record that would take errors.bin past [errpr] file_bytes first moves it to
// errors.bin.1 (errors.bin.1 to .2, and so on); the oldest of [errpr] files rotated files
// goes. Nothing goes silently: the first record written after a rotation that removed
// entries, and the first a process writes after it could not write some, is a record of the
// log's own kind that counts them.
//
// Requesters read the same files as drive L: (emu/station/error_log_files.h): errors.idx there
// says how many rotated files there are, rewritten whole at each rotation.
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

// The log's own records: kind 0, the reason says why entries were dropped, the code how many.
constexpr std::uint32_t kLogOwnKind = 0;
constexpr std::uint32_t kDroppedByRotation = 1;  // they were in the oldest rotated file
constexpr std::uint32_t kDroppedUnwritten = 2;   // the writing process could not write them

// The error log of the open station.
std::string ErrorLogPath(const std::string& station_dir);
// The nth rotated file before path (n from 1, the newest).
std::string RotatedLogPath(const std::string& path, unsigned n);
// Reads every entry of path and its rotated files, oldest first, under a lock that keeps a
// rotation out meanwhile. A torn last record of a file (a writer killed in the middle) ends
// that file; false with a message when a file cannot be read or holds a record that is not one.
bool ReadErrorLog(const std::string& path, std::vector<ErrorEntry>* out, std::string* err);
// Appends the entries of bytes, one file of the log as read or fetched, to out. A torn last
// record (a file copied while a record was being written) ends it; false with a message
// naming name when the bytes hold a record that is not one.
bool ParseErrorLog(const std::string& name, const std::string& bytes, std::vector<ErrorEntry>* out,
                   std::string* err);
// Makes path (empty) when it is missing and writes its index, so that a requester finds both
// before the first entry; the host does this when it starts.
bool PublishErrorLog(const std::string& path, std::string* err);

}  // namespace emu
