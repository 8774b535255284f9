// How a request reaches the station and its response comes back.
#pragma once

#include <string>

#include "apps/puxras/command.h"

namespace puxras {

// The largest request message: a message buffer holds at most 65,535 bytes, 4 of them the
// prefix.
constexpr std::size_t kMaxMessage = 65531;

// Sends one request message (Message header first) and gives back the response's bytes, or
// an empty string when there is none. Without --direct the message goes to the station host
// over srd.sock, and "none" means none within --timeout (which is then said on standard
// error); with it the module handles it in this process. False with a message when the
// station cannot be used.
bool Exchange(const GlobalOptions& global, const std::string& message, std::string* response,
              std::string* err);

// The two halves of Exchange, for a caller that has work to do while the station answers:
// Post sends the message (in process it is handled only when collected), Collect gives back
// its response as Exchange does. Over the socket several messages may be on their way,
// collected in the order posted (the host answers a connection's messages in order, and
// Collect passes over what answers another); in process, one at a time.
bool Post(const GlobalOptions& global, const std::string& message, std::string* err);
bool Collect(const GlobalOptions& global, const std::string& message, std::string* response,
             std::string* err);

// The exit code for a request that got no response: kExitRefused when the station host said
// that its security rules refused it, else kExitNoResponse.
int NoResponseExit();
// What to say of a request that got no response. Over the socket the reason has been said
// already; in process the handler's silence is all there is, so the text names its causes
// and where to look.
std::string NoResponseText(const GlobalOptions& global);

}  // namespace puxras
