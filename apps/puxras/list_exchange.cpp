#include "apps/puxras/list_exchange.h"

#include <cstdio>
#include <iostream>

#include "apps/common/status_text.h"
#include "apps/puxras/change_report.h"
#include "apps/puxras/road.h"

namespace puxras {

int SendListRequest(const GlobalOptions& global, const std::string& message, const char* what,
                    std::string* response) {
  std::string err;
  if (!Exchange(global, message, response, &err)) {
    std::cerr << "puxras " << what << ": " << err << "\n";
    return kExitFailed;
  }
  if (response->empty()) {
    std::cerr << "puxras " << what << ": " << NoResponseText(global) << "\n";
    return NoResponseExit();
  }
  return kExitOk;
}

namespace {

// What a status means for a list request: most come from the RAS list service's answer.
std::string ListStatusText(std::uint16_t status) {
  switch (status) {
    case 1:
      return "the RAS list service answered a code it does not document";
    case 3:
      return "the RAS list service is busy (0x04F0 or 0x12F0)";
    case 4:
      return "the RAS list service answered 0x0200";
    case 5:
      return "the RAS list service answered 0x11F0 (a list or file it could not use), or no query "
             "buffer was "
             "free";
    case 7:
      return "the RAS list service refused the request (0x3100)";
    case 8:
      return "the RAS list service answered 0x22F0";
    case 9:
      return "the path could not be checked, or is too long";
    default:
      return apps::StatusText(status);
  }
}

}  // namespace

int PrintListStatus(std::uint16_t status) {
  std::printf("status %u: %s\n", status, ListStatusText(status).c_str());
  return status == 0 ? kExitOk : kExitStatus;
}

int ReportListChange(bool json, const std::string& command, const nlohmann::json& asked,
                     std::uint16_t status, const nlohmann::json& answered) {
  return ReportChange(json, command, asked, status, ListStatusText(status), answered);
}

}  // namespace puxras
