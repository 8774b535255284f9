#include "rassrd/raslists/list_handlers.h"

#include "rassrd/core/message.h"
#include "rassrd/raslists/list_requests.h"

void HandleStateList(const Request& request, u8** out) {
  switch (RequestU8(request, kHdrType)) {
    case kTypeQuery:
      QueryStateList(out);
      break;
    case kTypeChange:
      UpdateStateList(request, out);
      break;
    case kTypeCreate:
      SaveStateList(request, out);
      break;
    default:
      break;
  }
}

void HandleItemList(const Request& request, u8** out) {
  switch (RequestU8(request, kHdrType)) {
    case kTypeQuery:
      QueryItemList(out);
      break;
    case kTypeChange:
      SaveItemList(request, out);
      break;
    default:
      break;
  }
}
