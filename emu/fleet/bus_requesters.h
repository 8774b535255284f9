// The station's requesters on the fleet's bus, each brought into the host as a requester of
// its own: one end of a socket pair is handed to the host (SrdHost::Adopt) with the uid of its
// operator, and this side writes the bus's request messages into the other end as srd.sock
// frames and turns each frame that comes back (a response or a notice) into the reply of the
// request it answers. So bus requesters get the host's order, turns, limits, notices and
// retrieval lease as every other requester does.
//
// A requester is an operator's puxfleet process: the operator's name and the reply inbox
// without its last token. It is let go (its socket closed, so the host sees it gone) once it
// has had nothing waiting for kIdleClose.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rassrd/platform/types.h"

namespace emu::fleet {

// The header an empty reply carries to say why the request got no response, and its values.
inline constexpr const char* kOutcomeHeader = "Pux-Outcome";
inline constexpr const char* kReasonHeader = "Pux-Reason";
inline constexpr const char* kNoResponse = "no-response";  // the handler made none
inline constexpr const char* kRefused = "refused";         // the station's security refused it
inline constexpr const char* kBusy = "busy";               // the host's limits took no more
inline constexpr const char* kInvalid = "invalid";         // not one request message
inline constexpr const char* kClosed = "closed";           // the host let the requester go

using Headers = std::map<std::string, std::string>;
using AdoptFn =
    std::function<bool(int fd, uid_t uid, const std::string& identity, std::string* why)>;
using ReplyFn = std::function<void(const std::string& reply, const std::vector<u8>& data,
                                   const Headers& headers)>;

class BusRequesters {
 public:
  // Long enough for one puxfleet run's requests, which come together; short enough that the
  // requesters of many runs one after another do not hold the host's connections of their
  // uid (64) between them.
  static constexpr std::chrono::seconds kIdleClose{2};
  // The most request bytes that wait for one requester's socket before more are refused busy.
  static constexpr std::size_t kMaxUnsent = 4 * 1024 * 1024;

  BusRequesters(AdoptFn adopt, ReplyFn reply);
  ~BusRequesters();
  BusRequesters(const BusRequesters&) = delete;
  BusRequesters& operator=(const BusRequesters&) = delete;

  bool Start(std::string* err);
  // Closes every requester; replies what waits with kClosed.
  void Stop();
  // One request message from the bus for the requester named key, with uid for [security].
  void Take(const std::string& key, uid_t uid, const std::string& identity,
            const std::string& reply, const std::vector<u8>& message);
  // Lets the requester named key go now (the host sees it gone and ends any lease it held);
  // what it still waits for is replied kClosed.
  void Release(const std::string& key);

 private:
  struct Pending {
    std::string reply;
    u16 correlation;
  };
  struct Requester {
    int fd = -1;
    std::vector<u8> out;  // frames not yet written
    std::size_t out_done = 0;
    std::vector<u8> in;  // bytes read, not yet whole frames
    std::deque<Pending> pending;
    std::chrono::steady_clock::time_point last;
  };
  struct Outgoing {
    std::string reply;
    std::vector<u8> data;
    Headers headers;
  };

  void Loop();
  void Wake();
  // Writes and reads what the socket takes and gives; false once the host has let it go.
  bool Pump(Requester& r, short revents, std::vector<Outgoing>* replies);
  void TakeFrames(Requester& r, std::vector<Outgoing>* replies);
  static void Answer(Requester& r, u16 correlation, std::vector<u8> data, Headers headers,
                     std::vector<Outgoing>* replies);
  static void FailAll(Requester& r, const char* outcome, const std::string& why,
                      std::vector<Outgoing>* replies);
  void Send(const std::vector<Outgoing>& replies);

  const AdoptFn adopt_;
  const ReplyFn reply_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<Requester>> requesters_;
  bool stopping_ = false;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace emu::fleet
