/*
 * Prints the result of a change, as one line or as a JSON object, and turns the status into the
 * exit code: 0 gives kExitOk, any other value kExitStatus.
 */
#include "apps/puxras/change_report.h"

#include <cstdio>

#include "apps/common/json_style.h"
#include "apps/common/status_text.h"
#include "apps/puxras/command.h"

namespace puxras {

int ReportChange(bool json, const std::string& command, const nlohmann::json& asked,
                 std::uint16_t status, const std::string& text, const nlohmann::json& answered) {
  // The caller's own wording wins over the general text for the status.
  const std::string meaning = text.empty() ? apps::StatusText(status) : text;
  if (json) {
    nlohmann::json j = {{"schema", apps::kJsonSchema},
                        {"command", command},
                        {"asked", asked},
                        {"status", status},
                        {"status_text", meaning}};
    // A null here leaves the key out altogether.
    if (answered.is_object()) j["answered"] = answered;
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; by
    // default dump would throw on them.
    std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    std::printf("status %u: %s\n", status, meaning.c_str());
  }
  return status == 0 ? kExitOk : kExitStatus;
}

}  // namespace puxras
