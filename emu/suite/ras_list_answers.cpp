#include "emu/suite/ras_list_answers.h"

#include <map>
#include <mutex>

#include "emu/station/station.h"
#include "emu/suite/suite_config.h"

namespace emu {
namespace {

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

std::int64_t Value(const toml::table& t, const char* key) {
  return SchemaInteger(&t, "raslists.answers", key);
}

bool Applies(const toml::table& t, unsigned call) {
  if (!t.contains("nth")) return true;
  const auto nth = static_cast<unsigned>(Value(t, "nth"));
  return call == nth || (SchemaBoolean(&t, "raslists.answers", "every_after") && call > nth);
}

}  // namespace

std::optional<RasAnswer> RasConfiguredAnswer(u16 code) {
  const unsigned call = CountCall(code);
  const auto cfg = SuiteConfig();
  const toml::array* answers = (*cfg)["raslists"]["answers"].as_array();
  if (answers == nullptr) return std::nullopt;
  for (const toml::node& n : *answers) {
    const toml::table* t = n.as_table();
    if (t == nullptr || Value(*t, "request") != code || !Applies(*t, call)) continue;
    RasAnswer a;
    a.rc = static_cast<u16>(Value(*t, "rc"));
    a.detail = static_cast<u32>(Value(*t, "detail"));
    if (t->contains("result")) a.result = static_cast<u16>(Value(*t, "result"));
    return a;
  }
  return std::nullopt;
}

}  // namespace emu
