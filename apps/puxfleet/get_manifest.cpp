/*
 * Remembers which files of which station arrived whole, so that a later run can skip them. Entries
 * are keyed by station and name, and each is held twice: as JSON for looking up and as finished
 * text for writing. Load fills both from an earlier run, Record replaces one entry, and Save
 * writes all of them out. An entry alone proves nothing: the file on disk is measured and hashed
 * again before it counts as complete.
 */
#include "apps/puxfleet/get_manifest.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "apps/common/json_style.h"
#include "apps/common/local_time.h"
#include "apps/puxras/file_digest.h"

namespace puxfleet {

// path_ is built from dir_ because dir has been moved from by then, so dir_ must stay declared
// before path_.
GetManifest::GetManifest(std::string dir) : dir_(std::move(dir)), path_(dir_ + "/manifest.json") {}

bool GetManifest::Load(std::string* err) {
  std::ifstream in(path_);
  // No manifest yet means an empty one, as in the first run into a folder.
  if (!in) return true;
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("files") || !j["files"].is_array()) {
    *err = path_ + " is no manifest of puxfleet get; give another folder, or remove it";
    return false;
  }
  for (const nlohmann::json& f : j["files"]) {
    if (!f.is_object() || !f.contains("station") || !f.contains("name") ||
        !f["station"].is_string() || !f["name"].is_string()) {
      // An element without a usable key is dropped, and so is gone from the file after the next
      // Save.
      continue;
    }
    Keep({f["station"].get<std::string>(), f["name"].get<std::string>()}, f);
  }
  return true;
}

bool GetManifest::Complete(const std::string& station, const std::string& name,
                           Transfer* kept) const {
  const auto it = entries_.find({station, name});
  if (it == entries_.end()) return false;
  const nlohmann::json& f = it->second;
  if (f.value("exit_code", -1) != 0 || !f.contains("sha256") || !f.contains("path")) return false;
  std::error_code ec;
  const std::string path = f["path"].get<std::string>();
  // The size is compared first, which spares hashing a file that cannot match; a missing file sets
  // ec.
  if (std::filesystem::file_size(path, ec) != f.value("bytes", std::uint64_t{0}) || ec)
    return false;
  std::string sha, why;
  if (!puxras::FileSha256(path, &sha, &why) || sha != f["sha256"].get<std::string>()) return false;
  // kept is written only after every check has passed, so on false the caller's transfer is
  // unchanged.
  if (kept != nullptr) {
    kept->path = path;
    kept->bytes = f.value("bytes", std::uint64_t{0});
    kept->sha256 = sha;
  }
  return true;
}

void GetManifest::Record(const Transfer& t, int exit_code) {
  // A failed new fetch, as with --fresh, must not replace the entry of an earlier copy that is
  // still whole on disk.
  if (!t.ok && Complete(t.station, t.name)) return;
  nlohmann::json j = {{"station", t.station}, {"name", t.name},
                      {"path", t.path},       {"bytes", t.bytes},
                      {"kept", false},        {"exit_code", exit_code},
                      {"time_ns", t.time_ns}, {"time", apps::LocalTime(t.time_ns)}};
  if (t.ok) j["sha256"] = t.sha256;
  if (!t.reason.empty()) j["error"] = t.reason;
  Keep({t.station, t.name}, j);
}

// The one place that changes entries_ and texts_, which must hold the same keys.
void GetManifest::Keep(const std::pair<std::string, std::string>& key, const nlohmann::json& f) {
  entries_[key] = f;
  // The entry as it stands in the file: an element of "files", indented two levels.
  std::string text = "    " + f.dump(2);
  // The replacement is five characters long, so the search goes on behind it; otherwise it would
  // find the same line break forever. Breaks inside JSON strings are escaped and not touched.
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 5))
    text.replace(at, 1, "\n    ");
  texts_[key] = std::move(text);
}

bool GetManifest::Save(std::string* err) const {
  // The entries' text is kept from when each was recorded: a run saves after every file, and
  // writing out every entry each time made a run of many files quadratic.
  std::string text = "{\n  \"files\": [";
  const char* sep = "\n";
  for (const auto& [key, t] : texts_) {
    text += sep + t;
    sep = ",\n";
  }
  text += texts_.empty() ? "]" : "\n  ]";
  text += ",\n  \"schema\": " + std::to_string(apps::kJsonSchema) + "\n}\n";
  // The temporary file lies in the same folder, so the rename replaces the manifest in one step
  // and a reader sees the old or the new one whole.
  const std::string temp = dir_ + "/.manifest.json.part-" + std::to_string(getpid());
  std::FILE* out = std::fopen(temp.c_str(), "w");
  const bool written =
      out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Buffered data may fail to reach the disk only at closing, so fclose's result counts as much as
  // fwrite's.
  const bool closed = out != nullptr && std::fclose(out) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path_.c_str()) != 0) {
    *err = "cannot write " + path_ + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace puxfleet
