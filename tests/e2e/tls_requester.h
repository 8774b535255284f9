// A TCP requester of the remote tests that speaks TLS itself, for what puxras never does.
#pragma once

#include <string>

namespace e2e {

// Connects to 127.0.0.1:port with the pre-shared key (identity, key in hexadecimal), sends
// bytes and closes at once without reading anything: the answers that come are refused with
// a reset. False when the handshake or the sending fails.
bool SendOverTlsAndVanish(int port, const std::string& identity, const std::string& key_hex,
                          const std::string& bytes);

}  // namespace e2e
