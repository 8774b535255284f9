// DIR/manifest.json of puxfleet get: what arrived whole, in the manifest format of puxras get
// (docs/json.md), one entry per station and file. It is written again, under a temporary name
// then renamed, after every file that ends, so a run stopped at any moment keeps the record of
// everything it completed.
#pragma once

#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "apps/puxfleet/file_receiver.h"

namespace puxfleet {

class GetManifest {
 public:
  explicit GetManifest(std::string dir);
  // Reads DIR/manifest.json when there is one; false with a message when it is there but
  // unreadable.
  bool Load(std::string* err);
  // True when the manifest says station's name arrived whole and the file is still there
  // with that size and SHA-256; then *kept has its path, size and SHA-256.
  bool Complete(const std::string& station, const std::string& name,
                Transfer* kept = nullptr) const;
  // Records how t ended: a complete file replaces its entry; a failure does not replace the
  // record of a complete file that is still there.
  void Record(const Transfer& t, int exit_code);
  bool Save(std::string* err) const;
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  void Keep(const std::pair<std::string, std::string>& key, const nlohmann::json& f);

  std::map<std::pair<std::string, std::string>, nlohmann::json> entries_;
  std::map<std::pair<std::string, std::string>, std::string> texts_;  // each entry's JSON text
};

}  // namespace puxfleet
