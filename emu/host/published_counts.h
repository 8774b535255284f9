// The running host's counters, published in the station's shared object \SHAREMEM\PUXHOST.CNT
// for `puxstation status`: named values, then the connected requesters. The object names its
// values itself, so a counter added on the host's side needs no change in any reader.
//
// The host rewrites it every kPublishInterval and once more when it stops; a reader copies it
// under its sequence word and tells a stale copy (its host has ended) by the process id the
// copy carries against the host lock's.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emu/host/srd_host.h"

namespace emu::host {

constexpr const char* kPublishedCountsName = "\\SHAREMEM\\PUXHOST.CNT";
constexpr auto kPublishInterval = std::chrono::milliseconds(100);

struct PublishedCounts {
  pid_t pid = 0;                  // the host that wrote them
  std::int64_t written_unix = 0;  // when, in seconds since 1970
  std::vector<NamedCount> counts;
  std::size_t requesters_connected = 0;  // may be more than those listed
  std::vector<RequesterCounts> requesters;
};

// Writes the counters of host into the station's object every kPublishInterval while it runs.
class CountsPublisher {
 public:
  CountsPublisher() = default;
  ~CountsPublisher() { Stop(); }
  CountsPublisher(const CountsPublisher&) = delete;
  CountsPublisher& operator=(const CountsPublisher&) = delete;

  // Opens or creates the object and publishes once. False with a message.
  bool Start(const SrdHost& host, std::string* err);
  // Publishes a last time and ends the thread.
  void Stop();

 private:
  void Publish();

  const SrdHost* host_ = nullptr;
  unsigned char* block_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

// Reads the station's published counters. False (with why) when no host has published any
// or the object is not one this reader knows.
bool ReadPublishedCounts(PublishedCounts* out, std::string* why);

}  // namespace emu::host
