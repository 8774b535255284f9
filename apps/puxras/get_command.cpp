// puxras get NAME [-o FILE] | get --all DIR: fetches files of the station in chunks.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>

#include "apps/common/non_empty.h"
#include "apps/puxras/chunk_fetch.h"
#include "apps/puxras/command.h"
#include "apps/puxras/host_names.h"
#include "apps/puxras/interrupts.h"
#include "apps/puxras/listed_files.h"
#include "apps/puxras/progress.h"

namespace puxras {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFooter =
    "The file is written under a temporary name beside FILE and renamed when it is complete, "
    "so FILE never holds part of a file. The station has one work file for every requester: "
    "run one retrieval at a time on a station.\n"
    "Exit codes of get: 0 done; 1 the station could not be used; 2 usage error; 3 another "
    "failure status; 4 no response; 5 the system error log could not be fetched (status 5); "
    "6 the file could not be copied to the work file, or the work file went away (status 9); "
    "7 reading the work file failed (status 14); 8 the file is larger than 65,536 chunks; "
    "130 interrupted. With --all, the code of the first file that failed.";

struct Options {
  std::string name;
  std::string output;
  std::string all;
};

void Saved(const std::string& name, const std::string& path, std::uint64_t bytes) {
  if (isatty(STDERR_FILENO) != 1) return;
  std::fprintf(stderr, "%s: %s to %s\n", name.c_str(), HumanBytes(static_cast<double>(bytes)).c_str(), path.c_str());
}

int GetOne(const GlobalOptions& global, const std::string& name, const std::string& output) {
  std::string target = output.empty() ? SafeHostName(name) : output;
  std::error_code ec;
  if (fs::is_directory(target, ec)) target = (fs::path(target) / SafeHostName(name)).string();
  std::uint64_t bytes = 0;
  std::string err;
  const int rc = FetchFile(global, name, target, &bytes, &err);
  if (rc != kExitOk) {
    std::cerr << "puxras get: " << err << "\n";
    return rc;
  }
  Saved(name, target, bytes);
  return kExitOk;
}

int GetAll(const GlobalOptions& global, const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    std::cerr << "puxras get: " << dir << ": not a folder that can be made\n";
    return kExitFailed;
  }
  std::vector<ListedFile> files;
  std::string err;
  if (const int rc = QueryFileList(global, &files, &err); rc != kExitOk) {
    std::cerr << "puxras get: the file list: " << err << "\n";
    return rc;
  }
  std::set<std::string> taken;
  int first = kExitOk;
  for (const ListedFile& f : files) {
    const std::string target = (fs::path(dir) / UniqueHostName(SafeHostName(f.name), &taken)).string();
    std::uint64_t bytes = 0;
    const int rc = FetchFile(global, f.name, target, &bytes, &err);
    if (rc == kExitOk) {
      Saved(f.name, target, bytes);
      continue;
    }
    std::cerr << "puxras get: " << f.name << ": " << err << "\n";
    if (first == kExitOk) first = rc;
    if (rc == kExitInterrupted) break;
  }
  return first;
}

}  // namespace

Command AddGetCommand(CLI::App& app, const GlobalOptions& global) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "get", "Fetch a file of the station ('puxras files' lists them), or with --all every listed file");
  sub->add_option("NAME", o->name, "The file: \"Error Log\", \"Message Log\" or an OS/2 path (at most 63 bytes)")
      ->check(apps::NonEmptyArgument());
  auto* output = sub->add_option("-o,--output", o->output,
                                 "Where to save it (default: a name made from NAME in the current folder; "
                                 "a folder: that name in it)")
                     ->type_name("FILE")
                     ->check(apps::NonEmptyArgument());
  auto* all = sub->add_option("--all", o->all, "Fetch every listed file into DIR (made if missing), under "
                                               "names made safe for this machine")
                  ->type_name("DIR")
                  ->check(apps::NonEmptyArgument());
  all->excludes(output);
  sub->footer(kFooter);
  return {sub, [&global, o, sub] {
            if (o->all.empty() == o->name.empty()) {
              std::cerr << "puxras get: give either NAME or --all DIR\n" << sub->help();
              return kExitUsage;
            }
            CatchInterrupts();
            return o->all.empty() ? GetOne(global, o->name, o->output) : GetAll(global, o->all);
          }};
}

}  // namespace puxras
