/*
 * Finds the operator's TOML bus file and loads it into an OperatorBus, reading the secrets from
 * the separate files it names. File names in it are resolved against the bus file's own directory,
 * so the result does not depend on where the program is started. Loading stops at the first
 * problem with a message in err.
 */
#include "apps/puxfleet/bus_file.h"

#include <unistd.h>

#include <cstdlib>
#include <toml++/toml.h>

#include "emu/host/fleet_config.h"

namespace puxfleet {
namespace {

// From /etc/px/bus.toml, "ca.pem" becomes /etc/px/ca.pem. The path must not be empty, since
// front() is called on it; the callers test that first.
std::string Beside(const std::string& file, const std::string& path) {
  if (path.front() == '/') return path;
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? path : file.substr(0, slash + 1) + path;
}

// A key that is missing or holds something other than a string gives an empty string, which the
// caller treats as not set.
std::string Text(const toml::table& t, const char* key) { return t[key].value_or(std::string()); }

}  // namespace

std::string BusFilePath(const std::string& option) {
  if (!option.empty()) return option;
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("PUXFLEET_BUS"); env != nullptr && *env != '\0') return env;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/puxfleet/bus.toml";
}

bool LoadOperatorBus(const std::string& path, OperatorBus* bus, std::string* err) {
  toml::table t;
  try {
    t = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    *err = "the bus file " + path + ": " + std::string(e.description()) +
           " (give one with --bus FILE or PUXFLEET_BUS; `puxfleet init-bus` writes them)";
    return false;
  }
  *bus = OperatorBus{};
  // Entries that are not strings are skipped, so a list with no string in it fails the test for an
  // empty list below.
  if (const toml::array* servers = t["servers"].as_array()) {
    for (const toml::node& s : *servers) {
      if (const auto* v = s.as_string()) bus->servers.push_back(v->get());
    }
  }
  bus->operator_name = Text(t, "operator");
  bus->user = Text(t, "user");
  if (bus->servers.empty()) {
    *err = "the bus file " + path + ": servers must name at least one server URL";
    return false;
  }
  if (!emu::host::FleetNameValid(bus->operator_name)) {
    *err = "the bus file " + path + ": operator must be 1..64 letters, digits, '-' and '_'";
    return false;
  }
  // The password and the token are each optional and read independently, so both may end up set. A
  // failure here leaves bus partly filled.
  if (const std::string file = Text(t, "password_file");
      !file.empty() && !emu::host::ReadSecretFile(Beside(path, file), geteuid(),
                                                  "the password file", &bus->password, err)) {
    return false;
  }
  if (const std::string file = Text(t, "token_file");
      !file.empty() && !emu::host::ReadSecretFile(Beside(path, file), geteuid(), "the token file",
                                                  &bus->token, err)) {
    return false;
  }
  // Only the path is worked out; the CA file is not opened here.
  if (const std::string file = Text(t, "ca_file"); !file.empty()) bus->ca_file = Beside(path, file);
  return true;
}

}  // namespace puxfleet
