// One requester of the host that one thread alone uses: a file stream's thread writes its chunk
// requests into its end of the socket pair the host adopted (with the operator's uid, so the
// mailslot's prefix carries it and [security] judges each request), and waits on that end for
// each answer itself. A chunk thus comes from the host to the stream with no other thread
// between them, and no copy but the read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "emu/fleet/bus_requesters.h"

namespace emu::fleet {

class StreamRequester {
 public:
  enum class Answer {
    kResponse,         // the response to the request asked first
    kSecurityRefused,  // the station's security refused that request
    kHandlerSilent,    // the handler made no response to it
    kWoken,            // wake_fd was readable (and is read empty)
    kQuiet,            // nothing within the time
    kGone,             // the host let the requester go, or it was never brought in
  };

  StreamRequester() = default;
  ~StreamRequester() { Close(); }
  StreamRequester(const StreamRequester&) = delete;
  StreamRequester& operator=(const StreamRequester&) = delete;

  // Brings a requester of uid into the host; false, with why, when the host takes no more.
  bool Open(const AdoptFn& adopt, uid_t uid, const std::string& identity, std::string* why);
  // Asks one request message; what the socket does not take at once is written while Next
  // waits.
  void Ask(std::span<const u8> message);
  // Waits at most timeout for the answer to the oldest request not yet answered, or until
  // wake_fd is readable. A response's bytes stay in *response until the next call.
  Answer Next(int wake_fd, std::chrono::milliseconds timeout, std::span<const u8>* response);
  // The host sees the requester gone at once, and ends its hold on the retrieval lease.
  void Close();

 private:
  // Writes what the socket takes of the unsent requests; false once the host is gone.
  bool Write();
  // Reads what the socket has; false once the host is gone.
  bool Read();

  int fd_ = -1;
  std::vector<u8> out_;  // request frames not yet written
  std::size_t out_done_ = 0;
  std::vector<u8> in_;  // bytes read: whole frames from in_begin_ on, then the start of one
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  std::deque<u16> asked_;  // the correlation words of the requests not yet answered
};

}  // namespace emu::fleet
