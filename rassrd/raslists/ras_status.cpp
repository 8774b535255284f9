#include "rassrd/raslists/ras_status.h"

#include "rassrd/core/message.h"

namespace {

struct StatusRow {
  u16 rc;
  u16 status;
};

constexpr StatusRow kRows[] = {
    {0x0000, kStatusDone},         {0x04F0, kStatusListBusy},  {0x12F0, kStatusListBusy},
    {0x0200, kStatusSwitchFailed}, {0x11F0, kStatusResource},  {0x3000, kStatusExists},
    {0x3100, kStatusListRefused},  {0x22F0, kStatusUnitQuery},
};

}  // namespace

u16 MapRasStatus(u16 rc) {
  for (const StatusRow& row : kRows) {
    if (row.rc == rc) return row.status;
  }
  return kStatusListUnknown;
}
