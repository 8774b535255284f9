// The station's error log as people read it: each entry as a line or as JSON, the filters of
// a journal reader, and the files a requester fetches it from (drive L:), merged into one log.
// puxras log and puxfleet log share it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emu/suite/error_log.h"

namespace puxras {

// The error log's files as requesters see them (emu/station/error_log_files.h).
inline constexpr const char* kIndexOnDrive = "L:\\ERRORS.IDX";
inline constexpr const char* kLogOnDrive = "L:\\ERRORS.BIN";

// The name on drive L: of errors.bin (n 0) or of its n-th rotated file.
std::string LogFileOnDrive(unsigned n);

// One line an entry; calls, classes and locations in hex, counts and codes in decimal.
std::string EntryLine(const emu::ErrorEntry& e);
nlohmann::json EntryJson(const emu::ErrorEntry& e);

// A --kind value: 0, 1, 2 or the kind's name.
bool KindOf(const std::string& text, std::uint32_t* kind);

struct LogFilter {
  std::uint64_t since_ns = 0;
  std::set<std::uint32_t> kinds;  // empty: every kind
  int lines = -1;                 // the last N entries kept; -1 all
  bool Keeps(const emu::ErrorEntry& e) const {
    return e.time_ns >= since_ns && (kinds.empty() || kinds.count(e.kind) > 0);
  }
  // The entries it keeps, the last lines of them.
  std::vector<emu::ErrorEntry> Apply(const std::vector<emu::ErrorEntry>& all) const;
};

// Reads --since and --kind into filter; false with the message to show.
bool ParseLogFilter(const std::string& since, const std::vector<std::string>& kinds,
                    LogFilter* filter, std::string* err);

// The count of rotated files that the index text gives ("4\n"); false when it is none.
bool RotatedCount(const std::string& text, unsigned* count);

// The entries of errors.bin (files[0]) and its rotated files (files[n]) as one log, oldest
// first. A rotation between two fetches moves a file one name further, so a later name can
// bring entries again: those seen already are dropped.
std::vector<emu::ErrorEntry> MergeLogFiles(std::vector<std::vector<emu::ErrorEntry>> files);

}  // namespace puxras
