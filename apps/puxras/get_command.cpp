// puxras get NAME [-o FILE] | get --all DIR: fetches files of the station in chunks.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/common/json_style.h"
#include "apps/common/local_time.h"
#include "apps/common/non_empty.h"
#include "apps/common/station_folder.h"
#include "apps/puxras/chunk_fetch.h"
#include "apps/puxras/command.h"
#include "apps/puxras/file_digest.h"
#include "apps/puxras/host_names.h"
#include "apps/puxras/interrupts.h"
#include "apps/puxras/listed_files.h"
#include "apps/puxras/progress.h"

namespace puxras {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFooter =
    "The file is written under a temporary name beside FILE and renamed when it is complete, "
    "so FILE never holds part of a file; with -o - the bytes go to standard output as they "
    "come (a failure part way leaves part of the file there), and messages and the progress "
    "line go to standard error only. The station has one work file for every requester: "
    "run one retrieval at a time on a station.\n"
    "With --all, DIR/manifest.json names which station file became which file of DIR "
    "(docs/json.md); --json prints the same to standard output.\n"
    "Exit codes of get: 0 done (also when --no-clobber kept a file); 1 the station could not "
    "be used; 2 usage error; 3 another failure status; 4 no response; 9 refused by the "
    "station's security rules; 5 the system error log "
    "could not be fetched (status 5); 6 the file could not be copied to the work file, or the "
    "work file went away (status 9); 7 reading the work file failed (status 14); 8 the file is "
    "larger than 65,536 chunks; 10 the file on this machine could not be written; 130 "
    "interrupted. With --all, the code of the first file that failed.";

constexpr const char* kManifestName = "manifest.json";

struct Options {
  std::string name;
  std::string output;
  std::string all;
  bool no_clobber = false;
  bool json = false;
};

// What became of one station file.
struct Fetched {
  std::string name;
  std::string path;
  // Counts what this retrieval received, not the size of the file at path: it stays 0 when
  // --no-clobber kept a file before anything was asked, and after a failure part way it holds what
  // had come by then.
  std::uint64_t bytes = 0;
  bool kept = false;
  int exit_code = kExitOk;
  std::string error;
  std::uint64_t time_ns = 0;  // when the retrieval ended
  std::string sha256;         // of the file saved; empty when none was
};

// The station a retrieval asks: --connect's address, else the station folder.
std::string StationName(const GlobalOptions& global) {
  if (!global.connect.empty()) return global.connect;
  std::string dir, err;
  // The name is only a label for the manifest, so a folder that cannot be resolved falls back to
  // the --station text and its error is dropped.
  return apps::StationFolder(global.station, &dir, &err) ? dir : global.station;
}

nlohmann::json Manifest(const std::string& station, const std::vector<Fetched>& files) {
  nlohmann::json list = nlohmann::json::array();
  for (const Fetched& f : files) {
    nlohmann::json j = {{"station", station},   {"name", f.name},
                        {"path", f.path},       {"bytes", f.bytes},
                        {"kept", f.kept},       {"exit_code", f.exit_code},
                        {"time_ns", f.time_ns}, {"time", apps::LocalTime(f.time_ns)}};
    // sha256 and error are left out when empty, so a reader of the manifest must test for the
    // keys. A kept file has neither.
    if (!f.sha256.empty()) j["sha256"] = f.sha256;
    if (!f.error.empty()) j["error"] = f.error;
    list.push_back(j);
  }
  return {{"schema", apps::kJsonSchema}, {"files", list}};
}

// The line a fetched file gets on standard error: always with --all, on a terminal for one.
void Report(const Fetched& f, bool always) {
  // Failures print nothing here; GetOne and GetAll write the error line themselves.
  if (!always && isatty(STDERR_FILENO) != 1) return;
  if (f.kept) {
    std::fprintf(stderr, "%s: kept the existing %s (--no-clobber)\n", f.name.c_str(),
                 f.path.c_str());
  } else if (f.exit_code == kExitOk) {
    std::fprintf(stderr, "%s: %s to %s\n", f.name.c_str(),
                 HumanBytes(static_cast<double>(f.bytes)).c_str(), f.path.c_str());
  }
}

// The file's SHA-256 is read back only for a manifest (digest): for a large file it takes as
// long as a good part of the retrieval.
Fetched Fetch(const GlobalOptions& global, const std::string& name, const std::string& path,
              bool no_clobber, bool digest) {
  Fetched f;
  f.name = name;
  f.path = path;
  f.exit_code = FetchFile(global, name, {path, no_clobber}, &f.bytes, &f.kept, &f.error);
  // Taken whether or not the fetch succeeded, and before the digest, so the time spent hashing is
  // not in it.
  f.time_ns = apps::NowNs();
  // A kept file did not come from this retrieval and standard output cannot be read back, so
  // neither gets a digest. A digest that fails is reported on standard error but leaves exit_code
  // at 0.
  if (digest && f.exit_code == kExitOk && !f.kept && path != "-") {
    std::string err;
    if (!FileSha256(path, &f.sha256, &err)) std::cerr << "puxras get: " << err << "\n";
  }
  return f;
}

int GetOne(const GlobalOptions& global, const Options& o) {
  std::string target = o.output.empty() ? SafeHostName(o.name) : o.output;
  std::error_code ec;
  // With -o naming an existing folder, the file goes into it under the name made from NAME. The
  // overload with ec returns false instead of throwing when the path does not exist yet, which is
  // the usual case.
  if (target != "-" && fs::is_directory(target, ec))
    target = (fs::path(target) / SafeHostName(o.name)).string();
  // Refused before anything is fetched, since the file's bytes and the JSON would mix in one
  // stream.
  if (target == "-" && o.json) {
    std::cerr
        << "puxras get: -o - and --json both want standard output; give -o FILE with --json\n";
    return kExitUsage;
  }
  const Fetched f = Fetch(global, o.name, target, o.no_clobber, o.json);
  if (f.exit_code != kExitOk) std::cerr << "puxras get: " << f.error << "\n";
  // Printed after a failure too, so that a caller reading JSON finds the exit code and the message
  // in it.
  if (o.json) std::printf("%s\n", Manifest(StationName(global), {f}).dump().c_str());
  if (f.exit_code == kExitOk && target != "-") Report(f, false);
  return f.exit_code;
}

// Fetches the listed files one after another; a failure does not stop the rest, but its code is
// remembered. With the results 0, 6, 7 the return value is 6, and an interrupt after an earlier
// failure still returns that earlier code.
int GetAll(const GlobalOptions& global, const Options& o) {
  const std::string& dir = o.all;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // create_directories() also returns false for a folder that exists already, so ec is tested and
  // not its result.
  if (ec || !fs::is_directory(dir, ec)) {
    std::cerr << "puxras get: cannot make the folder " << dir << (ec ? ": " + ec.message() : "")
              << "\n";
    return kExitLocalWrite;
  }
  std::vector<ListedFile> files;
  std::string err;
  if (const int rc = QueryFileList(global, &files, &err); rc != kExitOk) {
    std::cerr << "puxras get: the file list: " << err << "\n";
    return rc;
  }
  // The manifest's own name is taken from the start, so that no station file is saved under it and
  // then overwritten by the manifest below.
  std::set<std::string> taken = {kManifestName};
  std::vector<Fetched> fetched;
  int first = kExitOk;
  for (const ListedFile& l : files) {
    const std::string target =
        (fs::path(dir) / UniqueHostName(SafeHostName(l.name), &taken)).string();
    fetched.push_back(Fetch(global, l.name, target, o.no_clobber, true));
    // The reference is good only until the next push_back, which may move the elements.
    const Fetched& f = fetched.back();
    Report(f, true);
    if (f.exit_code == kExitOk) continue;
    std::cerr << "puxras get: " << f.name << ": " << f.error << "\n";
    if (first == kExitOk) first = f.exit_code;
    // The files not yet asked for get no manifest entry, but the manifest of those tried is still
    // written.
    if (f.exit_code == kExitInterrupted) break;
  }
  const nlohmann::json made = Manifest(StationName(global), fetched);
  const std::string manifest = made.dump(2) + "\n";
  const std::string path = (fs::path(dir) / kManifestName).string();
  // --no-clobber does not apply here: "w" replaces the manifest of an earlier run. fclose() is
  // part of the test because buffered bytes may reach the disk, and fail, only then.
  if (std::FILE* out = std::fopen(path.c_str(), "w");
      out == nullptr || std::fwrite(manifest.data(), 1, manifest.size(), out) != manifest.size() ||
      std::fclose(out) != 0) {
    std::cerr << "puxras get: cannot write " << path << ": " << std::strerror(errno) << "\n";
    if (first == kExitOk) first = kExitLocalWrite;
  }
  if (o.json) std::printf("%s\n", made.dump().c_str());
  return first;
}

}  // namespace

Command AddGetCommand(CLI::App& app, const GlobalOptions& global) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "get",
      "Fetch a file of the station ('puxras files' lists them), or with --all every listed file");
  sub->add_option("NAME", o->name,
                  "The file: \"Error Log\", \"Message Log\" or an OS/2 path (at most 63 bytes)")
      ->check(apps::NonEmptyArgument());
  auto* output =
      sub->add_option("-o,--output", o->output,
                      "Where to save it (default: a name made from NAME in the current folder; "
                      "a folder: that name in it; -: standard output)")
          ->type_name("FILE")
          ->check(apps::NonEmptyArgument());
  auto* all = sub->add_option("--all", o->all,
                              "Fetch every listed file into DIR (made if missing), under "
                              "names made safe for this machine")
                  ->type_name("DIR")
                  ->check(apps::NonEmptyArgument());
  // CLI11 rejects the pair while parsing, so GetAll need not look at output.
  all->excludes(output);
  sub->add_flag("--no-clobber", o->no_clobber,
                "Keep a file that exists already instead of replacing it");
  sub->add_flag("--json", o->json,
                "Print which station file became which local file as JSON (docs/json.md)");
  sub->footer(kFooter);
  return {sub, [&global, o, sub] {
            // Equal means both were given or neither was. An empty string can stand for "not
            // given" because the checks above refuse empty arguments.
            if (o->all.empty() == o->name.empty()) {
              std::cerr << "puxras get: give either NAME or --all DIR\n" << sub->help();
              return kExitUsage;
            }
            // Must come before the first request: the chunk loop polls Interrupted() to end a
            // retrieval in order, which lets FetchFile remove its temporary file and GetAll write
            // its manifest.
            CatchInterrupts();
            return o->all.empty() ? GetOne(global, *o) : GetAll(global, *o);
          }};
}

}  // namespace puxras
