// What every puxfleet command that asks stations does first and around its requests: open the
// bus as the operator, find the stations the patterns name, ask them with a progress line,
// and ask the person before a change reaches more than one station.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_link.h"
#include "apps/puxfleet/fleet_report.h"

namespace puxfleet {

// kExitOk, or the exit code after a message on standard error.
int OpenFleet(const GlobalOptions& global, const std::string& command, FleetLink* link,
              std::vector<std::string>* ids);

// Asks each station its own message (message(id)); change messages are sent once only.
std::vector<Answer> AskEach(FleetLink& link, const GlobalOptions& global,
                            const std::string& command, const std::vector<std::string>& ids,
                            const std::function<std::string(const std::string& id)>& message,
                            bool change);

// A command that sends every station the same message and makes a row of each answer: opens
// the fleet, asks (once only when change, after the person's consent), reports. The exit code.
int AskAndReport(const GlobalOptions& global, const std::string& command,
                 const std::string& message, bool change, const std::string& what,
                 const std::vector<std::string>& columns,
                 const std::function<void(ReportRow* row)>& fill);

// What a change sends a station after its answer to a query: the message, or why none.
struct Prepared {
  std::string message;
  std::string not_sent;
};

// A change that each station gets built from its own answer to query: opens the fleet, asks
// the person, asks the query (again after a loss), then sends each station prepare(answer)
// once. Stations whose answer gives no message are reported with why. The exit code.
int ChangeAfterQuery(const GlobalOptions& global, const std::string& command,
                     const std::string& what, const std::string& query,
                     const std::function<Prepared(const Answer&)>& prepare);

// True to go on with a change of what on stations stations: at once for one station or with
// --yes, else the person's "y" on the terminal. Without a terminal and --yes it says so, false.
bool Confirm(const GlobalOptions& global, const std::string& command, const std::string& what,
             std::size_t stations);

}  // namespace puxfleet
