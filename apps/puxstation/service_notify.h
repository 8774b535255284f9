// Tells the service manager how the host stands (the notify protocol of systemd's
// Type=notify): one datagram of "NAME=value" lines to the AF_UNIX socket named in
// NOTIFY_SOCKET, a path, or an abstract name when it starts with '@'. Without the variable
// there is no service manager to tell and nothing is sent.
#pragma once

#include <string>

namespace puxstation {

// Sends state (e.g. "READY=1\nSTATUS=serving"). False with a message when NOTIFY_SOCKET names
// a socket that cannot be reached; true when sent or when there is no NOTIFY_SOCKET.
bool NotifyServiceManager(const std::string& state, std::string* err);

}  // namespace puxstation
