// puxfleet's side of the bus: one connection as the operator, the stations' presence
// records, and requests to many stations at once with each one's outcome.
//
// Every request goes to pux.station.<id>.srd.<operator> with a reply inbox under the
// operator's own prefix. A query that found its station off the bus, timed out or was let go
// is asked again, at most kAttempts times; a change is sent once only, and one whose answer
// did not come is "outcome unknown".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/puxfleet/bus_file.h"
#include "emu/bus/bus.h"

namespace puxfleet {

enum class Outcome {
  kAnswered,       // the station's response is in Answer::response
  kRefused,        // the station's security rules refused it
  kNoResponse,     // the station's handler made no response
  kNotOnBus,       // nobody answers the station's subject
  kTimedOut,       // a query: no answer in time
  kUnknown,        // a change whose answer was lost: it may or may not have been made
  kBusy,           // the station host's limits took no more
  kClosed,         // the station host let the request go unanswered (stopping, a lost lease)
  kInvalid,        // the station did not take it as one request message
  kServerRefused,  // the servers refused to carry it (this operator's permissions)
};

struct Ask {
  std::string station;
  std::string message;  // one request message
  bool change = false;
};

struct Answer {
  std::string station;
  Outcome outcome = Outcome::kTimedOut;
  std::string response;
  std::string reason;  // what the station or the servers said
  int attempts = 0;
};

// "answered", "refused", "no response", "not on the bus", "timed out after N s", ...
std::string OutcomeText(const Answer& a, double timeout);
// The key in --json: answered, refused, no_response, not_on_bus, timed_out, unknown, ...
const char* OutcomeKey(Outcome o);

class FleetLink {
 public:
  static constexpr int kAttempts = 3;

  FleetLink();
  ~FleetLink();
  bool Open(const OperatorBus& bus, std::string* err);
  // The open connection and the operator it is, for what asks on other subjects than requests.
  bus::Bus* Connection() const;
  // A connection of the same operator to each server of the bus file that takes one.
  std::vector<std::unique_ptr<bus::Bus>> OpenEach() const;
  const std::string& Operator() const;
  // Every station's presence record with when the servers stored it.
  bool Presence(std::map<std::string, bus::Entry>* entries, std::string* err);
  // The ids of the known stations that match any of patterns (all of them when there are none).
  bool Stations(const std::vector<std::string>& patterns, std::vector<std::string>* ids,
                std::string* err);
  // Asks everything with at most jobs requests in flight; progress is told each answer.
  std::vector<Answer> AskAll(
      const std::vector<Ask>& asks, unsigned jobs, double timeout,
      const std::function<void(std::size_t done, std::size_t total)>& progress);

 private:
  // True, with the reason in *err, when the servers refused this operator's inbox.
  bool Refused(std::string* err) const;
  // Runs read on the presence bucket until it succeeds, the servers refuse this operator or
  // the bus has been unusable for too long.
  bool FromPresence(const std::function<bool(std::string*)>& read, std::string* err);

  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace puxfleet
