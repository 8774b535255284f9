#include "emu/station/key_depth.h"

#include <cstddef>

namespace emu {
namespace {

// Characters that may stand between the dots of one key: bare-key characters and blanks.
// Quoted parts are skipped as strings and keep the key going too.
bool KeepsKey(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == ' ' || c == '\t';
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  bool Within(unsigned max_parts, unsigned* line) {
    unsigned dots = 0;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '"' || c == '\'') {
        SkipString(c);
        continue;
      }
      if (c == '#') {
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
        continue;
      }
      if (c == '.') {
        if (++dots + 1 > max_parts) {
          *line = line_;
          return false;
        }
      } else if (!KeepsKey(c)) {
        dots = 0;
      }
      Step();
    }
    return true;
  }

 private:
  void Step() {
    if (t_[i_] == '\n') ++line_;
    ++i_;
  }

  bool At(std::string_view s) const { return t_.substr(i_, s.size()) == s; }

  // Skips a string of any of TOML's four kinds, counting the lines it spans. A one-line
  // string also ends at the end of its line, so a missing quote cannot hide the lines after.
  void SkipString(char quote) {
    const bool escapes = quote == '"';
    const std::string_view triple = escapes ? "\"\"\"" : "'''";
    if (At(triple)) {
      i_ += triple.size();
      while (i_ < t_.size() && !At(triple)) {
        if (escapes && t_[i_] == '\\' && i_ + 1 < t_.size()) Step();
        Step();
      }
      i_ += triple.size();
      // A closing run may be up to five quotes long: the first two belong to the text.
      for (int extra = 0; extra < 2 && i_ < t_.size() && t_[i_] == quote; ++extra) ++i_;
      if (i_ > t_.size()) i_ = t_.size();
      return;
    }
    ++i_;
    while (i_ < t_.size() && t_[i_] != quote && t_[i_] != '\n') {
      if (escapes && t_[i_] == '\\' && i_ + 1 < t_.size() && t_[i_ + 1] != '\n') ++i_;
      ++i_;
    }
    if (i_ < t_.size() && t_[i_] == quote) ++i_;
  }

  std::string_view t_;
  std::size_t i_ = 0;
  unsigned line_ = 1;
};

}  // namespace

bool DottedKeysWithin(std::string_view text, unsigned max_parts, unsigned* line) {
  return Scanner(text).Within(max_parts, line);
}

}  // namespace emu
