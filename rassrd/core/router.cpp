#include "rassrd/core/router.h"

#include "rassrd/core/message.h"
#include "rassrd/raslists/list_handlers.h"
#include "rassrd/retrieval/chunk_handler.h"
#include "rassrd/retrieval/file_list.h"
#include "rassrd/settings/settings_handler.h"
#include "rassrd/station/station_info.h"

namespace {

// One row per function; a function whose handler is not part of the module is absent.
constexpr Route kRoutes[] = {{kFunctionSettings, HandleSettings},
                             {kFunctionStateList, HandleStateList},
                             {kFunctionItemList, HandleItemList},
                             {kFunctionStationInfo, HandleStationInfo},
                             {kFunctionFileList, HandleFileList}};
constexpr RouteTable kTable = {HandleChunk, kRoutes, sizeof kRoutes / sizeof kRoutes[0]};

}  // namespace

const RouteTable& ModuleRoutes() { return kTable; }

void DispatchWith(const RouteTable& table, const Request& request, u8** out) {
  if (RequestU8(request, kHdrType) == kTypeChunk) {
    if (table.chunk != nullptr) table.chunk(request, out);
    return;
  }
  const u16 function = RequestU16(request, kHdrFunction);
  for (u32 i = 0; i < table.count; ++i) {
    if (table.routes[i].function == function) {
      table.routes[i].handler(request, out);
      return;
    }
  }
}

void DispatchRequest(const Request& request, u8** out) {
  DispatchWith(ModuleRoutes(), request, out);
}
