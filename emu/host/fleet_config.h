// The station on the fleet's NATS bus, from the [fleet] section of station.toml:
//
//   [fleet]
//   servers = ["tls://10.0.0.1:4222", "tls://10.0.0.2:4222", "tls://10.0.0.3:4222"]
//   station_id = "shop-017"        # letters, digits, '-' and '_'; unique in the fleet
//   user = "shop-017"              # with password_file, or token_file instead
//   password_file = "fleet.password"   # relative to the station; private to the host's user
//   ca_file = "fleet-ca.pem"       # the CA that signed the servers' certificates
//   presence_interval_ms = 5000    # how often the presence record is renewed
//   [[fleet.operators]]            # who may ask over the bus, and the uid [security] judges
//   name = "alice"
//   uid = 1001
//
// The secrets are read from their files at the start, never from station.toml, and never
// written anywhere.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "rassrd/platform/types.h"

namespace emu::host {

struct FleetConfig {
  bool enabled = false;  // station.toml has [fleet]
  std::vector<std::string> servers;
  std::string station_id;
  std::string user;
  std::string password;  // the password file's first line
  std::string token;     // the token file's first line
  std::string ca_file;   // absolute; empty: the system's trusted CAs
  u32 presence_interval_ms = 5000;
  std::map<std::string, uid_t> operators;  // operator name -> the uid its requests carry
};

// A station id or operator name: 1..64 letters, digits, '-' and '_', so that it is one token
// of a subject.
bool FleetNameValid(const std::string& name);

// The first line of the file at path, without its line end: a password or token. The file must
// belong to owner and give group and others no access; what names it in the message.
bool ReadSecretFile(const std::string& path, uid_t owner, const char* what, std::string* secret,
                    std::string* err);

// Reads [fleet] of a station.toml text LoadConfig accepted (dir: the station folder), and the
// secret files it names, which must belong to owner and give group and others no access.
// False with a message naming the file, line and key, never a secret.
bool FleetConfigFromText(const std::string& dir, const std::string& text, uid_t owner,
                         FleetConfig* cfg, std::string* err);

}  // namespace emu::host
