// The files of the suite's error log in the station's log/ folder, and the drive that shows
// them to requesters: L:, read-only, holding those files and nothing else of log/, so that a
// requester fetches them by path with chunked retrieval like any file ([errpr] remote).
#pragma once

#include <string>

namespace emu {

constexpr char kErrorLogDrive = 'L';
// The file written now; errors.bin.1, .2, ... are the files rotated out of it, newest first.
constexpr const char* kErrorLogName = "errors.bin";
// How many rotated files stand beside errors.bin, as decimal text and a line end, rewritten
// at each rotation: a requester learns from it which files to fetch without asking for one
// that is not there (which the handler would log as a failed copy).
constexpr const char* kErrorLogIndexName = "errors.idx";
// The most rotated files there can be ([errpr] files).
constexpr unsigned kMostRotatedFiles = 100;

// Whether name, in any case, is errors.bin, errors.bin.N (N 1..kMostRotatedFiles, written
// without a leading zero) or errors.idx.
bool IsErrorLogFileName(const std::string& name);

}  // namespace emu
