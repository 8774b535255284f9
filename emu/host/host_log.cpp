#include "emu/host/host_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace emu::host {

void HostLog(const char* format, ...) {
  char line[1024];
  const int head = std::snprintf(line, sizeof line, "puxstation: ");
  va_list args;
  va_start(args, format);
  const int body = std::vsnprintf(line + head, sizeof line - static_cast<std::size_t>(head) - 1, format, args);
  va_end(args);
  std::size_t n = static_cast<std::size_t>(head) + static_cast<std::size_t>(body < 0 ? 0 : body);
  if (n > sizeof line - 2) n = sizeof line - 2;
  line[n++] = '\n';
  // One write per line, so lines of several threads never mix.
  if (::write(STDERR_FILENO, line, n) < 0) return;
}

}  // namespace emu::host
