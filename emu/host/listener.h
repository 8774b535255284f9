// The listening socket srd.sock: made under a temporary name next to it and renamed into place
// once it listens, so a requester that finds srd.sock can connect.
#pragma once

#include <string>

#include "emu/host/transport_config.h"

namespace emu::host {

// A non-blocking listening socket bound under a temporary name in the socket's folder, mode
// 0600 (0660 and owned by the group when [transport] names one). -1 with a message.
int OpenListener(const TransportConfig& cfg, std::string* err);
// Renames the temporary name to cfg.socket_path. False with a message.
bool PublishListener(const TransportConfig& cfg, std::string* err);
// The temporary name of a listener for cfg (removed when publishing or on failure).
std::string PendingSocketPath(const TransportConfig& cfg);

}  // namespace emu::host
