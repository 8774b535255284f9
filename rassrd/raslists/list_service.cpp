#include "rassrd/raslists/list_service.h"

#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"
#include "rassrd/platform/list_layout.h"

u16 CallListService(u8* block) { return PUXRASTI(FlatToFar(block)); }

void LogListFailure(u16 rc, const u8* block, u32 location) {
  LogError(kKindSuite, kReasonRasList, rc, GetU32(block + kBlkDetail), nullptr, 0, location);
}
