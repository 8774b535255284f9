#include "emu/host/host_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace emu::host {
namespace {

// systemd sets JOURNAL_STREAM to "DEVICE:INODE" of the stream it connected; a standard error
// redirected since (to a file, a pipe) is another file and gets plain lines.
bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st {};
  return fstat(STDERR_FILENO, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

void Write(LogPriority priority, const char* format, va_list args) {
  static const bool journal = StderrIsJournal();
  char line[1024];
  const int head =
      journal ? std::snprintf(line, sizeof line, "<%d>puxstation: ", static_cast<int>(priority))
              : std::snprintf(line, sizeof line, "puxstation: ");
  const int body =
      std::vsnprintf(line + head, sizeof line - static_cast<std::size_t>(head) - 1, format, args);
  std::size_t n = static_cast<std::size_t>(head) + static_cast<std::size_t>(body < 0 ? 0 : body);
  if (n > sizeof line - 2) n = sizeof line - 2;
  line[n++] = '\n';
  // One write per line, so lines of several threads never mix.
  if (::write(STDERR_FILENO, line, n) < 0) return;
}

}  // namespace

void HostLogAt(LogPriority priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(priority, format, args);
  va_end(args);
}

void HostLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(LogPriority::Info, format, args);
  va_end(args);
}

}  // namespace emu::host
