/*
 * Carries a fleet command from the bus file to its exit code: connect, find the stations, get
 * consent for a change, ask, and hand the rows to the report. A command with one message for all
 * stations makes a single round of requests. A change that depends on each station's state makes
 * two, a repeatable query and then a change built from that answer, and merges the rows of both.
 * Consent comes after the stations are found, because the prompt names their number, and before
 * the first request is sent.
 */
#include "apps/puxfleet/fleet_session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <iostream>

#include "apps/puxfleet/bus_file.h"
#include "apps/puxfleet/fleet_report.h"
#include "apps/puxras/requests.h"

namespace puxfleet {

int OpenFleet(const GlobalOptions& global, const std::string& command, FleetLink* link,
              std::vector<std::string>* ids) {
  OperatorBus bus;
  std::string err;
  // Each step needs the one before it, and the chain stops at the first failure, so err holds that
  // step's reason.
  if (!LoadOperatorBus(BusFilePath(global.bus_file), &bus, &err) || !link->Open(bus, &err) ||
      !link->Stations(global.patterns, ids, &err)) {
    std::cerr << "puxfleet " << command << ": " << err << "\n";
    return kExitFailed;
  }
  if (ids->empty()) {
    std::cerr << "puxfleet " << command << ": no station known on the bus"
              << (global.patterns.empty() ? "" : " matches --stations")
              << " (see puxfleet stations)\n";
    return kExitFailed;
  }
  return kExitOk;
}

std::vector<Answer> AskEach(FleetLink& link, const GlobalOptions& global,
                            const std::string& command, const std::vector<std::string>& ids,
                            const std::function<std::string(const std::string& id)>& message,
                            bool change) {
  std::vector<Ask> asks;
  // Every message is built here, in the order of ids, before the first request goes out, so
  // message() is not called while answers arrive.
  for (const std::string& id : ids) asks.push_back({id, message(id), change});
  FleetProgress progress(command);
  // progress outlives this call, as the callback refers to it; its destructor then clears the line
  // before the caller prints a report.
  return link.AskAll(
      asks, global.jobs, global.timeout,
      [&progress](std::size_t done, std::size_t total) { progress.Update(done, total); });
}

int AskAndReport(const GlobalOptions& global, const std::string& command,
                 const std::string& message, bool change, const std::string& what,
                 const std::vector<std::string>& columns,
                 const std::function<void(ReportRow* row)>& fill) {
  FleetLink link;
  std::vector<std::string> ids;
  if (const int rc = OpenFleet(global, command, &link, &ids); rc != kExitOk) return rc;
  if (change && !Confirm(global, command, what, ids.size())) return kExitDeclined;
  std::vector<ReportRow> rows;
  for (const Answer& a : AskEach(
           link, global, command, ids, [&](const std::string&) { return message; }, change)) {
    ReportRow row(a);
    // Only an answered request has a response to read. fill is not called for the others, so their
    // own columns stay empty.
    if (a.outcome == Outcome::kAnswered) {
      row.status = puxras::ResponseStatus(a.response);
      fill(&row);
    }
    rows.push_back(std::move(row));
  }
  return PrintReport(global, command, columns, rows);
}

int ChangeAfterQuery(const GlobalOptions& global, const std::string& command,
                     const std::string& what, const std::string& query,
                     const std::function<Prepared(const Answer&)>& prepare) {
  FleetLink link;
  std::vector<std::string> ids;
  if (const int rc = OpenFleet(global, command, &link, &ids); rc != kExitOk) return rc;
  if (!Confirm(global, command, what, ids.size())) return kExitDeclined;
  std::map<std::string, std::string> messages;
  std::vector<ReportRow> rows;
  std::vector<std::string> ready;
  for (const Answer& a : AskEach(
           link, global, command, ids, [&](const std::string&) { return query; }, false)) {
    // prepare gets every answer, a timeout or refusal too. It must set not_sent for those, because
    // an empty not_sent is what lets the change go out.
    const Prepared p = prepare(a);
    if (p.not_sent.empty()) {
      messages[a.station] = p.message;
      ready.push_back(a.station);
      continue;
    }
    ReportRow row(a);
    // This text makes the row count as failed even when the query itself was answered.
    row.not_done = "not changed: " + p.not_sent;
    rows.push_back(std::move(row));
  }
  // ready and messages were filled together, so the lookup finds a message for each id asked here.
  for (const Answer& a : AskEach(
           link, global, command, ready, [&](const std::string& id) { return messages[id]; },
           true)) {
    ReportRow row(a);
    if (a.outcome == Outcome::kAnswered) row.status = puxras::ResponseStatus(a.response);
    rows.push_back(std::move(row));
  }
  // Stations that were skipped come first in rows, then those that were sent the change; sorting
  // brings them into one order by station.
  std::sort(rows.begin(), rows.end(), [](const ReportRow& x, const ReportRow& y) {
    return x.answer.station < y.answer.station;
  });
  return PrintReport(global, command, {}, rows);
}

bool Confirm(const GlobalOptions& global, const std::string& command, const std::string& what,
             std::size_t stations) {
  if (stations <= 1 || global.yes) return true;
  if (isatty(STDIN_FILENO) == 0) {
    std::cerr << "puxfleet " << command << ": would " << what << " on " << stations
              << " stations; without a terminal to ask, give --yes\n";
    return false;
  }
  // The question goes to standard error, which leaves standard output to the report.
  std::cerr << "puxfleet " << command << ": " << what << " on " << stations << " stations? [y/N] "
            << std::flush;
  std::string line;
  // At end of input line stays empty, which declines, as does any reply but the three below.
  std::getline(std::cin, line);
  return line == "y" || line == "Y" || line == "yes";
}

}  // namespace puxfleet
