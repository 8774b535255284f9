// A byte stream to a station host, over srd.sock or over TLS to its TCP listener. The frames
// that travel on it are the road's business (socket_road.cpp); a link moves bytes.
#pragma once

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "apps/puxras/command.h"

namespace puxras {

using Clock = std::chrono::steady_clock;

enum class LinkRead { kData, kTimedOut, kClosed };

class Link {
 public:
  virtual ~Link() = default;
  // All of bytes, or false with a message.
  virtual bool Send(const std::string& bytes, Clock::time_point deadline, std::string* err) = 0;
  // Receives what has arrived into the count spans of parts, filling each before the next,
  // waiting for something until the deadline; *got is the number of bytes received. The
  // caller chooses where the bytes land, so that a response's bytes land where they stay.
  virtual LinkRead Receive(const iovec* parts, int count, std::size_t* got,
                           Clock::time_point deadline) = 0;
  // True when the host has closed its end (for instance after the link sat idle past the
  // host's time-out), as far as can be told without waiting.
  virtual bool ClosedByPeer() = 0;
};

// Appends what has arrived to *into (at most 64 KiB), waiting for something until the
// deadline: for a caller that keeps the bytes of several frames together.
LinkRead ReceiveAppending(Link& link, std::string* into, Clock::time_point deadline);

// Waits for fd to be ready for events until the deadline; false when the time is up.
bool WaitFor(int fd, short events, Clock::time_point deadline);

// Whether a receive that found nothing asks again at once or waits. The answers a command
// waits for in a row (a retrieval's chunks, kept-connection queries) come within tens of
// microseconds: asking again for a moment costs less than sleeping in poll and being woken,
// for this process and for the host, whose send then has nobody to wake. In between, the
// processor goes to anything else that waits for it (the host, on a busy machine), so that
// asking again never holds up the answer.
class AnswerWait {
 public:
  // True, after yielding the processor, while the moment since the first call lasts: ask
  // again. False after it: wait with WaitFor.
  bool AskAgain();

 private:
  Clock::time_point until_{};
};

// The host has closed its end of fd (or the socket is broken): a poll that does not wait.
bool PeerClosed(int fd);

// A link to the host of the station folder dir over its srd.sock.
std::unique_ptr<Link> OpenUnixLink(const std::string& dir, std::string* err);

// A link over TLS 1.3 with a pre-shared key to global.connect (HOST:PORT; [V6ADDR]:PORT for
// IPv6). The key file (--key-file, else $PUXRAS_KEY_FILE) holds one line IDENTITY HEXKEY (a
// line of the station's key file, IDENTITY UID HEXKEY, does as well); it must belong to this
// user and be readable by nobody else. The key never leaves this process in the clear and no
// message shows it.
std::unique_ptr<Link> OpenTlsLink(const GlobalOptions& global, Clock::time_point deadline,
                                  std::string* err);

}  // namespace puxras
