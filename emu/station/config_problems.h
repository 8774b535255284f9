// The problems found in a configuration file, one line each: "line N: key: what is wrong".
#pragma once

#include <string>
#include <vector>

#include <toml++/toml.h>

namespace emu {

class ConfigProblems {
 public:
  void Add(const toml::source_region& at, const std::string& key, const std::string& what) {
    std::string text;
    if (at.begin.line != 0) text = "line " + std::to_string(at.begin.line) + ": ";
    if (!key.empty()) text += key + ": ";
    lines_.push_back(text + what);
  }
  void Add(const toml::node& at, const std::string& key, const std::string& what) {
    Add(at.source(), key, what);
  }
  bool Empty() const { return lines_.empty(); }
  // Every line after prefix (the file's name), one a line.
  std::string Join(const std::string& prefix) const {
    std::string out;
    for (const std::string& l : lines_) {
      if (!out.empty()) out += '\n';
      out += prefix + l;
    }
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace emu
