// The road through the station host: frames over srd.sock (or, with --connect, over TCP).
// The connection is kept from one request to the next of the same process, so a retrieval's
// chunks, and the steps of a command that sends several requests, need one connection.
#pragma once

#include <string>

#include "apps/puxras/command.h"

namespace puxras {

// Sends message in one frame. False with a message when the host cannot be reached.
bool SocketPost(const GlobalOptions& global, const std::string& message, std::string* err);

// Waits up to global.timeout seconds for the response with the posted message's correlation
// word. When none comes, says so on standard error and gives back an empty response (the
// connection is then dropped, so a late answer cannot be taken for the next one). False
// with a message when the host closes the connection or breaks the frame format.
bool SocketCollect(const GlobalOptions& global, const std::string& message, std::string* response,
                   std::string* err);

// Closes the kept connection, if any; before the process ends.
void CloseHostLink();

}  // namespace puxras
