// How every puxfleet command ends: one table, a row per station asked with its outcome (the
// result, a failure status and its meaning, or why there is none) and the command's own
// columns, then a summary line; or, with --json, one object with the same. A station fails
// when it did not answer or answered a status other than 0.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_link.h"

namespace puxfleet {

struct ReportRow {
  explicit ReportRow(Answer a) : answer(std::move(a)) {}
  Answer answer;
  std::optional<std::uint16_t> status;  // the response's status, when the command reads one
  std::vector<std::string> cells;       // the command's own columns
  nlohmann::json json = nlohmann::json::object();  // the same for --json
  std::string not_done;  // why the command did nothing there, though the station answered
};

// Rows of cells as text, each column as wide as its widest cell and two spaces apart.
std::string AlignedTable(const std::vector<std::vector<std::string>>& table);

// Prints the report; the exit code: kExitOk when every station succeeded, else kExitFailed.
int PrintReport(const GlobalOptions& global, const std::string& command,
                const std::vector<std::string>& columns, const std::vector<ReportRow>& rows);

// The line on standard error of a terminal while the answers come: "settings: 120/250".
class FleetProgress {
 public:
  explicit FleetProgress(std::string label);
  ~FleetProgress();
  void Update(std::size_t done, std::size_t total);

 private:
  std::string label_;
  bool shown_;
};

}  // namespace puxfleet
