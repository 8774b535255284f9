/*
 * Turns finished transfers into exit codes and into what the user reads when a get ends.
 * TransferExitCode is the one judge of success: the JSON ok field, the set of failed stations and
 * the report's own return value all rest on it, so a file that was already here passes whatever
 * its ok flag says. The report goes to standard output, as a table or as one JSON object. The
 * progress line goes to standard error, and only when that is a terminal, so redirected output
 * gets no control characters.
 */
#include "apps/puxfleet/get_report.h"

#include <unistd.h>

#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "apps/common/json_style.h"
#include "apps/common/status_text.h"
#include "apps/puxfleet/fleet_report.h"
#include "apps/puxras/command.h"
#include "apps/puxras/progress.h"

namespace puxfleet {
namespace {

// Empty unless the file arrived and took some time, which also keeps the division away from zero.
// 3000 bytes in 2 seconds are shown as HumanBytes(1500) and "/s".
std::string Rate(const Transfer& t) {
  if (!t.ok || t.seconds <= 0) return "";
  return puxras::HumanBytes(static_cast<double>(t.bytes) / t.seconds) + "/s";
}

// The size in bytes, and in larger units when it is large.
std::string HumanBytesExact(std::uint64_t bytes) {
  const std::string exact = std::to_string(bytes);
  return bytes < 1024 ? exact : exact + " (" + puxras::HumanBytes(static_cast<double>(bytes)) + ")";
}

}  // namespace

int TransferExitCode(const Transfer& t) {
  if (t.ok || t.outcome == "here") return puxras::kExitOk;
  if (t.outcome == "refused") return puxras::kExitRefused;
  if (t.outcome == "no_response") return puxras::kExitNoResponse;
  if (t.outcome == "local_write") return puxras::kExitLocalWrite;
  if (t.outcome == "interrupted") return puxras::kExitInterrupted;
  // Past this line the outcome is "status", so t.status is read only where it decides something.
  // Three statuses have an exit code of their own; the rest share kExitStatus.
  if (t.outcome != "status") return puxras::kExitFailed;
  switch (t.status) {
    case 5:
      return puxras::kExitLogUnavailable;
    case 9:
      return puxras::kExitNotCopied;
    case 14:
      return puxras::kExitReadFailed;
    default:
      return puxras::kExitStatus;
  }
}

std::string TransferOutcomeText(const Transfer& t) {
  if (t.ok) return "done";
  if (t.outcome == "here") return "already here";
  if (t.outcome == "status")
    return "status " + std::to_string(t.status) + ": " +
           apps::StatusText(static_cast<std::uint16_t>(t.status));
  if (t.outcome == "not_on_bus") return "not on the bus";
  if (t.outcome == "timed_out") return "timed out";
  if (t.outcome == "no_response") return "no response";
  if (t.outcome == "let_go") return "let go";
  if (t.outcome == "lost") return "lost on the way";
  if (t.outcome == "corrupt") return "SHA-256 mismatch, not kept";
  if (t.outcome == "local_write") return "not written here";
  // An outcome with no wording of its own, such as "refused", is shown as it stands.
  return t.outcome;
}

int PrintGetReport(const GlobalOptions& global, const std::vector<Transfer>& rows,
                   std::uint64_t discarded) {
  // Counted by station, not by file: one failed file puts its whole station among the failed. With
  // 3 stations of 4 files each and one file lost, the summary says 2 answered, 1 failed. Since
  // failed only holds names that are in stations too, the subtraction below cannot wrap.
  std::set<std::string> stations, failed;
  for (const Transfer& t : rows) {
    stations.insert(t.station);
    if (TransferExitCode(t) != puxras::kExitOk) failed.insert(t.station);
  }
  if (global.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const Transfer& t : rows) {
      nlohmann::json j = {{"station", t.station},   {"name", t.name},
                          {"path", t.path},         {"ok", TransferExitCode(t) == puxras::kExitOk},
                          {"outcome", t.outcome},   {"bytes", t.bytes},
                          {"attempts", t.attempts}, {"exit_code", TransferExitCode(t)}};
      if (!t.sha256.empty()) j["sha256"] = t.sha256;
      if (t.ok && t.seconds > 0) j["bytes_per_second"] = static_cast<double>(t.bytes) / t.seconds;
      if (t.status >= 0) j["status"] = t.status;
      if (!t.reason.empty()) j["reason"] = t.reason;
      list.push_back(std::move(j));
    }
    const nlohmann::json out = {{"schema", apps::kJsonSchema},
                                {"command", "get"},
                                {"files", list},
                                {"answered", stations.size() - failed.size()},
                                {"failed", failed.size()},
                                {"discarded_chunks", discarded}};
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    std::vector<std::vector<std::string>> table = {
        {"STATION", "FILE", "OUTCOME", "BYTES", "SHA-256", "RATE"}};
    for (const Transfer& t : rows) {
      std::string outcome = TransferOutcomeText(t);
      if (!t.ok && !t.reason.empty() && t.outcome != "here") outcome += " (" + t.reason + ")";
      // Without a SHA-256 the size cell stays empty, while the JSON rows give bytes in every case.
      table.push_back({t.station, t.name, outcome, t.sha256.empty() ? "" : HumanBytesExact(t.bytes),
                       t.sha256, Rate(t)});
    }
    std::printf("%s", AlignedTable(table).c_str());
    std::printf("%zu station%s asked: %zu answered, %zu failed\n", stations.size(),
                stations.size() == 1 ? "" : "s", stations.size() - failed.size(), failed.size());
    if (discarded != 0) {
      std::printf("%llu chunk%s came for files already given up, and were discarded\n",
                  static_cast<unsigned long long>(discarded), discarded == 1 ? "" : "s");
    }
  }
  return failed.empty() ? kExitOk : kExitFailed;
}

void ShowGetProgress(const TransferProgress& p, std::size_t stations_done, std::size_t stations) {
  if (isatty(STDERR_FILENO) == 0) return;
  std::string line = "get: " + std::to_string(stations_done) + "/" + std::to_string(stations) +
                     " stations, " + puxras::HumanBytes(static_cast<double>(p.bytes));
  if (p.seconds > 0)
    line += ", " + puxras::HumanBytes(static_cast<double>(p.bytes) / p.seconds) + "/s";
  for (std::size_t i = 0; i < p.slowest.size(); ++i) {
    line += (i == 0 ? "; slowest " : ", ") + p.slowest[i].first + " " +
            puxras::HumanBytes(p.slowest[i].second) + "/s";
  }
  // The return and the erase to the end of the line redraw in place, so a short text leaves no
  // tail of a longer one. No newline follows: the cursor stays on this line until ClearGetProgress
  // wipes it.
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
}

void ClearGetProgress() {
  if (isatty(STDERR_FILENO) != 0) std::fprintf(stderr, "\r\033[K");
}

}  // namespace puxfleet
