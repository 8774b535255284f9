// The station on the fleet's bus, when station.toml has [fleet]: it connects in the
// background and keeps trying every server, answers `pux.station.<id>.srd.<operator>` through
// the host's own requesters (bus_requesters.h) with the uid [[fleet.operators]] maps the
// operator to, and renews its presence record. The host serves srd.sock whether the bus is
// there or not; each change of the bus's state is logged once.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "emu/bus/bus.h"
#include "emu/fleet/bus_requesters.h"
#include "emu/fleet/file_streams.h"
#include "emu/fleet/presence.h"
#include "emu/host/fleet_config.h"
#include "emu/host/line_limiter.h"
#include "emu/host/srd_host.h"

namespace emu::fleet {

// The subjects of a station: a request for station id from operator.
std::string StationSubject(const std::string& id, const std::string& op);
// The inbox prefix of a station's own connection (for its presence writes).
std::string StationInboxPrefix(const std::string& id);
// An operator's inbox prefix: the replies to its requests come under it.
std::string OperatorInboxPrefix(const std::string& op);

class StationBus {
 public:
  StationBus() = default;
  ~StationBus();
  StationBus(const StationBus&) = delete;
  StationBus& operator=(const StationBus&) = delete;

  // Joins the bus as [fleet] of the station in dir says; without [fleet] does nothing. False
  // with a message only when the configuration is refused, never for a missing server.
  bool Start(const std::string& dir, host::SrdHost* host, std::string* err);
  // Leaves the bus and ends the client library's threads: the last call of the process.
  void Stop();
  // Leaves the bus as Stop does but keeps the client library up, so that another StationBus
  // can join after this one (a reload).
  void Leave();
  bool joined() const { return bus_ != nullptr; }

 private:
  void OnRequest(bus::Message&& m);
  void OnGet(bus::Message&& m);
  // The uid of operator op, or false after refusing m on its behalf (an operator the station
  // does not know, or a reply subject outside the operator's own inbox).
  bool OperatorUid(const std::string& op, const bus::Message& m, uid_t* uid);
  void PresenceLoop();
  void Note(const std::string& line);

  host::FleetConfig cfg_;
  Presence presence_;
  std::unique_ptr<BusRequesters> requesters_;
  std::unique_ptr<FileStreams> streams_;
  std::unique_ptr<bus::Bus> bus_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool library_used_ = false;  // this object opened the bus, so Stop ends the client library
  std::string last_note_;      // the last presence problem logged, so each is logged once
  host::LineLimiter refusals_{"refused and dropped requests of the bus", 5,
                              std::chrono::seconds(1)};
  std::thread presence_thread_;
};

}  // namespace emu::fleet
