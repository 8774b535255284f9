#include "emu/suite/suite_config.h"

#include <mutex>

#include "emu/station/station.h"

namespace emu {

std::shared_ptr<const toml::table> SuiteConfig() {
  static std::mutex lock;
  static std::shared_ptr<const toml::table> cached = std::make_shared<toml::table>();
  static unsigned generation = 0;
  std::lock_guard<std::mutex> g(lock);
  if (!StationIsOpen()) return std::make_shared<toml::table>();
  if (generation != StationGeneration()) {
    generation = StationGeneration();
    try {
      cached = std::make_shared<toml::table>(toml::parse(StationConfiguration().text));
    } catch (const toml::parse_error&) {
      cached = std::make_shared<toml::table>();  // the station reader reports it
    }
  }
  return cached;
}

}  // namespace emu
