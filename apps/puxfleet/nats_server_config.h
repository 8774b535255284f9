// The configuration of one server of the fleet's three-server cluster, as nats-server reads
// it: its client port with TLS, the routes to the other two (TLS both ways, each server
// proving itself with its certificate), JetStream for the presence bucket, and the users
// with their permissions. Passwords are there only as bcrypt hashes; there is no anonymous
// user.
//
// Permissions:
//  - a station publishes only its own presence key (and the JetStream calls that open the
//    bucket), replies only to what it was asked (allow_responses), and subscribes only to its
//    own request subjects and its own inbox;
//  - an operator publishes only on request subjects ending with its own name (of every station,
//    or of those it is limited to) and the JetStream calls that read the presence bucket, and
//    subscribes only to its own inbox prefix. Nobody may subscribe to _INBOX.>.
#pragma once

#include <string>
#include <vector>

namespace puxfleet {

struct BusUser {
  std::string name;
  std::string password_hash;  // bcrypt
  bool station = false;
  std::vector<std::string> stations;  // an operator's stations; empty: every station
};

struct ServerPlace {
  std::string host;
  int client_port;
  int cluster_port;
};

// The text of nats.conf for server index (0..2) of places; paths are absolute.
std::string NatsServerConfig(std::size_t index, const std::vector<ServerPlace>& places,
                             const std::string& dir, const std::vector<BusUser>& users);

}  // namespace puxfleet
