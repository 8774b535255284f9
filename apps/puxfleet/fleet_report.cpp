/*
 * Turns the rows a command has collected into its final report on standard output, and keeps a
 * one-line counter on standard error while answers are still coming in. One test of failure feeds
 * the JSON "ok" field, the two totals and the exit code, so the table and the JSON cannot disagree
 * about a station. The table is built whole as cells first, because a column's width is not known
 * until its last row has been seen.
 */
#include "apps/puxfleet/fleet_report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "apps/common/json_style.h"
#include "apps/common/status_text.h"

namespace puxfleet {
namespace {

// A row without a status does not fail for that: an answered row whose command reads no status
// counts as a success.
bool Failed(const ReportRow& r) {
  return !r.not_done.empty() || r.answer.outcome != Outcome::kAnswered ||
         (r.status.has_value() && *r.status != 0);
}

// not_done is tested first because such a station did answer, and the plain outcome text would
// hide that nothing was done there.
std::string OutcomeCell(const ReportRow& r, double timeout) {
  if (r.answer.outcome == Outcome::kAnswered && !r.not_done.empty()) return r.not_done;
  if (r.answer.outcome == Outcome::kAnswered && r.status.has_value() && *r.status != 0) {
    return "status " + std::to_string(*r.status) + ": " + apps::StatusText(*r.status);
  }
  std::string text = OutcomeText(r.answer, timeout);
  if (r.answer.outcome != Outcome::kAnswered && !r.answer.reason.empty())
    text += " (" + r.answer.reason + ")";
  return text;
}

}  // namespace

std::string AlignedTable(const std::vector<std::vector<std::string>>& table) {
  std::vector<std::size_t> width;
  for (const auto& line : table) {
    // Lines may differ in length, so width grows to the longest one and new columns start at 0.
    width.resize(std::max(width.size(), line.size()), 0);
    for (std::size_t c = 0; c < line.size(); ++c) width[c] = std::max(width[c], line[c].size());
  }
  std::string text;
  for (const auto& line : table) {
    for (std::size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      // The last cell of a line gets no padding. The subtraction cannot wrap, since width[c] is at
      // least this cell's size: "A12" under "STATION" gets 7 - 3 + 2 = 6 spaces.
      if (c + 1 < line.size()) text += std::string(width[c] - line[c].size() + 2, ' ');
    }
    text += "\n";
  }
  return text;
}

int PrintReport(const GlobalOptions& global, const std::string& command,
                const std::vector<std::string>& columns, const std::vector<ReportRow>& rows) {
  std::size_t failed = 0;
  for (const ReportRow& r : rows) failed += Failed(r) ? 1 : 0;
  if (global.json) {
    nlohmann::json out = {{"schema", apps::kJsonSchema}, {"command", command}};
    nlohmann::json list = nlohmann::json::array();
    for (const ReportRow& r : rows) {
      // The command's own fields go in first, so a shared key set below replaces one of the same
      // name.
      nlohmann::json j = r.json;
      j["station"] = r.answer.station;
      j["outcome"] = OutcomeKey(r.answer.outcome);
      j["ok"] = !Failed(r);
      if (r.status.has_value() && r.answer.outcome == Outcome::kAnswered) {
        j["status"] = *r.status;
        j["meaning"] = apps::StatusText(*r.status);
      }
      if (!r.answer.reason.empty()) j["reason"] = r.answer.reason;
      if (!r.not_done.empty()) j["not_done"] = r.not_done;
      j["attempts"] = r.answer.attempts;
      list.push_back(std::move(j));
    }
    out["stations"] = std::move(list);
    // "answered" counts the rows that did not fail, not those that replied: of 10 stations with
    // one timeout and one status 5, it is 8 and "failed" is 2.
    out["answered"] = rows.size() - failed;
    out["failed"] = failed;
    std::printf("%s\n", out.dump(2).c_str());
    return failed == 0 ? kExitOk : kExitFailed;
  }
  std::vector<std::string> head = {"STATION", "OUTCOME"};
  head.insert(head.end(), columns.begin(), columns.end());
  std::vector<std::vector<std::string>> table = {head};
  for (const ReportRow& r : rows) {
    std::vector<std::string> line = {r.answer.station, OutcomeCell(r, global.timeout)};
    line.insert(line.end(), r.cells.begin(), r.cells.end());
    // A row whose station gave no answer may have no cells; it is filled with empty ones up to the
    // header's length.
    line.resize(head.size());
    table.push_back(std::move(line));
  }
  std::printf("%s", AlignedTable(table).c_str());
  std::printf("%zu station%s asked: %zu answered, %zu failed\n", rows.size(),
              rows.size() == 1 ? "" : "s", rows.size() - failed, failed);
  return failed == 0 ? kExitOk : kExitFailed;
}

FleetProgress::FleetProgress(std::string label)
    : label_(std::move(label)), shown_(isatty(STDERR_FILENO) != 0) {}

FleetProgress::~FleetProgress() {
  // Returns to the first column and clears the line, so that what is printed next does not follow
  // a leftover counter.
  if (shown_) std::fprintf(stderr, "\r\033[K");
}

void FleetProgress::Update(std::size_t done, std::size_t total) {
  if (shown_) std::fprintf(stderr, "\r\033[K%s: %zu/%zu stations", label_.c_str(), done, total);
}

}  // namespace puxfleet
