// puxfleet log: each station's error log, as puxras --connect ... log reads it: the station
// streams the log's files from drive L: (its index, errors.bin and the rotated files) like
// any file puxfleet get fetches, and they are decoded, merged and filtered here.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>

#include "apps/common/json_style.h"
#include "apps/puxfleet/command.h"
#include "apps/puxfleet/file_receiver.h"
#include "apps/puxfleet/fleet_report.h"
#include "apps/puxfleet/fleet_session.h"
#include "apps/puxfleet/get_report.h"
#include "apps/puxras/command.h"
#include "apps/puxras/interrupts.h"
#include "apps/puxras/log_view.h"

namespace puxfleet {
namespace {

namespace fs = std::filesystem;

// A lines value of -1 stands for no limit given: the option's check refuses negative numbers, so a
// user cannot enter it.
struct Options {
  int lines = -1;
  std::string since;
  std::vector<std::string> kinds;
};

// What became of one station's log.
struct StationLog {
  // A station starts as answered and keeps that until a step fails. Run and Report compare with
  // this exact word to decide whether its entries count.
  std::string outcome = "answered";  // or the failed fetch's outcome
  std::string why;                   // the failed fetch's outcome text, or what could not be read
  std::vector<emu::ErrorEntry> entries;
};

// A temporary folder for the fetched files, removed with everything in it.
class ScratchDir {
 public:
  // mkdtemp replaces the X's inside the string itself, so it needs a writable buffer. When it
  // fails, path_ stays empty; Run tests for that, and the destructor then removes nothing.
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "puxfleet-log-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    // The error code keeps remove_all from throwing out of a destructor; a folder that cannot be
    // removed is left without a message.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file that cannot be opened reads as an empty string, so it is up to the parser that gets the
// text to judge it.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fetches every transfer, one station's files one after another.
void Fetch(FleetLink& link, const GlobalOptions& global, std::vector<Transfer>* transfers) {
  FileReceiver receiver(link.Connection(), link.Operator());
  std::string err;
  if (!receiver.Start(&err)) {
    // When the receiver cannot start, every transfer is marked as lost with the same reason. Run
    // then handles them like any other failed fetch and needs no separate error path.
    for (Transfer& t : *transfers) {
      t.outcome = "lost";
      t.reason = err;
    }
    return;
  }
  receiver.Run(
      transfers, global.jobs, global.timeout, [](const TransferProgress&) {},
      [](const Transfer&) {}, [] { return puxras::Interrupted(); });
}

// Only plans the transfer and makes its folder. Each station has a folder of its own because the
// file names are the same for all of them. Number 0 is the current log and is stored as
// errors.bin.0; n is not used for the index.
Transfer Planned(const std::string& scratch, const std::string& id, unsigned n, bool index) {
  Transfer t;
  t.station = id;
  t.name = index ? puxras::kIndexOnDrive : puxras::LogFileOnDrive(n);
  t.path = (fs::path(scratch) / id / (index ? "errors.idx" : "errors.bin." + std::to_string(n)))
               .string();
  std::error_code ec;
  fs::create_directories(fs::path(t.path).parent_path(), ec);
  return t;
}

// The outcome stays the short word for the JSON, while why becomes the text for the reader and
// names the file that failed.
void Failed(StationLog* log, const Transfer& t) {
  log->outcome = t.outcome;
  log->why =
      t.name + ": " + TransferOutcomeText(t) + (t.reason.empty() ? "" : " (" + t.reason + ")");
}

// Entries are printed first and the table after them, so that the outcome of every station stands
// together at the end, however long the logs are. A failed station has no block of entries but
// still gets its row, with the reason in place of "answered".
int Report(const GlobalOptions& global, const std::map<std::string, StationLog>& logs) {
  std::size_t failed = 0;
  for (const auto& [id, log] : logs) failed += log.outcome != "answered";
  if (global.json) {
    nlohmann::json stations = nlohmann::json::array();
    for (const auto& [id, log] : logs) {
      nlohmann::json entries = nlohmann::json::array();
      for (const auto& e : log.entries) entries.push_back(puxras::EntryJson(e));
      nlohmann::json row = {{"station", id},
                            {"outcome", log.outcome},
                            {"ok", log.outcome == "answered"},
                            {"entries", entries}};
      if (!log.why.empty()) row["reason"] = log.why;
      stations.push_back(row);
    }
    const nlohmann::json j = {{"schema", apps::kJsonSchema},
                              {"command", "log"},
                              {"stations", stations},
                              {"answered", logs.size() - failed},
                              {"failed", failed}};
    std::printf("%s\n", j.dump(2).c_str());
  } else {
    std::vector<std::vector<std::string>> table = {{"STATION", "OUTCOME", "ENTRIES"}};
    for (const auto& [id, log] : logs) {
      if (log.outcome != "answered") continue;
      std::printf("-- %s --\n", id.c_str());
      for (const auto& e : log.entries) std::printf("%s\n", puxras::EntryLine(e).c_str());
      if (log.entries.empty()) std::printf("-- No entries --\n");
    }
    for (const auto& [id, log] : logs) {
      table.push_back({id, log.outcome == "answered" ? "answered" : log.why,
                       std::to_string(log.entries.size())});
    }
    std::printf("\n%s%zu stations asked: %zu answered, %zu failed\n", AlignedTable(table).c_str(),
                logs.size(), logs.size() - failed, failed);
  }
  return failed == 0 ? kExitOk : kExitFailed;
}

int Run(const GlobalOptions& global, const Options& o) {
  // The filter is checked before the bus is opened, so a mistyped time or kind is a usage error
  // and no station is asked.
  puxras::LogFilter filter;
  filter.lines = o.lines;
  std::string err;
  if (!puxras::ParseLogFilter(o.since, o.kinds, &filter, &err)) {
    std::cerr << "puxfleet log: " << err << "\n";
    return kExitUsage;
  }
  // Declared before the link, so it is destroyed after it: the folder is still there for as long
  // as the link exists.
  const ScratchDir scratch;
  if (scratch.path().empty()) {
    std::cerr << "puxfleet log: cannot make a temporary folder for the fetched files\n";
    return kExitFailed;
  }
  FleetLink link;
  std::vector<std::string> ids;
  if (const int rc = OpenFleet(global, "log", &link, &ids); rc != kExitOk) return rc;
  puxras::CatchInterrupts();
  std::map<std::string, StationLog> logs;
  // The index first: it says how many rotated files there are to ask for.
  std::vector<Transfer> indexes;
  for (const std::string& id : ids) indexes.push_back(Planned(scratch.path(), id, 0, true));
  Fetch(link, global, &indexes);
  std::vector<Transfer> files;
  std::map<std::string, unsigned> rotated;
  for (const Transfer& t : indexes) {
    // The first look-up creates the station's entry, so each station asked appears in the report
    // even when its index never came.
    StationLog& log = logs[t.station];
    if (!t.ok) {
      Failed(&log, t);
      continue;
    }
    if (!puxras::RotatedCount(ReadWhole(t.path), &rotated[t.station])) {
      log.outcome = "unreadable";
      log.why = std::string(puxras::kIndexOnDrive) + " holds no count of rotated files";
      continue;
    }
    // Counts from 0 up to and including the number of rotated files: an index that says 2 asks for
    // the current log and for files 1 and 2, three transfers in all.
    for (unsigned n = 0; n <= rotated[t.station]; ++n)
      files.push_back(Planned(scratch.path(), t.station, n, false));
  }
  Fetch(link, global, &files);
  std::map<std::string, std::vector<std::vector<emu::ErrorEntry>>> parsed;
  // One slot for each file, with the current log in slot 0, so a count of 2 needs 3 slots. A slot
  // keeps its place whether or not its file arrives, and the files may be parsed in any order.
  for (const auto& [id, count] : rotated) parsed[id].resize(count + 1);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Transfer& t = files[i];
    StationLog& log = logs[t.station];
    // After a station's first failure its other files are skipped, so the reason reported is that
    // of the first one.
    if (log.outcome != "answered") continue;
    const bool rotated_file = t.name != puxras::kLogOnDrive;
    // A rotated file the index named is missing for a moment while a rotation moves it on.
    if (!t.ok && rotated_file && t.outcome == "status") continue;
    if (!t.ok) {
      Failed(&log, t);
      continue;
    }
    // The slot is the number after the last dot, so a name that ends in ".2" goes to slot 2. The
    // current log is set apart by its name beforehand, since std::stoul would throw on an ending
    // without a number.
    const std::size_t n = rotated_file ? std::stoul(t.name.substr(t.name.rfind('.') + 1)) : 0;
    if (!emu::ParseErrorLog(t.name, ReadWhole(t.path), &parsed[t.station][n], &err)) {
      log.outcome = "unreadable";
      log.why = err;
    }
  }
  // Merging comes before filtering, so a limit on the number of lines applies to the station's
  // whole log and not to each of its files.
  for (auto& [id, log] : logs) {
    if (log.outcome == "answered")
      log.entries = filter.Apply(puxras::MergeLogFiles(std::move(parsed[id])));
  }
  // What was fetched is reported even after an interrupt, but the exit code then says interrupted,
  // whatever the stations' outcomes were.
  const int rc = Report(global, logs);
  return puxras::Interrupted() ? puxras::kExitInterrupted : rc;
}

}  // namespace

Command AddLogCommand(CLI::App& app, const GlobalOptions& global) {
  // Shared with the returned lambda, because CLI11 writes into these fields only after this
  // function has returned.
  auto o = std::make_shared<Options>();
  CLI::App* sub =
      app.add_subcommand("log", "Show each station's error log, oldest entry first, decoded");
  sub->add_option("-n,--lines", o->lines, "Only the last N entries of each station")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--since", o->since,
                  "Only entries from then on: YYYY-MM-DD [HH:MM[:SS]] (local time), today, "
                  "yesterday, -30min, "
                  "-2h, -1d or @SECONDS")
      ->type_name("TIME");
  sub->add_option("--kind", o->kinds,
                  "Only entries of this kind: 0 or log, 1 or os-call, 2 or suite (repeatable)")
      ->type_name("KIND");
  sub->footer(
      "Each station streams its error log's files from drive L: (L:\\ERRORS.IDX, L:\\ERRORS.BIN "
      "and the "
      "rotated files) as 'puxfleet get' fetches a file, so its [security] judges every chunk "
      "request; a "
      "station whose [errpr] remote is false shows none. Exit codes: 0 every station's log was "
      "read; 1 a "
      "station failed, or the bus could not be used; 2 usage error; 130 interrupted.");
  return {sub, [&global, o] { return Run(global, *o); }};
}

}  // namespace puxfleet
