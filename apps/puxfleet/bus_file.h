// The operator's bus file: where the fleet's servers are and who this operator is on them.
// TOML, written by `puxfleet init-bus` for each operator:
//
//   servers = ["tls://127.0.0.1:4222", "tls://127.0.0.1:4223", "tls://127.0.0.1:4224"]
//   operator = "alice"              # the last token of the subjects this operator asks on
//   user = "alice"                  # with password_file; or token_file
//   password_file = "alice.password"  # relative to this file; private to this user
//   ca_file = "ca.pem"              # the CA of the servers' certificates
#pragma once

#include <string>
#include <vector>

namespace puxfleet {

struct OperatorBus {
  std::vector<std::string> servers;
  std::string operator_name;
  std::string user;
  std::string password;
  std::string token;
  std::string ca_file;
};

// The bus file to read: --bus, else $PUXFLEET_BUS, else ~/.config/puxfleet/bus.toml.
std::string BusFilePath(const std::string& option);
// False with a message naming the file and the key; never a secret.
bool LoadOperatorBus(const std::string& path, OperatorBus* bus, std::string* err);

}  // namespace puxfleet
