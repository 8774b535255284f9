/*
 * Turns the [fleet] table of a station's configuration text into a FleetConfig and loads the
 * password or token it points to. FleetConfigFromText goes through servers, station id,
 * credentials and CA file in turn, hands the operator list to ReadOperators, and stops at the
 * first problem with a message in err. Its casts to arrays and tables rest on LoadConfig having
 * accepted the text. After a failure cfg may be partly filled, so only a true result makes it
 * usable.
 */
#include "emu/host/fleet_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "emu/tls/psk_file.h"
#include "emu/station/config_check.h"

namespace emu::host {
namespace {

constexpr const char* kSection = "fleet";
constexpr std::size_t kMaxSecret = 4096;

std::string At(const std::string& dir, const toml::node& n, const std::string& key) {
  return dir + "/station.toml: line " + std::to_string(n.source().begin.line) + ": fleet." + key +
         ": ";
}

// An absolute path is kept; "fleet-ca.pem" with the folder /srv/shop becomes
// /srv/shop/fleet-ca.pem.
std::string InStation(const std::string& dir, const std::string& path) {
  return path.front() == '/' ? path : dir + "/" + path;
}

}  // namespace

bool ReadSecretFile(const std::string& path, uid_t owner, const char* what, std::string* secret,
                    std::string* err) {
  std::string text;
  if (!tls::ReadKeyFile(path, owner, &text, err, what)) return false;
  const std::size_t got = text.size();
  // Without a line end the search gives npos and the whole text is kept; a file that begins with a
  // line end leaves an empty secret, refused below.
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.empty() || got > kMaxSecret) {
    *err = std::string(what) + " " + path + " must hold one line of 1.." +
           std::to_string(kMaxSecret) + " bytes";
    return false;
  }
  *secret = std::move(text);
  return true;
}

namespace {

bool ReadOperators(const std::string& dir, const toml::array* list, FleetConfig* cfg,
                   std::string* err) {
  if (list == nullptr) return true;
  for (const toml::node& entry : *list) {
    const toml::table& t = *entry.as_table();
    const std::string name = t["name"].value_or(std::string());
    if (!FleetNameValid(name)) {
      *err = At(dir, *t.get("name"), "operators.name") + "\"" + name +
             "\" must be 1..64 letters, digits, '-' and '_'";
      return false;
    }
    // emplace keeps the first entry and reports false for a repeated name; two different names may
    // share a uid.
    if (!cfg->operators.emplace(name, static_cast<uid_t>(t["uid"].value_or(std::int64_t{0})))
             .second) {
      *err = At(dir, *t.get("name"), "operators.name") + "the operator \"" + name +
             "\" is there twice";
      return false;
    }
  }
  return true;
}

}  // namespace

bool FleetNameValid(const std::string& name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    // isalnum is undefined for negative char values other than EOF, hence the cast to unsigned
    // char.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

bool FleetConfigFromText(const std::string& dir, const std::string& text, uid_t owner,
                         FleetConfig* cfg, std::string* err) {
  *cfg = FleetConfig{};
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    *err = dir + "/station.toml: " + std::string(e.description());
    return false;
  }
  const toml::table* t = root[kSection].as_table();
  // Without a [fleet] table the defaults stand, enabled stays false, and that counts as success.
  if (t == nullptr) return true;
  cfg->enabled = true;
  for (const toml::node& s : *(*t)["servers"].as_array())
    cfg->servers.push_back(s.value_or(std::string()));
  if (cfg->servers.empty()) {
    *err = At(dir, *t->get("servers"), "servers") + "name at least one server";
    return false;
  }
  cfg->station_id = SchemaString(t, kSection, "station_id");
  if (!FleetNameValid(cfg->station_id)) {
    *err = At(dir, *t->get("station_id"), "station_id") + "\"" + cfg->station_id +
           "\" must be 1..64 letters, digits, '-' and '_'";
    return false;
  }
  cfg->presence_interval_ms = static_cast<u32>(SchemaInteger(t, kSection, "presence_interval_ms"));
  const bool has_user = t->contains("user");
  const bool has_token = t->contains("token_file");
  // Equal flags mean that both or neither were given; past this test exactly one of password and
  // token is read.
  if (has_user == has_token) {
    *err = dir +
           "/station.toml: [fleet] needs its credentials: user with password_file, or token_file "
           "(one of them)";
    return false;
  }
  if (has_user) {
    cfg->user = SchemaString(t, kSection, "user");
    const std::string path = InStation(dir, SchemaString(t, kSection, "password_file"));
    if (!ReadSecretFile(path, owner, "the password file", &cfg->password, err)) return false;
  } else {
    const std::string path = InStation(dir, SchemaString(t, kSection, "token_file"));
    if (!ReadSecretFile(path, owner, "the token file", &cfg->token, err)) return false;
  }
  if (t->contains("ca_file")) cfg->ca_file = InStation(dir, SchemaString(t, kSection, "ca_file"));
  return ReadOperators(dir, (*t)["operators"].as_array(), cfg, err);
}

}  // namespace emu::host
