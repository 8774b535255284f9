#include "emu/suite/suite_config.h"

#include <mutex>

#include "emu/station/station.h"

namespace emu {

namespace {

struct Cache {
  std::mutex lock;
  std::shared_ptr<const toml::table> table = std::make_shared<toml::table>();
  unsigned generation = 0;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

// The open station's table, parsed again once another station (or the same anew) was opened.
// Called with the cache's lock held, and only while a station is open.
const std::shared_ptr<const toml::table>& Current(Cache& c) {
  if (c.generation != StationGeneration()) {
    c.generation = StationGeneration();
    try {
      c.table = std::make_shared<toml::table>(toml::parse(StationConfiguration().text));
    } catch (const toml::parse_error&) {
      c.table = std::make_shared<toml::table>();  // the station reader reports it
    }
  }
  return c.table;
}

}  // namespace

std::shared_ptr<const toml::table> SuiteConfig() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> g(c.lock);
  if (!StationIsOpen()) return std::make_shared<toml::table>();
  return Current(c);
}

bool SuiteReplaceSection(const char* section, const toml::table& value) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> g(c.lock);
  if (!StationIsOpen()) return false;
  auto changed = std::make_shared<toml::table>(*Current(c));
  changed->insert_or_assign(section, value);
  c.table = std::move(changed);
  return true;
}

}  // namespace emu
