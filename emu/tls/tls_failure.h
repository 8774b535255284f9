// What both ends of the TLS link agree on and say alike: the one cipher suite, and the text of
// the last OpenSSL failure.
#pragma once

#include <string>

namespace emu::tls {

constexpr const char* kCipherSuite = "TLS_AES_128_GCM_SHA256";

// The text of the thread's first queued OpenSSL error, or "the connection ended" when none
// is queued; the queue is cleared.
std::string TlsFailure();

}  // namespace emu::tls
