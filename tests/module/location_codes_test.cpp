// Location codes must differ from call site to call site across the module: each file that
// uses them has a base of its own and stays short enough that base + line never reaches the
// next file's base.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

TEST(LocationCodes, EveryFileHasItsOwnBaseAndFitsUnderIt) {
  std::map<unsigned long, std::string> bases;
  for (const auto& e : std::filesystem::recursive_directory_iterator(PUX_SOURCE_DIR "/rassrd")) {
    if (e.path().extension() != ".cpp") continue;
    std::ifstream f(e.path());
    std::stringstream text;
    text << f.rdbuf();
    const std::string s = text.str();
    const bool uses =
        s.find("LOG_LOC") != std::string::npos || s.find("ALLOC_LOC") != std::string::npos;
    const std::string marker = "kLocFile = ";
    const std::size_t at = s.find(marker);
    if (at == std::string::npos) {
      EXPECT_FALSE(uses) << e.path() << " uses location codes without a base";
      continue;
    }
    const unsigned long base = std::stoul(s.substr(at + marker.size()), nullptr, 16);
    EXPECT_EQ(base % 0x400, 0U) << e.path();
    EXPECT_LT(base, 0x10000U) << e.path();
    const auto [it, fresh] = bases.emplace(base, e.path().string());
    EXPECT_TRUE(fresh) << e.path() << " shares its base with " << it->second;
    const auto lines = std::count(s.begin(), s.end(), '\n');
    EXPECT_LT(lines, 0x400) << e.path() << " is too long for its location base";
  }
}

}  // namespace
