// The answer to a request that changes the station, as puxras prints it.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace puxras {

// "status N: TEXT" (text, else the status's own meaning), or with json one object: the
// command, what was asked of the station and what it answered (docs/json.md); answered, when
// an object, holds what the response carried besides its status. The exit code: 0 for
// status 0, else kExitStatus.
int ReportChange(bool json, const std::string& command, const nlohmann::json& asked,
                 std::uint16_t status, const std::string& text = "",
                 const nlohmann::json& answered = nullptr);

}  // namespace puxras
