// Sending a list request and reporting its status, for the states and items commands.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/puxras/command.h"

namespace puxras {

// Sends message and puts the response in *response; kExitOk, or the exit code after a
// message naming what failed (the station could not be used, or there was no response).
int SendListRequest(const GlobalOptions& global, const std::string& message, const char* what,
                    std::string* response);
// Prints "status N: text" and returns the exit code that goes with it.
int PrintListStatus(std::uint16_t status);
// The answer to a list request that changes the station, as ReportChange (change_report.h)
// gives it, with the list service's meaning of the status.
int ReportListChange(bool json, const std::string& command, const nlohmann::json& asked,
                     std::uint16_t status, const nlohmann::json& answered = nullptr);

}  // namespace puxras
