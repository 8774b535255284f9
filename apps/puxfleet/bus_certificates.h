// The certificates of the fleet's servers, made with the openssl program: a CA of the fleet's
// own, and for each server a key and a certificate the CA signs, for the clients' TLS and for
// the routes between the servers (which prove themselves to each other by it).
//
// Lifetimes: the CA kCaDays, a server's certificate kServerDays. `init-bus --renew-certs`
// makes new server certificates under the same CA and leaves every secret as it is.
#pragma once

#include <string>
#include <vector>

namespace puxfleet {

constexpr int kCaDays = 3650;
constexpr int kServerDays = 825;

// dir/ca.pem and dir/ca.key (0600).
bool MakeCa(const std::string& dir, std::string* err);
// dir/server.pem and dir/server.key, signed by ca_dir's CA, for the names and addresses given.
bool MakeServerCert(const std::string& ca_dir, const std::string& dir, const std::string& name,
                    const std::vector<std::string>& hosts, std::string* err);

}  // namespace puxfleet
