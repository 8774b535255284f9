// The TCP listening socket of [transport] tcp_address and tcp_port.
#pragma once

#include <string>

#include "emu/host/transport_config.h"

namespace emu::host {

// A non-blocking listening socket on cfg.tcp_address (a numeric IPv4 or IPv6 address) and
// cfg.tcp_port; *port is the port it got (the one asked for, or a free one for 0). -1 with a
// message.
int OpenTcpListener(const TransportConfig& cfg, u32* port, std::string* err);

}  // namespace emu::host
