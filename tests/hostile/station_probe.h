// Looking at a station through the module, for the tests that hand it hostile requests: the
// settings record and the saved output paths as the module reports them, and the files of
// the station that a request could change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rassrd/platform/types.h"
#include "tests/hostile/module_road.h"
#include "tests/support/message_bytes.h"
#include "tests/support/tree_snapshot.h"

namespace test {

struct StationState {
  std::string settings;  // the record as a settings query returns it
  std::string saved;     // the file list's entries of the saved output paths (tags 2, 5, 6)
  Tree drives;           // the station's drives/
  Tree lists;            // the station's lists/
};

// The state of the open station in folder station_dir.
StationState ProbeStation(const std::string& station_dir);

// The correlation of the probe's requests and of the hostile requests it looks after.
inline constexpr std::uint16_t kProbeCorrelation = 0x4321;

// The request's fields as the module reads them: bytes past the end read as zero.
std::uint8_t ReadU8(const Bytes& m, std::size_t offset);
std::uint16_t ReadU16(const Bytes& m, std::size_t offset);
// The string at offset as the module reads it: up to its first zero, the end of its field
// (field 0: no field) or the end of the message.
std::string ReadString(const Bytes& m, std::size_t offset, std::size_t field = 0);

// The bytes of an OS/2 path as a requester fetches them through the module, chunk by chunk
// until the last (chunk 0 copies the file to the work file, the last deletes it); what came
// before a chunk that failed.
std::string FetchFile(const std::string& name);

// The audit routine KYV_AUDIT as a loader of PUXAUDIT gets it, after the settings record's
// audit path was set to os2; null (and a test failure) when it cannot be had.
using AuditRoutine = void (*)(FarPtr place, FarPtr event);
AuditRoutine AuditRoutineWritingTo(const char* os2);

// What is wrong with reply as the answer to message, or "" when it is a well-formed
// response to it (class 2, the request's type and function, its length within the buffer,
// nothing written past it) or rightly none (a message that is no request gets none).
std::string ReplyProblem(const Bytes& message, const Reply& reply);

}  // namespace test
