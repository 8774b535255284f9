// KYV_AUDIT of PUXAUDIT, a module of its own: the audit routine the request handler attaches
// to the DCP and SMI hooks and registers with the security module. Each event it is called
// for becomes a line of the audit file the settings record names (auditPath), so a person can
// see what was audited.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/settings_layout.h"
#include "rassrd/platform/station_objects.h"

namespace {

// One line on the standard error, which the host keeps in its log.
void NoteLostEvent(const char* path, ApiRet rc) {
  char note[160];
  const int n = std::snprintf(note, sizeof note,
                              "PUXAUDIT: an event is not recorded: the audit file %s cannot be "
                              "opened for writing (code %u)\n",
                              path, static_cast<unsigned>(rc));
  if (n <= 0) return;
  if (::write(STDERR_FILENO, note, std::min<size_t>(static_cast<size_t>(n), sizeof note - 1)) < 0)
    return;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) void KYV_AUDIT(FarPtr place, FarPtr event) {
  void* block = nullptr;
  if (OsGetNamedSharedMem(&block, kSettingsBlockName, kPagRead) != kNoError) return;
  char path[kPathField + 1] = {};
  std::memcpy(path, static_cast<const char*>(block) + BlockField(kRecAuditPath), kPathField);
  OsFreeMem(block);
  if (path[0] == 0) return;
  const auto* where = static_cast<const char*>(FarToFlat(place));
  const auto* what = static_cast<const char*>(FarToFlat(event));
  OsDateTime t{};
  OsGetDateTime(&t);
  char line[512];
  const int n = std::snprintf(line, sizeof line, "%04u-%02u-%02u %02u:%02u:%02u %s %s\r\n", t.year,
                              t.month, t.day, t.hours, t.minutes, t.seconds,
                              where == nullptr ? "?" : where, what == nullptr ? "" : what);
  HFile h = 0;
  u32 action = 0;
  // A file the station may not write (one of its programs or modules, a place outside the
  // drives) gets no line; the host's log says so, as the event is lost.
  if (const ApiRet rc =
          OsOpen(path, &h, &action, 0, kAttrNormal, kOpenExistingOpen | kOpenNewCreate,
                 kAccessWriteOnly | kShareDenyNone)) {
    NoteLostEvent(path, rc);
    return;
  }
  u32 pos = 0;
  u32 written = 0;
  OsSetFilePtr(h, 0, kFileEnd, &pos);
  OsWrite(h, line,
          static_cast<u32>(n < 0 ? 0 : std::min<int>(n, static_cast<int>(sizeof line) - 1)),
          &written);
  OsClose(h);
}
