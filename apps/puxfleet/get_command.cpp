// puxfleet get NAME -o DIR | get --all -o DIR: a file (or every listed file) of each station
// into DIR/<station-id>/, streamed by each station (file_receiver.h), with DIR/manifest.json
// of what arrived whole; a second run fetches only what is missing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "apps/common/non_empty.h"
#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_session.h"
#include "apps/puxfleet/get_manifest.h"
#include "apps/puxfleet/get_report.h"
#include "apps/puxras/host_names.h"
#include "apps/puxras/interrupts.h"
#include "apps/puxras/listed_files.h"
#include "apps/puxras/requests.h"
#include "emu/fleet/file_stream_subjects.h"
#include "rassrd/platform/message_layout.h"

namespace puxfleet {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFooter =
    "Each station reads the file in chunks beside its own handler, as any requester would (its "
    "[security] judges every chunk request as the operator's uid) and streams it over the bus. A "
    "file is written under a temporary name in DIR/STATION/ and renamed only once its size and "
    "SHA-256 match what the station sent; DIR/manifest.json records what arrived whole "
    "(docs/json.md), and a second run fetches only what is missing or failed (--fresh: all). "
    "One run at a time uses a DIR. Exit codes: 0 every file is here; 1 a station or file failed, "
    "or the bus could not be used; 2 usage error; 10 DIR could not be written; 130 interrupted.";

// Exactly one of name and all may be given; Run checks it, with an empty name meaning none.
struct Options {
  std::string name;
  bool all = false;
  std::string dir;
  bool fresh = false;
};

// Holds DIR's lock for the run: two runs into one DIR would take each other's temporary files.
class DirLock {
 public:
  // The lock belongs to the open descriptor, not to the file's presence, so a lock file left
  // behind by an earlier run blocks nobody. O_CLOEXEC keeps a program started from here from
  // inheriting the descriptor and holding the lock on.
  explicit DirLock(const std::string& dir)
      : fd_(open((dir + "/.puxfleet-get.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~DirLock() {
    if (fd_ >= 0) close(fd_);
  }
  // LOCK_NB makes a second run fail at once instead of waiting for the first to end.
  bool Take() const { return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

// The files to fetch: name from every station, or every file each one lists (a failed list
// is a row of its own, with the list query's outcome).
std::vector<Transfer> Plan(FleetLink& link, const GlobalOptions& global, const Options& o,
                           const std::vector<std::string>& ids, std::vector<Transfer>* unlisted) {
  std::vector<Transfer> plan;
  auto make = [&o](const std::string& id, const std::string& name, const std::string& local) {
    Transfer t;
    t.station = id;
    t.name = name;
    // An empty local name gives an empty path, for a row that stands for no file.
    t.path = local.empty() ? "" : (fs::path(o.dir) / id / local).string();
    return t;
  };
  // A given name needs no query: each station gets one transfer, and whether it has the file shows
  // when the transfer runs.
  if (!o.all) {
    for (const std::string& id : ids)
      plan.push_back(make(id, o.name, puxras::SafeHostName(o.name)));
    return plan;
  }
  const std::string query = puxras::RequestMessage(kTypeQuery, kFunctionFileList, "");
  for (const Answer& a : AskEach(
           link, global, "get", ids, [&](const std::string&) { return query; }, false)) {
    if (a.outcome != Outcome::kAnswered || puxras::ResponseStatus(a.response) != 0) {
      // This row goes straight to the report and not into the plan, as there is nothing to receive
      // for it. An answer with a failure status is marked "status" and carries that status; any
      // other outcome has -1 for it.
      Transfer t = make(a.station, "(file list)", "");
      t.outcome = a.outcome == Outcome::kAnswered ? "status" : OutcomeKey(a.outcome);
      t.status = a.outcome == Outcome::kAnswered ? puxras::ResponseStatus(a.response) : -1;
      t.reason = a.reason;
      t.attempts = a.attempts;
      unlisted->push_back(std::move(t));
      continue;
    }
    // The set starts empty for each station because each has its own folder: two listed names that
    // become the same host name are told apart within a station, while different stations may use
    // the same one.
    std::set<std::string> taken;
    for (const puxras::ListedFile& f : puxras::DecodeFileList(a.response)) {
      plan.push_back(
          make(a.station, f.name, puxras::UniqueHostName(puxras::SafeHostName(f.name), &taken)));
    }
  }
  return plan;
}

int Run(const GlobalOptions& global, const Options& o) {
  // Both sides are true when NAME and --all are given together, and both false when neither is, so
  // equality catches the two wrong uses at once.
  if (o.all == !o.name.empty()) {
    std::cerr << "puxfleet get: give either NAME or --all\n";
    return kExitUsage;
  }
  if (o.name.size() > emu::fleet::kMaxStreamName) {
    std::cerr << "puxfleet get: a name of at most " << emu::fleet::kMaxStreamName
              << " bytes can be fetched\n";
    return kExitUsage;
  }
  std::error_code ec;
  // The folder has to exist before the lock, whose file lies in it. An existing folder is no
  // error, so ec and is_directory decide, not the return value.
  fs::create_directories(o.dir, ec);
  if (ec || !fs::is_directory(o.dir, ec)) {
    std::cerr << "puxfleet get: cannot make the folder " << o.dir << (ec ? ": " + ec.message() : "")
              << "\n";
    return puxras::kExitLocalWrite;
  }
  // Taken before the manifest is read and held until Run returns, so no other run that takes this
  // lock can change the manifest between Load and the last Save.
  const DirLock lock(o.dir);
  if (!lock.Take()) {
    std::cerr << "puxfleet get: another puxfleet get is using " << o.dir << "\n";
    return kExitFailed;
  }
  GetManifest manifest(o.dir);
  std::string err;
  // Read before the bus is opened: a manifest.json that is something else ends the run before any
  // station is asked.
  if (!manifest.Load(&err)) {
    std::cerr << "puxfleet get: " << err << "\n";
    return kExitFailed;
  }
  FleetLink link;
  std::vector<std::string> ids;
  if (const int rc = OpenFleet(global, "get", &link, &ids); rc != kExitOk) return rc;
  // Interrupted() is polled while files are received and tested again after the report, so an
  // interrupted run still reports what it has.
  puxras::CatchInterrupts();
  std::vector<Transfer> rows;
  std::vector<Transfer> plan = Plan(link, global, o, ids, &rows);
  std::vector<Transfer> todo;
  for (Transfer& t : plan) {
    // Complete checks the file on disk, not just the entry, and fills in t's path, size and digest
    // when it matches. A file deleted or altered since the last run is therefore fetched again.
    if (!o.fresh && manifest.Complete(t.station, t.name, &t)) {
      t.outcome = "here";
      rows.push_back(std::move(t));
      continue;
    }
    fs::create_directories(fs::path(t.path).parent_path(), ec);
    todo.push_back(std::move(t));
  }
  // each owns the connections and lanes only points into it. Both are declared before the
  // receiver, so they are destroyed after it.
  const std::vector<std::unique_ptr<bus::Bus>> each = link.OpenEach();
  std::vector<bus::Bus*> lanes;
  for (const auto& c : each) lanes.push_back(c.get());
  FileReceiver receiver(link.Connection(), link.Operator(), lanes);
  if (!receiver.Start(&err)) {
    std::cerr << "puxfleet get: " << err << "\n";
    return kExitFailed;
  }
  // Stations with nothing to fetch are not in here, so left.size() is the total for the progress
  // line. With two files from A and one from B it holds A:2 and B:1, and A counts as done after
  // its second file.
  std::map<std::string, std::size_t> left;  // files not yet ended, by station
  for (const Transfer& t : todo) ++left[t.station];
  std::size_t stations_done = 0;
  bool saved = true;
  receiver.Run(
      &todo, global.jobs, global.timeout,
      [&](const TransferProgress& p) { ShowGetProgress(p, stations_done, left.size()); },
      [&](const Transfer& t) {
        // The station is already a key, as left was built from the same list, so this cannot add
        // an entry and change the total.
        if (--left[t.station] == 0) ++stations_done;
        manifest.Record(t, TransferExitCode(t));
        // Saving after every file keeps what has arrived on record if the run is cut short. The
        // message is printed for the first failure only, and saved stays false even if a later
        // Save succeeds.
        if (!manifest.Save(&err) && saved) {
          std::cerr << "puxfleet get: " << err << "\n";
          saved = false;
        }
      },
      [] { return puxras::Interrupted(); });
  ClearGetProgress();
  rows.insert(rows.end(), todo.begin(), todo.end());
  std::sort(rows.begin(), rows.end(), [](const Transfer& x, const Transfer& y) {
    return x.station != y.station ? x.station < y.station : x.name < y.name;
  });
  const int rc = PrintGetReport(global, rows, receiver.Discarded());
  // The report is printed in any case; for the exit code an interrupt outranks a failed Save, and
  // that outranks a failed station or file.
  if (puxras::Interrupted()) return puxras::kExitInterrupted;
  return saved ? rc : puxras::kExitLocalWrite;
}

}  // namespace

Command AddGetCommand(CLI::App& app, const GlobalOptions& global) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "get", "Fetch a file (or with --all every listed file) of each station into DIR/STATION/");
  // The check turns down an explicit empty NAME, which Run could not tell from one that was not
  // given.
  sub->add_option("NAME", o->name,
                  "The file: \"Error Log\", \"Message Log\" or an OS/2 path (at most 63 bytes)")
      ->check(apps::NonEmptyArgument());
  sub->add_flag("--all", o->all, "Fetch every file each station lists ('puxfleet files')");
  sub->add_option("-o,--output", o->dir,
                  "The folder (made if missing): DIR/STATION/NAME and DIR/manifest.json")
      ->type_name("DIR")
      ->required()
      ->check(apps::NonEmptyArgument());
  sub->add_flag("--fresh", o->fresh, "Fetch every file again, also those the manifest has whole");
  sub->footer(kFooter);
  // The options are bound to the fields of *o, and the callback runs after this function has
  // returned; its copy of the shared pointer keeps them alive. global is held by reference and
  // must outlive the command.
  return {sub, [&global, o] { return Run(global, *o); }};
}

}  // namespace puxfleet
