#include "emu/tls/tls_failure.h"

#include <openssl/err.h>

namespace emu::tls {

std::string TlsFailure() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "the connection ended";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

}  // namespace emu::tls
