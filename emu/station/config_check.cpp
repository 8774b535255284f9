#include "emu/station/config_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace emu {
namespace {

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Edits (insert, delete, replace, swap of neighbours) from a to b, to name the key a typo
// meant.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The names that may stand in a table of section ("" = the top level): its keys and the
// sections within it.
std::vector<std::string_view> NamesIn(std::string_view section) {
  std::vector<std::string_view> names;
  for (const ConfigKey& k : ConfigKeys()) {
    if (k.section == section) names.push_back(k.key);
  }
  for (const ConfigSection& s : ConfigSections()) {
    std::string_view rest = s.name;
    if (!section.empty()) {
      if (rest.size() <= section.size() + 1 || rest.substr(0, section.size()) != section ||
          rest[section.size()] != '.') {
        continue;
      }
      rest.remove_prefix(section.size() + 1);
    }
    if (rest.find('.') == std::string_view::npos) names.push_back(rest);
  }
  return names;
}

std::string Unknown(std::string_view what, std::string_view name, std::string_view section) {
  const std::vector<std::string_view> names = NamesIn(section);
  std::string out = "unknown " + std::string(what);
  for (std::string_view n : names) {
    if (Distance(name, n) <= 2) {
      out += ": did you mean " + std::string(n) + "?";
      break;
    }
  }
  out += " (known: ";
  for (std::size_t i = 0; i < names.size(); ++i)
    out += (i != 0 ? ", " : "") + std::string(names[i]);
  return out + ")";
}

std::string Range(const ConfigKey& k) {
  return std::to_string(k.min) + ".." + std::to_string(k.max);
}

// What a node of the wrong type is, to say what was found instead.
std::string Found(const toml::node& n) {
  if (n.is_string()) return "the string \"" + n.as_string()->get() + "\"";
  if (n.is_integer()) return "the integer " + std::to_string(n.as_integer()->get());
  if (n.is_boolean()) return n.as_boolean()->get() ? "true" : "false";
  if (n.is_floating_point()) return "a floating-point number";
  if (n.is_array()) return "an array";
  if (n.is_table()) return "a table";
  return "a date or time";
}

void CheckInteger(const toml::node& n, const ConfigKey& k, const std::string& name,
                  ConfigProblems* p) {
  const auto* v = n.as_integer();
  if (v == nullptr) {
    p->Add(n, name, "must be an integer " + Range(k) + ", not " + Found(n));
  } else if (v->get() < k.min || v->get() > k.max) {
    p->Add(n, name, "must be an integer " + Range(k) + ", not " + std::to_string(v->get()));
  }
}

void CheckString(const toml::node& n, const ConfigKey& k, const std::string& name,
                 ConfigProblems* p) {
  const auto* v = n.as_string();
  if (v == nullptr) {
    p->Add(n, name, "must be a string, not " + Found(n));
  } else if (HasControl(v->get())) {
    p->Add(n, name, "must not hold control characters");
  } else if (v->get().size() < static_cast<std::size_t>(k.min)) {
    p->Add(n, name, "must not be empty");
  } else if (k.max != 0 && v->get().size() > static_cast<std::size_t>(k.max)) {
    p->Add(n, name, "must have at most " + std::to_string(k.max) + " bytes");
  }
}

void CheckIdOrName(const toml::node& n, const ConfigKey& k, const std::string& name,
                   ConfigProblems* p) {
  if (const auto* v = n.as_integer()) {
    if (v->get() < k.min || v->get() > k.max) {
      p->Add(n, name, "an id must be " + Range(k) + ", not " + std::to_string(v->get()));
    }
  } else if (const auto* s = n.as_string()) {
    if (s->get().empty() || HasControl(s->get())) p->Add(n, name, "a name must be non-empty text");
  } else {
    p->Add(n, name, "must be a name (a string) or a numeric id, not " + Found(n));
  }
}

void CheckValue(const toml::node& n, const ConfigKey& k, const std::string& name,
                ConfigProblems* p) {
  switch (k.type) {
    case ValueType::kInteger:
      CheckInteger(n, k, name, p);
      return;
    case ValueType::kBoolean:
      if (!n.is_boolean()) p->Add(n, name, "must be true or false (no quotes), not " + Found(n));
      return;
    case ValueType::kString:
      CheckString(n, k, name, p);
      return;
    case ValueType::kIdOrName:
      CheckIdOrName(n, k, name, p);
      return;
    case ValueType::kStrings:
    case ValueType::kIdsOrNames:
    case ValueType::kIntegers:
      break;
  }
  const toml::array* a = n.as_array();
  if (a == nullptr) {
    p->Add(n, name, "must be an array [...], not " + Found(n));
    return;
  }
  for (std::size_t i = 0; i < a->size(); ++i) {
    const std::string item = name + "[" + std::to_string(i + 1) + "]";
    const toml::node& e = *a->get(i);
    if (k.type == ValueType::kStrings) CheckString(e, k, item, p);
    if (k.type == ValueType::kIdsOrNames) CheckIdOrName(e, k, item, p);
    if (k.type == ValueType::kIntegers) CheckInteger(e, k, item, p);
  }
}

void CheckSection(const toml::node& n, const ConfigSection& s, const std::string& name,
                  ConfigProblems* p);

// The keys of one table of section, named name.KEY in the problems.
void CheckTable(const toml::table& t, std::string_view section, const std::string& name,
                ConfigProblems* p) {
  for (const auto& [key, value] : t) {
    const std::string k(key.str());
    const std::string full = name + "." + k;
    if (const ConfigKey* row = FindConfigKey(section, k)) {
      CheckValue(value, *row, full, p);
    } else if (const ConfigSection* inner = FindConfigSection(std::string(section) + "." + k)) {
      CheckSection(value, *inner, full, p);
    } else {
      p->Add(key.source(), full, Unknown("key", k, section));
    }
  }
  for (const ConfigKey& row : ConfigKeys()) {
    if (row.section != section) continue;
    const bool given = t.contains(row.key);
    if (row.required && !given) {
      p->Add(t.source(), name + "." + std::string(row.key), "is missing; it is required here");
    }
    if (given && !row.needs.empty() && !t.contains(row.needs)) {
      p->Add(*t.get(row.key), name + "." + std::string(row.key),
             "needs " + name + "." + std::string(row.needs) + " beside it");
    }
  }
}

void CheckSection(const toml::node& n, const ConfigSection& s, const std::string& name,
                  ConfigProblems* p) {
  if (s.kind == SectionKind::kTableArray) {
    const toml::array* a = n.as_array();
    if (a == nullptr || !a->is_array_of_tables()) {
      p->Add(n, name, "must be an array of tables, each written [[" + std::string(s.name) + "]]");
      return;
    }
    for (std::size_t i = 0; i < a->size(); ++i) {
      CheckTable(*a->get(i)->as_table(), s.name, name + "[" + std::to_string(i + 1) + "]", p);
    }
    return;
  }
  const toml::table* t = n.as_table();
  if (t == nullptr) {
    p->Add(n, name, "must be a table, written [" + std::string(s.name) + "]");
    return;
  }
  if (s.kind == SectionKind::kTable) CheckTable(*t, s.name, name, p);
}

const ConfigKey& Row(std::string_view section, std::string_view key, ValueType type) {
  const ConfigKey* k = FindConfigKey(section, key);
  if (k == nullptr || k->type != type) {
    std::fprintf(stderr, "station.toml schema: no key %.*s.%.*s of the type asked for\n",
                 static_cast<int>(section.size()), section.data(), static_cast<int>(key.size()),
                 key.data());
    std::abort();
  }
  return *k;
}

}  // namespace

void CheckAgainstSchema(const toml::table& root, ConfigProblems* p) {
  for (const auto& [key, value] : root) {
    const std::string name(key.str());
    const ConfigSection* s = FindConfigSection(name);
    if (s == nullptr) {
      p->Add(key.source(), name,
             value.is_table() || value.is_array()
                 ? Unknown("section", name, "")
                 : "unknown key at the top level (keys belong in a table such as [waits])");
      continue;
    }
    // The station's reader checks these itself, their form included.
    if (s->kind == SectionKind::kAnyKeys) continue;
    CheckSection(value, *s, name, p);
  }
}

std::int64_t SchemaInteger(const toml::table* t, std::string_view section, std::string_view key) {
  const ConfigKey& k = Row(section, key, ValueType::kInteger);
  // Only an integer: a floating-point value is refused by the check, and converting one past
  // the range of an integer is undefined.
  const toml::value<std::int64_t>* v = t == nullptr ? nullptr : (*t)[key].as_integer();
  return v != nullptr ? v->get() : k.number;
}

bool SchemaBoolean(const toml::table* t, std::string_view section, std::string_view key) {
  const ConfigKey& k = Row(section, key, ValueType::kBoolean);
  const toml::value<bool>* v = t == nullptr ? nullptr : (*t)[key].as_boolean();
  return v != nullptr ? v->get() : k.number != 0;
}

std::string SchemaString(const toml::table* t, std::string_view section, std::string_view key) {
  const ConfigKey& k = Row(section, key, ValueType::kString);
  if (t == nullptr) return std::string(k.text);
  return (*t)[key].value_or(std::string(k.text));
}

}  // namespace emu
