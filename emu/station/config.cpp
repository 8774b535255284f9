#include "emu/station/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <toml++/toml.h>

#include "emu/os/fd_io.h"
#include "emu/station/config_check.h"
#include "emu/station/error_log_files.h"
#include "emu/station/key_depth.h"

namespace emu {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kMaxKeyParts = 8;
constexpr std::size_t kMaxConfigBytes = 1 << 20;
constexpr u16 kHomeClass = 0x0002;
// get_fullpath fills 256 bytes: the directory, a separator, an 8.3 name and the zero.
constexpr std::size_t kMaxClassDirLength = 256 - 1 - 12 - 1;
constexpr std::string_view kConfigName = "station.toml";

bool HasControl(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::string Quoted(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q.push_back('"');
  q.append(s);
  q.push_back('"');
  return q;
}

const std::string* ReadString(const toml::node& n, const std::string& key, ConfigProblems* p) {
  const auto* v = n.as_string();
  if (v == nullptr) {
    p->Add(n, key, "must be a string");
    return nullptr;
  }
  if (HasControl(v->get())) {
    p->Add(n, key, "must not hold control characters");
    return nullptr;
  }
  return &v->get();
}

const toml::table* SectionTable(const toml::node& n, const std::string& name, ConfigProblems* p) {
  const toml::table* t = n.as_table();
  if (t == nullptr) p->Add(n, name, "must be a table ([" + name + "])");
  return t;
}

// "C" = "drives/C": relative folders count from the station folder. named receives every
// letter given, also those with a bad folder, so that later checks do not repeat the problem.
void ReadDrives(const toml::table& t, const fs::path& base, StationConfig* cfg,
                std::set<char>* named, ConfigProblems* p) {
  cfg->drives.clear();
  named->clear();
  for (const auto& [k, v] : t) {
    const std::string key = "drives." + std::string(k.str());
    if (k.str().size() != 1 || !IsLetter(k.str()[0])) {
      p->Add(k.source(), key, "a drive is one letter A-Z");
      continue;
    }
    const char letter = Upper(k.str()[0]);
    named->insert(letter);
    const std::string* folder = ReadString(v, key, p);
    if (folder == nullptr) continue;
    if (folder->empty()) {
      p->Add(v, key, "the folder must not be empty");
      continue;
    }
    fs::path host(*folder);
    if (host.is_relative()) host = base / host;
    host = host.lexically_normal();
    if (host.filename().empty() && host.has_parent_path() && host != host.root_path()) {
      host = host.parent_path();
    }
    if (!cfg->drives.emplace(letter, host.string()).second) {
      p->Add(k.source(), key, std::string("drive ") + letter + " is given twice");
    }
  }
}

void ReadEnvironment(const toml::table& t, StationConfig* cfg, ConfigProblems* p) {
  cfg->environment.clear();
  for (const auto& [k, v] : t) {
    const std::string name(k.str());
    const std::string key = "environment." + name;
    if (name.empty() || name.find('=') != std::string::npos || HasControl(name)) {
      p->Add(k.source(), key,
             "a variable name must be non-empty, without '=' or control "
             "characters");
      continue;
    }
    const std::string* value = ReadString(v, key, p);
    if (value == nullptr) continue;
    // Programs look variables up without regard to case, so PATH and Path are one.
    bool twice = false;
    for (const auto& entry : cfg->environment) twice = twice || SameNoCase(entry.first, name);
    if (twice) {
      p->Add(k.source(), key, "this variable is given twice (names ignore case)");
      continue;
    }
    cfg->environment[name] = *value;
  }
}

void ReadCountry(const toml::table* t, StationConfig* cfg) {
  cfg->country = static_cast<u16>(SchemaInteger(t, "country", "country"));
  cfg->codepage = static_cast<u16>(SchemaInteger(t, "country", "codepage"));
}

// "0x0002" (hex) or "2" (decimal).
std::optional<u32> ParseClass(std::string_view s) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty() || s.size() > 8) return std::nullopt;
  u32 value = 0;
  for (char c : s) {
    u32 digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<u32>(c - '0');
    } else if (base == 16 && Upper(c) >= 'A' && Upper(c) <= 'F') {
      digit = static_cast<u32>(Upper(c) - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * static_cast<u32>(base) + digit;
  }
  return value;
}

// An absolute OS/2 directory on one of the station's drives: "X:\..." (either separator),
// none of the characters OS/2 refuses in names.
bool CheckOs2Dir(const std::string& dir, const std::set<char>& drives, const toml::node& at,
                 const std::string& key, ConfigProblems* p) {
  if (dir.size() < 3 || !IsLetter(dir[0]) || dir[1] != ':' || (dir[2] != '\\' && dir[2] != '/')) {
    p->Add(at, key,
           "must be an OS/2 path with a drive letter, such as 'C:\\NIR', not " + Quoted(dir));
    return false;
  }
  if (dir.find_first_of("<>|\"*?:", 2) != std::string::npos) {
    p->Add(at, key, "holds a character OS/2 does not allow in a path: " + Quoted(dir));
    return false;
  }
  if (dir.size() > kMaxClassDirLength) {
    p->Add(at, key,
           "is longer than " + std::to_string(kMaxClassDirLength) +
               " characters, so its files' full paths would not fit 256 bytes");
    return false;
  }
  if (drives.count(Upper(dir[0])) == 0) {
    p->Add(at, key, std::string("drive ") + Upper(dir[0]) + ": is not one of [drives]");
    return false;
  }
  return true;
}

void ReadFileClasses(const toml::table& t, const std::set<char>& drives, StationConfig* cfg,
                     ConfigProblems* p) {
  cfg->file_classes.clear();
  for (const auto& [k, v] : t) {
    const std::string key = "file_classes." + std::string(k.str());
    const std::optional<u32> cls = ParseClass(k.str());
    if (!cls || *cls < 1 || *cls > 0xFFFF) {
      p->Add(k.source(), key, "a file class is a number 1..0xFFFF, written as \"0x0002\" or \"2\"");
      continue;
    }
    const std::string* dir = ReadString(v, key, p);
    if (dir == nullptr || !CheckOs2Dir(*dir, drives, v, key, p)) continue;
    std::string value = *dir;
    value[0] = Upper(value[0]);
    if (!cfg->file_classes.emplace(static_cast<u16>(*cls), value).second) {
      p->Add(k.source(), key, "this class is given twice");
    }
  }
  if (cfg->file_classes.count(kHomeClass) == 0) {
    p->Add(t.source(), "file_classes",
           "class \"0x0002\", the suite's home directory, must be present");
  }
}

void ReadWaits(const toml::table* t, StationConfig* cfg) {
  cfg->max_sleep_ms = static_cast<u32>(SchemaInteger(t, "waits", "max_sleep_ms"));
  cfg->max_mutex_wait_ms = static_cast<u32>(SchemaInteger(t, "waits", "max_mutex_wait_ms"));
}

std::string FaultOpList() {
  std::string out = " (known: ";
  for (unsigned i = 0; i < static_cast<unsigned>(FaultOp::Count); ++i) {
    if (i != 0) out += ", ";
    out += FaultOpName(static_cast<FaultOp>(i));
  }
  return out + ")";
}

// The [[faults]] entries, whose form the schema has checked: each names a known operation,
// and no two the same one.
void ReadFaults(const toml::array& a, StationConfig* cfg, ConfigProblems* p) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    const toml::table* t = a.get(i)->as_table();
    if (t == nullptr || !t->contains("op")) continue;
    const std::string name = "faults[" + std::to_string(i + 1) + "].op";
    const std::string op = SchemaString(t, "faults", "op");
    FaultSpec f{};
    if (!FaultOpFromName(op, &f.op)) {
      p->Add(*t->get("op"), name, "unknown operation " + Quoted(op) + FaultOpList());
      continue;
    }
    f.nth = static_cast<unsigned>(SchemaInteger(t, "faults", "nth"));
    f.code = static_cast<ApiRet>(SchemaInteger(t, "faults", "code"));
    f.every_after = SchemaBoolean(t, "faults", "every_after");
    for (std::size_t j = 0; j < cfg->faults.size(); ++j) {
      if (cfg->faults[j].op == f.op) {
        p->Add(*t, name,
               Quoted(FaultOpName(f.op)) + " is armed already by faults[" + std::to_string(j + 1) +
                   "]; one would replace the other");
      }
    }
    cfg->faults.push_back(f);
  }
}

// Built from DefaultConfigText's values, which a test keeps in step with the text.
StationConfig Defaults(const fs::path& base) {
  StationConfig cfg;
  cfg.drives['C'] = (base / "drives" / "C").string();
  cfg.environment = {{"PATH", "C:\\OS2;C:\\NIR\\BIN"},
                     {"DPATH", "C:\\OS2\\SYSTEM;C:\\NIR"},
                     {"LIBPATH", "C:\\NIR\\DLL"}};
  cfg.file_classes = {{0x0001, "C:\\NIR"},   {0x0002, "C:\\NIR"},    {0x0004, "C:\\IBMCOM"},
                      {0x0008, "C:\\"},      {0x0040, "C:\\IBMLAN"}, {0x0200, "C:\\NIR"},
                      {0x0800, "C:\\IBMCOM"}};
  return cfg;
}

bool Parse(const std::string& text, const std::string& dir, const std::string& prefix,
           StationConfig* out, std::string* err) {
  ConfigProblems p;
  std::error_code ec;
  const fs::path base = dir.empty() ? fs::current_path(ec) : fs::absolute(dir, ec);
  if (ec) {
    *err = prefix + "the station folder " + Quoted(dir) + " has no absolute path: " + ec.message();
    return false;
  }
  unsigned deep_line = 0;
  if (!DottedKeysWithin(text, kMaxKeyParts, &deep_line)) {
    *err = prefix + "line " + std::to_string(deep_line) + ": a key has more than " +
           std::to_string(kMaxKeyParts) + " dotted parts";
    return false;
  }
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    *err = prefix + "line " + std::to_string(e.source().begin.line) + ", column " +
           std::to_string(e.source().begin.column) + ": " + std::string(e.description());
    return false;
  }

  StationConfig cfg = Defaults(base);
  // [drives] first: the file classes are checked against the drives.
  std::set<char> drives = {'C'};
  if (const toml::node* n = root.get("drives")) {
    if (const toml::table* t = SectionTable(*n, "drives", &p)) {
      ReadDrives(*t, base, &cfg, &drives, &p);
    }
  }
  CheckAgainstSchema(root, &p);
  if (const toml::node* n = root.get("environment")) {
    if (const toml::table* t = SectionTable(*n, "environment", &p)) ReadEnvironment(*t, &cfg, &p);
  }
  if (const toml::node* n = root.get("file_classes")) {
    if (const toml::table* t = SectionTable(*n, "file_classes", &p)) {
      ReadFileClasses(*t, drives, &cfg, &p);
    }
  }
  ReadCountry(root["country"].as_table(), &cfg);
  ReadWaits(root["waits"].as_table(), &cfg);
  if (const toml::array* faults = root["faults"].as_array()) ReadFaults(*faults, &cfg, &p);
  // The default classes are all on drive C, which a given [drives] may leave out.
  if (root.get("file_classes") == nullptr && drives.count('C') == 0) {
    p.Add(toml::source_region{}, "file_classes",
          "the default classes are on drive C:, which [drives] does not list");
  }
  cfg.error_log_drive = SchemaBoolean(root["errpr"].as_table(), "errpr", "remote");
  if (cfg.error_log_drive && drives.count(kErrorLogDrive) != 0) {
    toml::source_region at{};
    for (auto&& [letter, folder] : *root["drives"].as_table()) {
      if (letter.str().size() == 1 && Upper(letter.str()[0]) == kErrorLogDrive)
        at = folder.source();
    }
    p.Add(at, std::string("drives.") + kErrorLogDrive,
          "drive L: shows the error log to requesters ([errpr] remote); give this folder another "
          "letter, or set "
          "[errpr] remote = false");
  }
  if (!p.Empty()) {
    *err = p.Join(prefix);
    return false;
  }
  cfg.text = text;
  *out = std::move(cfg);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* text, std::string* err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = path + ": not a regular file";
    ::close(fd);
    return false;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxConfigBytes) {
    *err = path + ": larger than " + std::to_string(kMaxConfigBytes) + " bytes";
    ::close(fd);
    return false;
  }
  text->clear();
  if (!ReadAll(fd, text, kMaxConfigBytes)) {
    *err = path + ": cannot read: " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (text->size() > kMaxConfigBytes) {
    *err = path + ": larger than " + std::to_string(kMaxConfigBytes) + " bytes";
    ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

bool LoadConfig(const std::string& dir, StationConfig* cfg, std::string* err) {
  const std::string path = (fs::path(dir) / kConfigName).string();
  std::string text;
  if (!ReadWholeFile(path, &text, err)) return false;
  return Parse(text, dir, path + ": ", cfg, err);
}

bool ParseConfig(const std::string& text, const std::string& dir, StationConfig* cfg,
                 std::string* err) {
  return Parse(text, dir, "", cfg, err);
}

}  // namespace emu
