// The road over TCP: TLS 1.3 with a pre-shared key to a station host's tcp_address, the same
// frames as on srd.sock inside it.
//
// The key file (--key-file, else $PUXRAS_KEY_FILE) holds one line IDENTITY HEXKEY (a line of
// the station's key file, IDENTITY UID HEXKEY, does as well); it must belong to this user and
// be readable by nobody else. The key never leaves this process in the clear and no message
// shows it.
#pragma once

#include <string>

#include "apps/puxras/command.h"

namespace puxras {

// As SocketExchange, to global.connect (HOST:PORT; [V6ADDR]:PORT for IPv6).
bool TlsExchange(const GlobalOptions& global, const std::string& message, std::string* response,
                 std::string* err);

}  // namespace puxras
