#include "apps/puxras/listed_files.h"

#include "apps/common/status_text.h"
#include "apps/puxras/requests.h"
#include "apps/puxras/road.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/message_layout.h"

namespace puxras {
namespace {

constexpr std::uint16_t kFunction = 7;
constexpr std::size_t kHeader = 10;

}  // namespace

int QueryFileList(const GlobalOptions& global, std::vector<ListedFile>* files, std::string* err) {
  std::string response;
  if (!Exchange(global, RequestMessage(kTypeQuery, kFunction, ""), &response, err))
    return kExitFailed;
  if (response.empty()) {
    *err = "no response";
    return NoResponseExit();
  }
  if (response.size() < kHeader) {
    *err = "a short response";
    return kExitFailed;
  }
  const std::uint16_t status = ResponseStatus(response);
  if (status != 0) {
    *err = apps::StatusText(status) + " (status " + std::to_string(status) + ")";
    return kExitStatus;
  }
  *files = DecodeFileList(response);
  return kExitOk;
}

}  // namespace puxras
