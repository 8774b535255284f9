#include "apps/common/status_text.h"

namespace apps {

std::string StatusText(std::uint16_t status) {
  switch (status) {
    case 0:
      return "done";
    case 1:
      return "the RAS list service answered a code it does not document";
    case 2:
      return "the audit module PUXAUDIT could not be loaded";
    case 3:
      return "the RAS list service is busy";
    case 4:
      return "an audit attachment could not be switched on, or the security module could not be "
             "used";
    case 5:
      return "a station resource could not be used (list, lock, settings block or system log)";
    case 6:
      return "the target exists and overwriting was not asked for";
    case 7:
      return "the RAS list service refused the request";
    case 8:
      return "the unit query failed";
    case 9:
      return "a path could not be checked, created or opened";
    case 11:
      return "writing the transfer file failed";
    case 12:
      return "the audit path is not set, or the new audit path is not acceptable";
    case 14:
      return "reading the work file failed";
    case 15:
      return "the program was not found (the settings were stored all the same)";
    case 127:
      return "the audit routine KYV_AUDIT was not found in PUXAUDIT";
    default:
      return "status " + std::to_string(status);
  }
}

}  // namespace apps
