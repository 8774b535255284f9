// puxras reads the host's frames as srd.sock delivers them, whatever the pieces: here a host
// of the test's own answers a request with a notice for another request, a response of
// another correlation and then the response asked for, in one piece or split anywhere.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "rassrd/platform/bytes.h"
#include "tests/e2e/host_process.h"

namespace {

// A prefix as Frame takes it: its four bytes, the first lowest.
std::uint32_t PrefixOf(const char (&text)[5]) { return U32At(std::string_view(text, 4), 0); }

// A response message of size bytes with the given correlation word, its bytes after the
// header counting up.
std::string Response(std::uint16_t correlation, std::size_t size) {
  std::string body;
  for (std::size_t i = e2e::Message(5, 2, 0, 1).size(); i < size; ++i)
    body.push_back(static_cast<char>(i * 7));
  return e2e::Message(5, 2, correlation, 1, body);
}

bool ReadExactly(int fd, std::string* into, std::size_t n) {
  into->resize(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, into->data() + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Listens on the station's srd.sock, answers one request with what Answer makes of its
// correlation word, in pieces of at most piece bytes (0: all at once).
class ScriptedHost {
 public:
  ScriptedHost(const std::string& socket_path, std::size_t piece) : piece_(piece) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedHost() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  // The bytes of the response the request asked for.
  static std::string Wanted(std::uint16_t correlation) { return Response(correlation, 10000); }

 private:
  void Serve() {
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::string head, rest;
    if (ReadExactly(fd, &head, 4) && ReadExactly(fd, &rest, e2e::Le32(head, 0))) {
      // The message follows the 4-byte prefix; its correlation word is at 2.
      const std::uint16_t correlation = e2e::Le16(rest, 6);
      const auto other = static_cast<std::uint16_t>(correlation ^ 0xFFFF);
      std::string notice;
      AppendU16(&notice, other);
      AppendU16(&notice, 2);
      const std::string answer = e2e::Frame(notice, PrefixOf("NTC1")) +
                                 e2e::Frame(Response(other, 20), PrefixOf("RSP1")) +
                                 e2e::Frame(Wanted(correlation), PrefixOf("RSP1"));
      const std::size_t piece = piece_ == 0 ? answer.size() : piece_;
      for (std::size_t at = 0; at < answer.size(); at += piece) {
        send(fd, answer.data() + at, std::min(piece, answer.size() - at), MSG_NOSIGNAL);
      }
      char byte;
      recv(fd, &byte, 1, 0);  // until puxras closes its end
    }
    close(fd);
  }

  std::size_t piece_;
  int listener_ = -1;
  std::thread thread_;
};

TEST(ResponseFrames, TheResponseAskedForComesWholeHoweverTheFramesArrive) {
  const std::string request = std::string{5, 1, 0x34, 0x12, 0, 0, 1, 0, 10, 0};
  // All at once; byte by byte; in pieces that split every head and the response anywhere.
  for (std::size_t piece : {0, 1, 3, 7, 4096, 4103}) {
    e2e::Station station;
    ScriptedHost host(station.Socket(), piece);
    const e2e::Outcome o = e2e::RunProgram(
        {e2e::Bin("puxras"), "--station", station.dir(), "--timeout", "20", "raw"}, request);
    EXPECT_EQ(o.code, 0) << "pieces of " << piece << ": " << o.err;
    EXPECT_EQ(o.out, ScriptedHost::Wanted(0x1234)) << "pieces of " << piece;
  }
}

}  // namespace
