#include "emu/suite/ras_list_save.h"

#include <sys/stat.h>

#include "emu/os/drives.h"
#include "emu/os/file_modes.h"
#include "emu/os/path_resolve.h"
#include "emu/os/station_programs.h"
#include "emu/suite/ras_list_service.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/list_layout.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

namespace emu {

RasOutcome RasSaveList(bool states, const u8* block) {
  const auto* path =
      static_cast<const char*>(FarToFlat(GetU32(block + (states ? kSbPath : kIbPath))));
  const bool replace = block[states ? kSbOverwrite : kIbOverwrite] == kOverwriteYes;
  if (path == nullptr) return {kRasRefused, kErrorInvalidName};
  ResolvedPath target;
  const ApiRet rc = ResolvePath(path, kResolveLastMayBeMissing, &target);
  if (rc != kNoError) return {kRasRefused, rc};
  if (target.entry.empty() || (target.exists && !S_ISREG(target.mode))) {
    return {kRasRefused, kErrorAccessDenied};
  }
  // The station's programs and modules, and the files of a view, are never replaced, whatever
  // the request asks.
  if (IsStationProgram(target) || DriveView(target.drive) != nullptr) {
    return target.exists ? RasOutcome{kRasFileExists, 0}
                         : RasOutcome{kRasRefused, kErrorAccessDenied};
  }
  if (target.exists && !replace) return {kRasFileExists, 0};
  RasList list;
  if (const RasOutcome read = RasStoreRead(states, &list); read.rc != kRasDone) return read;
  const std::vector<std::string> head = {states
                                             ? " State list saved by the RAS list service PUXRASTD."
                                             : " Item list saved by the RAS list service PUXRASTD.",
                                         " Saved to " + target.os2 + "."};
  return RasWriteFile(target.dir.get(), {target.drive, target.dirFromRoot}, target.entry,
                      FormatRasList(list, head), replace, kRequestFileMode);
}

}  // namespace emu
