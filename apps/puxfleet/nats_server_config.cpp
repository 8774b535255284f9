/*
 * Builds the nats.conf text for one server by joining strings; it returns the text and writes no
 * file. NatsServerConfig lays out the addresses, TLS blocks, routes and JetStream limits, then
 * adds one entry per user, with the allow lists that Permissions works out. Those lists depend on
 * the user's station flag and, for an operator, on whether its stations list is empty. Calling it
 * once per index with the same places, dir and users gives files that agree with each other.
 */
#include "apps/puxfleet/nats_server_config.h"

#include "emu/fleet/file_stream_subjects.h"
#include "emu/fleet/presence.h"
#include "emu/fleet/station_bus.h"

namespace puxfleet {
namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i != 0 ? ", " : "") + Quoted(items[i]);
  return out + "]";
}

// The certificate and key come from the server's own folder, the CA from the folder all servers
// share. With verify the server also demands a certificate from the other side: the cluster block
// asks for that, while the client port does not, as users there log in with name and password.
std::string Tls(const std::string& server_dir, const std::string& dir, bool verify) {
  return "tls {\n    cert_file: " + Quoted(server_dir + "/server.pem") +
         "\n    key_file: " + Quoted(server_dir + "/server.key") +
         "\n    ca_file: " + Quoted(dir + "/ca.pem") + "\n    timeout: 5\n" +
         (verify ? "    verify: true\n" : "") + "  }";
}

// An allow list in NATS denies whatever it does not name, so a subject missing here is refused.
// The presence bucket is a JetStream stream named KV_ plus the bucket, and its keys are the
// subjects $KV.bucket.key, which is why both forms appear.
std::string Permissions(const BusUser& u) {
  const std::string bucket = emu::fleet::kPresenceBucket;
  const std::string stream = "KV_" + bucket;
  std::vector<std::string> pub, sub;
  if (u.station) {
    pub = {"$KV." + bucket + "." + u.name, "$JS.API.INFO", "$JS.API.STREAM.INFO." + stream,
           "$JS.API.STREAM.CREATE." + stream, emu::fleet::StreamSubject(u.name, "*", "*", "*")};
    // The closing wildcards match the name of whichever operator asks, since a request subject
    // ends with it.
    sub = {"pux.station." + u.name + ".srd.*", emu::fleet::GetSubject(u.name, "*"),
           emu::fleet::StationInboxPrefix(u.name) + ".>"};
  } else {
    // No stations listed means no limit, so one wildcard pair covers the fleet. Otherwise each id
    // adds two subjects: an operator limited to 3 stations gets 6 here, before the JetStream ones.
    if (u.stations.empty()) {
      pub.push_back(emu::fleet::StationSubject("*", u.name));
      pub.push_back(emu::fleet::GetSubject("*", u.name));
    } else {
      for (const std::string& id : u.stations) {
        pub.push_back(emu::fleet::StationSubject(id, u.name));
        pub.push_back(emu::fleet::GetSubject(id, u.name));
      }
    }
    // What reading the presence bucket takes: its stream's information (with the keys) and
    // the last value of each key.
    pub.insert(pub.end(),
               {"$JS.API.INFO", "$JS.API.STREAM.INFO." + stream, "$JS.API.DIRECT.GET." + stream,
                "$JS.API.DIRECT.GET." + stream + ".>", "$JS.API.STREAM.MSG.GET." + stream});
    // The streams of files sent to this operator, from any station it may ask.
    sub = {emu::fleet::OperatorInboxPrefix(u.name) + ".>",
           emu::fleet::StreamSubject("*", u.name, "*", "*")};
  }
  // allow_responses lets a station publish to the reply subject of a request it received, so the
  // operators' inboxes need not be in its publish list.
  return "permissions: { publish: { allow: " + List(pub) + " }, subscribe: { allow: " + List(sub) +
         " }" + (u.station ? ", allow_responses: true" : "") + " }";
}

}  // namespace

// The index counts from 0 and must be below places.size(), while names and folders count from 1:
// index 0 gives pux-1 and server-1.
std::string NatsServerConfig(std::size_t index, const std::vector<ServerPlace>& places,
                             const std::string& dir, const std::vector<BusUser>& users) {
  const std::string name = "pux-" + std::to_string(index + 1);
  const std::string server_dir = dir + "/server-" + std::to_string(index + 1);
  const ServerPlace& me = places[index];
  std::vector<std::string> routes;
  // A server is not routed to itself: index 1 of three lists places 0 and 2, by their cluster
  // ports and not their client ports.
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (i != index)
      routes.push_back("nats-route://" + places[i].host + ":" +
                       std::to_string(places[i].cluster_port));
  }
  std::string text = "# Server " + std::to_string(index + 1) +
                     " of the fleet's cluster, written by puxfleet init-bus.\n";
  text += "server_name: " + Quoted(name) + "\n";
  text += "listen: " + Quoted(me.host + ":" + std::to_string(me.client_port)) + "\n";
  text += "pid_file: " + Quoted(server_dir + "/nats.pid") + "\n";
  text += Tls(server_dir, dir, false) + "\n";
  text += "cluster {\n  name: \"pux-fleet\"\n  listen: " +
          Quoted(me.host + ":" + std::to_string(me.cluster_port)) + "\n  routes: " + List(routes) +
          "\n  " + Tls(server_dir, dir, true) + "\n}\n";
  text += "jetstream {\n  store_dir: " + Quoted(server_dir + "/jetstream") +
          "\n  max_memory_store: 64MB\n  max_file_store: 1GB\n}\n";
  text += "authorization {\n  users: [\n";
  for (const BusUser& u : users) {
    text += "    { user: " + Quoted(u.name) + ", password: " + Quoted(u.password_hash) + ", " +
            Permissions(u) + " }\n";
  }
  text += "  ]\n}\n";
  return text;
}

}  // namespace puxfleet
