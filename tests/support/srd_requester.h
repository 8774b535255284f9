// A requester on a station's srd.sock, for tests: frames written as they are and read back
// with a time-out.
#pragma once

#include <cstdint>
#include <string>

namespace test {

// A message: header (type, class, correlation, status 0, function, length) and body.
std::string Message(std::uint8_t type, std::uint8_t cls, std::uint16_t correlation,
                    std::uint16_t function, const std::string& body = "");
// A frame of a request: the count, the prefix, the message.
std::string Frame(const std::string& message, std::uint32_t prefix = 0);
std::uint16_t Le16(const std::string& s, std::size_t at);
std::uint32_t Le32(const std::string& s, std::size_t at);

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
