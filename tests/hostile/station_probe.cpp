/*
 * Reads a station's state through the module's replies and through snapshots of its folders, so
 * that a test can compare it before and after a hostile request. Probes and fetches build a
 * message, send it with ModuleDirect and pick the reply apart at fixed offsets. ReplyProblem
 * judges a reply against the message it answers, and AuditRoutineWritingTo works on the shared
 * settings block and the audit module directly instead of sending a request.
 */
#include "tests/hostile/station_probe.h"

#include <gtest/gtest.h>

#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_entries.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_modules.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/station_objects.h"

namespace test {
namespace {

constexpr std::size_t kHeader = 10;
constexpr std::size_t kMaxResponse = 31246;
constexpr std::size_t kSettingsQueryLength = 154;

}  // namespace

std::uint8_t ReadU8(const Bytes& m, std::size_t offset) {
  return offset < m.size() ? m[offset] : 0;
}

std::uint16_t ReadU16(const Bytes& m, std::size_t offset) { return U16At(m, offset); }

std::string ReadString(const Bytes& m, std::size_t offset, std::size_t field) {
  std::string s;
  for (std::size_t i = offset; i < m.size() && (field == 0 || i < offset + field) && m[i] != 0;
       ++i) {
    s += static_cast<char>(m[i]);
  }
  return s;
}

StationState ProbeStation(const std::string& station_dir) {
  StationState s;
  const Reply settings = ModuleDirect(Message(5, 1, {}, kProbeCorrelation));
  // The record lies between an 11-byte lead and one trailing byte: 154 - 11 - 1 leaves 142 bytes.
  // A reply of another length leaves settings empty.
  if (settings.bytes.size() == kSettingsQueryLength)
    s.settings.assign(settings.bytes.begin() + 11, settings.bytes.end() - 1);
  const Reply files = ModuleDirect(Message(5, 7, {}, kProbeCorrelation));
  const std::vector<std::uint8_t>& b = files.bytes;
  for (std::size_t at = kHeader; at + 2 <= b.size();) {
    const std::uint16_t tag = ReadU16(b, at);
    if (tag == 0) break;
    const std::string name = ReadString(b, at + 2);
    if (tag == 2 || tag == 5 || tag == 6) s.saved += std::to_string(tag) + ":" + name + "\n";
    // An entry is a two-byte tag, the name and its zero: a name of 5 characters moves on by 8. A
    // name cut off by the end of the reply moves past it and ends the loop.
    at += 2 + name.size() + 1;
  }
  s.drives = SnapshotTree(station_dir + "/drives");
  // The lock file appears with the first use of the lists.
  s.lists = SnapshotTree(station_dir + "/lists", {"lock"});
  return s;
}

std::string FetchFile(const std::string& name) {
  std::string data;
  // The bound ends a retrieval whose last flag never comes.
  for (std::uint16_t index = 0; index < 1000; ++index) {
    Bytes body;
    Put16(body, 0, index);
    // Chunk 0 names the file; later requests carry the index alone and read on in the work file.
    if (index == 0) PutString(body, 2, name);
    const Reply r = ModuleDirect(Message(3, 7, body, kProbeCorrelation));
    if (!r.answered || r.bytes.size() < 14) return data;
    data.append(r.bytes.begin() + 14, r.bytes.end());
    if (ReadU16(r.bytes, 4) != 0 || r.bytes[11] != 0) return data;
  }
  return data;
}

AuditRoutine AuditRoutineWritingTo(const char* os2) {
  constexpr u32 kAuditPathOffset = 8 + 14;
  void* block = nullptr;
  if (OsGetNamedSharedMem(&block, kSettingsBlockName, kPagRead | kPagWrite) != kNoError) {
    ADD_FAILURE() << "no settings block";
    return nullptr;
  }
  std::strcpy(static_cast<char*>(block) + kAuditPathOffset, os2);
  OsFreeMem(block);
  HModule module = 0;
  char failed[16];
  FarPtr entry = 0;
  if (OsLoadModule(failed, sizeof failed, "PUXAUDIT", &module) != kNoError ||
      OsQueryProcAddr(module, 0, "KYV_AUDIT", &entry) != kNoError) {
    ADD_FAILURE() << "no KYV_AUDIT";
    return nullptr;
  }
  return reinterpret_cast<AuditRoutine>(OsEntryRoutine(entry));
}

std::string ReplyProblem(const Bytes& message, const Reply& reply) {
  if (!reply.beyond_untouched) return "bytes written past the response";
  if (ReadU8(message, 1) != 1)
    return reply.answered ? "a message that is no request was answered" : "";
  // An unanswered request passes too, so a caller that needs an answer must test reply.answered
  // itself.
  if (!reply.answered) return "";
  const std::vector<std::uint8_t>& b = reply.bytes;
  // Has to come before the checks below, which index the first bytes of the reply.
  if (b.size() < kHeader) return "a response shorter than its header";
  const std::size_t length = ReadU16(b, 8);
  if (length != b.size() || length > kMaxResponse) return "a length field outside the buffer";
  if (b[1] != 2) return "a response of class " + std::to_string(b[1]);
  if (b[0] != ReadU8(message, 0)) return "a response of another type";
  if (ReadU16(b, 6) != ReadU16(message, 6)) return "a response of another function";
  if (ReadU16(b, 2) != ReadU16(message, 2)) return "a response with another correlation word";
  return "";
}

}  // namespace test
