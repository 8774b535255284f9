// A requester on a station's srd.sock, for tests: frames (tests/support/message_bytes.h) written
// as they are and read back with a time-out.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/message_bytes.h"

namespace test {

// A requester on srd.sock.
class Requester {
 public:
  enum class Got { kFrame, kTimedOut, kClosed };

  explicit Requester(const std::string& socket_path);
  ~Requester();
  Requester(const Requester&) = delete;
  Requester& operator=(const Requester&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Writes bytes as they are (blocking). False when the host has closed the connection.
  bool Send(const std::string& bytes);
  // The next frame's buffer (prefix and response), waiting at most timeout_ms.
  Got Next(std::string* buffer, int timeout_ms);

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace test
