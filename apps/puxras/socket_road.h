// The road through the station host: one connection to srd.sock (or, with --connect, over
// TCP) for one request.
#pragma once

#include <string>

#include "apps/puxras/command.h"

namespace puxras {

// Sends message in one frame and waits up to global.timeout seconds for the response with the
// request's correlation word. When none comes, says so on standard error and gives back an
// empty response. False with a message when the host cannot be reached or breaks the frame
// format.
bool SocketExchange(const GlobalOptions& global, const std::string& message, std::string* response,
                    std::string* err);

}  // namespace puxras
