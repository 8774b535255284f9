#include "fuzz/fuzz_station.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "emu/hooks/hook_registry.h"
#include "emu/os/shared_objects.h"
#include "emu/os/tiled_area.h"
#include "emu/station/station.h"
#include "emu/station/station_init.h"
#include "emu/suite/error_log.h"
#include "emu/suite/memory_manager.h"
#include "emu/suite/trace_service.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/station_objects.h"

namespace fuzz {
namespace {

namespace fs = std::filesystem;

// Every file of the drives and both list files carry this modification time while they are
// as the snapshot has them; whatever an input writes gets the present time and so shows.
constexpr std::time_t kQuietTime = 946684800;  // 2000-01-01
constexpr std::uintmax_t kMaxLogSize = 1 << 20;
// Private blocks the module keeps for the life of the process once it has first used them
// (its tiled constant texts and statics) are fewer than this; a block lost by every input, or
// by one input in a thousand, passes it within a run.
constexpr std::size_t kKeptBlocks = 256;
constexpr const char* kListFiles[] = {"lists/states.txt", "lists/items.txt"};

struct Entry {
  bool folder;
  std::uintmax_t size;
  ino_t inode;
  std::time_t mtime;
};

struct State {
  std::string root;  // the temporary folder: station/ and pristine/
  std::string station;
  std::string pristine;               // the drives and lists as the snapshot has them
  std::map<std::string, Entry> tree;  // relative to the station folder
  std::vector<unsigned char> settings;
  std::vector<unsigned char> module_state;
  void* settings_block = nullptr;
  void* module_block = nullptr;
  unsigned settings_access = 0;
  std::size_t private_blocks = 0;
  u32 scratch = 0;
};

State& S() {
  static State s;
  return s;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz station: %s\n", what.c_str());
  std::abort();
}

bool Stat(const std::string& path, Entry* e) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  *e = {S_ISDIR(st.st_mode), static_cast<std::uintmax_t>(st.st_size), st.st_ino, st.st_mtim.tv_sec};
  return true;
}

void Quiet(const std::string& path) {
  const timespec times[2] = {{kQuietTime, 0}, {kQuietTime, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The relative paths of everything under the station's drives and the list files.
std::vector<std::string> Walk() {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(S().station + "/drives", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(it->path().string().substr(S().station.size() + 1));
  }
  for (const char* f : kListFiles) out.emplace_back(f);
  return out;
}

void Remember(const std::string& rel) {
  Entry e{};
  if (Stat(S().station + "/" + rel, &e)) S().tree[rel] = e;
}

// Copies rel back from the pristine copy, with the quiet time.
void PutBack(const std::string& rel) {
  const std::string to = S().station + "/" + rel;
  const std::string from = S().pristine + "/" + rel;
  std::error_code ec;
  if (S().tree.at(rel).folder) {
    if (!fs::is_directory(fs::symlink_status(to, ec))) {
      fs::remove_all(to, ec);
      fs::create_directory(to, ec);
    }
  } else {
    fs::remove_all(to, ec);
    fs::copy_file(from, to, ec);
  }
  if (ec) Fail("cannot put back " + to + ": " + ec.message());
  Quiet(to);
  Remember(rel);
}

void SnapshotTree() {
  std::error_code ec;
  S().tree.clear();
  for (const std::string& rel : Walk()) Quiet(S().station + "/" + rel);
  Quiet(S().station + "/drives");
  for (const std::string& rel : Walk()) {
    Remember(rel);
    const fs::path copy = fs::path(S().pristine) / rel;
    fs::create_directories(copy.parent_path(), ec);
    if (S().tree.at(rel).folder) {
      fs::create_directories(copy, ec);
    } else {
      fs::copy_file(S().station + "/" + rel, copy, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) Fail("cannot copy " + rel + ": " + ec.message());
  }
}

void RestoreTree() {
  // What is new goes first, so a folder that replaced a file is gone before the file returns.
  for (const std::string& rel : Walk()) {
    if (S().tree.count(rel) == 0) {
      std::error_code ec;
      fs::remove_all(S().station + "/" + rel, ec);
    }
  }
  for (const auto& [rel, want] : S().tree) {
    Entry now{};
    // A folder's own time changes with its entries, which are looked at one by one.
    if (!Stat(S().station + "/" + rel, &now) || now.folder != want.folder ||
        (!want.folder &&
         (now.inode != want.inode || now.mtime != want.mtime || now.size != want.size))) {
      PutBack(rel);
    }
  }
}

void CutLog(const std::string& path) {
  std::error_code ec;
  if (fs::file_size(path, ec) > kMaxLogSize && !ec) fs::resize_file(path, 0, ec);
}

void* Find(const char* name) {
  void* p = nullptr;
  if (emu::SharedFind(name, emu::ObjectKind::Memory, &p) != 0)
    Fail(std::string("no shared object ") + name);
  return p;
}

void RemoveFolder() {
  std::error_code ec;
  fs::remove_all(S().root, ec);
}

std::string Configuration() {
  std::string text = emu::DefaultConfigText();
  for (const char* key : {"max_sleep_ms = 0", "max_mutex_wait_ms = 0"}) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) Fail(std::string("the default configuration has no ") + key);
    text.replace(at + std::strlen(key) - 1, 1, "1");
  }
  return text + "\n[[faults]]\nop = \"program_run\"\ncode = 2\nevery_after = true\n";
}

}  // namespace

const std::string& StationFolder() { return S().station; }

void StationSetUp(const std::function<void()>& prepare) {
  State& s = S();
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/pux-fuzz-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) Fail("cannot make a folder like " + templ);
  s.root = templ;
  s.station = s.root + "/station";
  s.pristine = s.root + "/pristine";
  std::atexit(RemoveFolder);
  std::string err;
  if (!emu::InitStation(s.station, &err)) Fail(err);
  std::ofstream(s.station + "/station.toml", std::ios::trunc) << Configuration();
  if (!emu::StationOpen(s.station, &err)) Fail(err);
  emu::StationEnterHome();
  if (prepare) prepare();
  SnapshotTree();
  s.settings_block = Find(kSettingsBlockName);
  s.module_block = Find(kModuleStateName);
  const auto* settings = static_cast<const unsigned char*>(s.settings_block);
  const auto* module = static_cast<const unsigned char*>(s.module_block);
  s.settings.assign(settings, settings + kSettingsBlockSize);
  s.module_state.assign(module, module + kModuleStateSize);
  s.settings_access = emu::SharedAccessCount(s.settings_block);
  s.private_blocks = emu::PrivateOutstanding();
  s.scratch = ScratchMark();
}

void StationRestore() {
  State& s = S();
  std::memcpy(s.settings_block, s.settings.data(), s.settings.size());
  std::memcpy(s.module_block, s.module_state.data(), s.module_state.size());
  for (emu::HookPlace place :
       {emu::HookPlace::Dcp, emu::HookPlace::Smi, emu::HookPlace::Security}) {
    emu::HookClear(place);
  }
  RestoreTree();
  CutLog(emu::ErrorLogPath(s.station));
  CutLog(emu::TraceLogPath(s.station));
  emu::StationEnterHome();
}

void CheckNothingLeft(const char* what) {
  const State& s = S();
  const std::vector<emu::OutstandingBlock> blocks = emu::MmgrOutstanding();
  if (!blocks.empty()) {
    std::fprintf(
        stderr,
        "%s: %zu block(s) of m32allc outstanding, the first of %u bytes from location 0x%08X\n",
        what, blocks.size(), blocks[0].size, blocks[0].location);
    std::abort();
  }
  if (emu::PrivateOutstanding() > s.private_blocks + kKeptBlocks) {
    std::fprintf(stderr, "%s: %zu private block(s) outstanding, %zu at the start\n", what,
                 emu::PrivateOutstanding(), s.private_blocks);
    std::abort();
  }
  if (ScratchMark() != s.scratch) {
    std::fprintf(stderr, "%s: scratch area at %u, %u before\n", what, ScratchMark(), s.scratch);
    std::abort();
  }
  if (emu::SharedAccessCount(s.settings_block) != s.settings_access) {
    std::fprintf(stderr, "%s: %u access(es) to the settings block, %u before\n", what,
                 emu::SharedAccessCount(s.settings_block), s.settings_access);
    std::abort();
  }
}

}  // namespace fuzz
