#include "emu/suite/ras_list_answers.h"

#include <map>
#include <mutex>

#include "emu/station/station.h"
#include "emu/suite/suite_config.h"

namespace emu {
namespace {

// A whole number of the entry within [0, max], else nothing.
std::optional<u32> Value(const toml::table& t, const char* key, std::int64_t max) {
  const std::optional<std::int64_t> v = t[key].value<std::int64_t>();
  if (!v || *v < 0 || *v > max) return std::nullopt;
  return static_cast<u32>(*v);
}

unsigned CountCall(u16 code) {
  static std::mutex lock;
  static std::map<u16, unsigned> calls;
  static unsigned generation = 0;
  std::lock_guard<std::mutex> g(lock);
  if (generation != StationGeneration()) {
    generation = StationGeneration();
    calls.clear();
  }
  return ++calls[code];
}

// An entry whose keys all hold values in their ranges; any other entry is ignored.
bool Valid(const toml::table& t) {
  struct Key {
    const char* name;
    std::int64_t max;
  };
  static constexpr Key kKeys[] = {
      {"request", 0xFFFF}, {"rc", 0xFFFF}, {"detail", 0xFFFFFFFF}, {"nth", 0xFFFFFFFF}, {"result", 0xFFFF}};
  for (const Key& k : kKeys) {
    if (t.contains(k.name) && !Value(t, k.name, k.max)) return false;
  }
  return !t.contains("every_after") || t["every_after"].is_boolean();
}

bool Applies(const toml::table& t, unsigned call) {
  const std::optional<u32> nth = Value(t, "nth", 0xFFFFFFFF);
  if (!nth) return true;
  return call == *nth || (t["every_after"].value_or(false) && call > *nth);
}

}  // namespace

std::optional<RasAnswer> RasConfiguredAnswer(u16 code) {
  const unsigned call = CountCall(code);
  const auto cfg = SuiteConfig();
  const toml::array* answers = (*cfg)["raslists"]["answers"].as_array();
  if (answers == nullptr) return std::nullopt;
  for (const toml::node& n : *answers) {
    const toml::table* t = n.as_table();
    if (t == nullptr || !Valid(*t) || Value(*t, "request", 0xFFFF) != code || !Applies(*t, call)) continue;
    RasAnswer a;
    a.rc = static_cast<u16>(Value(*t, "rc", 0xFFFF).value_or(0));
    a.detail = Value(*t, "detail", 0xFFFFFFFF).value_or(0);
    if (const auto r = Value(*t, "result", 0xFFFF)) a.result = static_cast<u16>(*r);
    return a;
  }
  return std::nullopt;
}

}  // namespace emu
