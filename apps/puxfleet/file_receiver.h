// puxfleet's side of files streamed from stations (docs/fleet.md, "Files"): it starts a stream
// on each station's get subject, writes the chunks that come into a temporary file beside the
// target, acknowledges them so that the station sends the next window, and keeps the file
// (renames it to its target) only when its size and SHA-256 match what the station says it
// sent. A lost chunk, a lost station or server, or a time-out fails that file, and it is
// asked again from the start, at most FleetLink::kAttempts times.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emu/bus/bus.h"

namespace puxfleet {

struct Transfer {
  std::string station;
  std::string name;  // the station's name of the file
  std::string path;  // where it is kept on this machine
  // What became of it.
  bool ok = false;
  std::string outcome =
      "not_started";  // answered, refused, not_on_bus, timed_out, status, corrupt, lost, ...
  std::string reason;
  int status = -1;  // the handler's failure status, when it gave one
  std::uint64_t bytes = 0;
  std::string sha256;
  double seconds = 0;
  int attempts = 0;
  std::uint64_t time_ns = 0;  // when it ended
};

// What the progress line shows while transfers run.
struct TransferProgress {
  std::size_t done = 0;
  std::size_t total = 0;
  std::uint64_t bytes = 0;
  double seconds = 0;
  std::vector<std::pair<std::string, double>>
      slowest;  // stations in progress with their rate, slowest first
};

class FileReceiver {
 public:
  // Chunks in flight per stream: as many as the streams that run together share out of
  // kInFlight for each connection they come in on, between kMinWindow and the station's most.
  // The servers hold at most 64 MiB on their way to one client and count it a slow consumer
  // past that, dropping what it missed: half of it a connection leaves room for stations that
  // are not spread evenly over the servers.
  static constexpr unsigned kMinWindow = 2;
  static constexpr std::uint64_t kInFlight = 32ull << 20;
  // Subscriptions the streams are dealt over, each delivered on a thread of its own: one
  // thread writing and digesting every station's chunks was the run's narrowest point.
  static constexpr unsigned kLanes = 6;

  // lanes: the connections the streams' chunks come in on (bus when empty).
  FileReceiver(bus::Bus* bus, std::string op, std::vector<bus::Bus*> lanes = {});
  ~FileReceiver();
  bool Start(std::string* err);
  // Runs every transfer, at most jobs at once and one a station at a time; finished is told
  // each one's end, progress twice a second. Stops early, cancelling what runs, once stop().
  void Run(std::vector<Transfer>* transfers, unsigned jobs, double timeout,
           const std::function<void(const TransferProgress&)>& progress,
           const std::function<void(const Transfer&)>& finished, const std::function<bool()>& stop);
  // The messages of this run's streams that came after their stream had ended here: chunks
  // still on their way when a file was given up (lost, stalled, timed out) and asked again.
  std::uint64_t Discarded() const;

 private:
  struct State;
  // Shared with the bus's handlers, which may still run for a late message after this is gone.
  std::shared_ptr<State> s_;
  std::vector<bus::Bus*> lane_connections_;
};

}  // namespace puxfleet
