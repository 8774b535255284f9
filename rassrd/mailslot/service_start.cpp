// Starting the mailslot service: into the suite's home directory, registered as an SRD
// user, the mailslot "\WKS\RAS" registered with the entry the SRD calls when it opens it.
#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/export.h"
#include "rassrd/core/location.h"
#include "rassrd/core/module_state.h"
#include "rassrd/core/srd_gateway.h"
#include "rassrd/core/trace.h"
#include "rassrd/mailslot/callbacks.h"
#include "rassrd/platform/srd_blocks.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/suite.h"

namespace {

constexpr u32 kLocFile = 0x1000;
constexpr u16 kHomeClass = 2;
constexpr u32 kFullPathBuffer = 256;
constexpr u32 kHomeLength = 6;  // "X:\" and three more characters
constexpr char kDescription[] = "RAS Mailslot";

// Makes the home directory of the suite the process's current drive and directory.
void EnterHome() {
  auto* path = static_cast<char*>(ScratchAlloc(kFullPathBuffer + 1));
  get_fullpath(kHomeClass, path, TiledText(""));
  char letter = path[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  OsSetDefaultDisk(static_cast<u32>(letter - 'A' + 1));
  if (std::strlen(path) > kHomeLength) path[kHomeLength] = 0;
  OsSetCurrentDir(path);
}

}  // namespace

// start: nonzero starts the service, zero stops it (which undoes nothing). Returns 0 after a
// stop, 1 when the user registration failed, else the mailslot registration's return code.
PUX_EXPORT u16 KYV_SRD_MSLOT(u32 start) {
  if (start == 0) return 0;
  RegisterTrace();
  const u32 mark = ScratchMark();
  EnterHome();
  OsDelete("PUXXFER.TMP");

  auto* block = static_cast<u8*>(ScratchAlloc(kRegistrationBlockSize));
  PutU16(block + kRegKind, kSrdRegisterUser);
  SRDUSER_INIT(FlatToFar(block));
  const u16 user_rc = GetU16(block + kRegReturnCode);
  if (user_rc != 0) {
    LogError(kKindSuite, kReasonSrd, user_rc, 0, nullptr, 0, LOG_LOC);
    ScratchRelease(mark);
    return 1;
  }
  const u32 user = GetU32(block + kRegUserHandle);
  StateSet(StateWord::SrdUserHandle, user);

  PutU16(block + kRegKind, kSrdRegisterMailslot);
  PutU16(block + kRegReturnCode, 0);
  PutU32(block + kRegZero, 0);
  PutU32(block + kRegUserHandle, user);
  PutU32(block + kRegMailslotName, FlatToFar(TiledText("\\WKS\\RAS")));
  PutU16(block + kRegOne, 1);
  std::memcpy(block + kRegDescription, kDescription, sizeof kDescription);
  PutU32(block + kRegOpenEntry, OnMailslotOpenEntry());
  CallSrd(FlatToFar(block));

  StateSet(StateWord::SecurityEnabled, IsSecEnabled());
  const u16 rc = GetU16(block + kRegReturnCode);
  ScratchRelease(mark);
  return rc;
}
