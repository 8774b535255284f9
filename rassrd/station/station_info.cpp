#include "rassrd/station/station_info.h"

#include "rassrd/core/message.h"
#include "rassrd/station/station_query.h"
#include "rassrd/station/transfer_build.h"

void HandleStationInfo(const Request& request, u8** out) {
  const u8 type = RequestU8(request, kHdrType);
  if (type == kTypeQuery) {
    QueryStation(request, out);
  } else if (type == kTypeCreate) {
    BuildTransferFile(request, out);
  }
}
