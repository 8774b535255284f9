// puxfleet init-bus DIR: a complete three-server cluster for a fleet, written so that a safe
// set-up needs nothing written by hand: the servers' configurations (TLS for clients and
// routes, JetStream, the users and their permissions), a CA and the servers' certificates,
// a random password for every station and operator (in files only their owner may read; the
// servers get bcrypt hashes), each station's [fleet] section and each operator's bus file.
// --renew-certs DIR makes new server certificates under the same CA and keeps every secret.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "apps/puxfleet/bus_certificates.h"
#include "apps/puxfleet/bus_secrets.h"
#include "apps/puxfleet/command.h"
#include "apps/puxfleet/nats_server_config.h"
#include "emu/host/fleet_config.h"

namespace puxfleet {
namespace {

// The messages and help texts spell out three servers, and server-{1,2,3}, on their own, so a
// change here has to reach them as well.
constexpr std::size_t kServers = 3;

// CLI11 fills this while it parses. The NAME=... strings and the operators' lists stay raw here;
// Init takes them apart and reports a malformed one in its own words.
struct Options {
  std::string dir;
  unsigned stations = 0;
  std::string prefix = "station-";
  std::vector<std::string> operators;
  std::vector<std::string> uids;    // NAME=UID
  std::vector<std::string> limits;  // NAME=ID+ID...
  std::vector<std::string> hosts;
  int client_port = 4222;
  int cluster_port = 6222;
  bool renew = false;
};

// Empty pieces are dropped, so "a,,b," gives a and b, and an empty string gives an empty list.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, sep);) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// Numbers are padded to the width of the highest one, but to at least two digits: with 5 stations
// the first is station-01, with 120 it is station-001. All ids of one cluster therefore have the
// same length. An unsigned has at most 10 digits, so the buffer of 16 is enough.
std::string StationId(const Options& o, unsigned n) {
  const int width = std::max<int>(2, static_cast<int>(std::to_string(o.stations).size()));
  char digits[16];
  std::snprintf(digits, sizeof digits, "%0*u", width, n);
  return o.prefix + digits;
}

// Servers that share one host need ports of their own, so each takes the next one up: with the
// defaults, clients get 4222, 4223, 4224 and routes 6222, 6223, 6224. As soon as the hosts are not
// all the same, every server keeps the given ports unchanged.
std::vector<ServerPlace> Places(const Options& o) {
  std::vector<std::string> hosts =
      o.hosts.empty() ? std::vector<std::string>(kServers, "127.0.0.1") : o.hosts;
  const bool one_host = std::set<std::string>(hosts.begin(), hosts.end()).size() == 1;
  std::vector<ServerPlace> places;
  for (std::size_t i = 0; i < kServers; ++i) {
    const int step = one_host ? static_cast<int>(i) : 0;
    places.push_back({hosts[i], o.client_port + step, o.cluster_port + step});
  }
  return places;
}

// The result is a TOML array with its brackets and quotes. Init pastes it straight after "servers
// = " in both the stations' and the operators' files, so it must stay valid TOML by itself.
std::string ServerUrls(const std::vector<ServerPlace>& places) {
  std::string out = "[";
  for (std::size_t i = 0; i < places.size(); ++i) {
    out += std::string(i != 0 ? ", " : "") + "\"tls://" + places[i].host + ":" +
           std::to_string(places[i].client_port) + "\"";
  }
  return out + "]";
}

// Makes one level only, so a parent has to be made before its children. A folder that exists
// already counts as success and keeps the mode it has; a new one is open to its owner alone.
bool MakeDir(const std::string& path, std::string* err) {
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  *err = "cannot make " + path + ": " + std::strerror(errno);
  return false;
}

int Fail(const std::string& err) {
  std::cerr << "puxfleet init-bus: " << err << "\n";
  return kExitFailed;
}

// The servers' hosts are kept beside the cluster, so that renewed certificates name them too.
constexpr const char* kHostsFile = "/server-hosts";

// Takes the options by value because it fills in the hosts that Init saved when none are given.
// With no saved hosts either, Places falls back to 127.0.0.1. Only the certificates are made
// again: the CA, the passwords and the configurations are not written here.
int RenewCerts(Options o, const std::string& dir) {
  std::string err;
  if (o.hosts.empty()) {
    std::ifstream in(dir + kHostsFile);
    for (std::string host; std::getline(in, host);) {
      if (!host.empty()) o.hosts.push_back(host);
    }
    if (!o.hosts.empty() && o.hosts.size() != kServers)
      return Fail(dir + kHostsFile + " names no three hosts");
  }
  const std::vector<ServerPlace> places = Places(o);
  for (std::size_t i = 0; i < kServers; ++i) {
    const std::string server_dir = dir + "/server-" + std::to_string(i + 1);
    // The name and the folder must match those Init uses, pux-1 for server-1 and so on, so that
    // the new certificate takes the place of the old one. Only the host goes into it; the ports
    // from Places play no part.
    if (!MakeServerCert(dir, server_dir, "pux-" + std::to_string(i + 1), {places[i].host}, &err))
      return Fail(err);
  }
  std::printf(
      "new server certificates in %s/server-{1,2,3}, valid %d days, signed by the same CA; every "
      "password is kept. Restart each server (or send it SIGHUP) to use them.\n",
      dir.c_str(), kServerDays);
  return kExitOk;
}

int Init(const Options& o) {
  if (o.dir.empty()) return Fail("name the folder to write");
  std::error_code ec;
  std::filesystem::create_directories(o.dir, ec);
  // This path is written into the stations', operators' and servers' files, which are read from
  // other working folders, so a relative DIR has to become absolute first.
  const std::string dir = std::filesystem::absolute(o.dir, ec).lexically_normal().string();
  // Renewal branches off before the check for ca.pem, because it needs the very cluster that makes
  // a fresh set-up stop there. It also needs neither --stations nor --operators.
  if (o.renew) return RenewCerts(o, dir);
  // ca.pem is the mark of an existing cluster. Going on would make a new CA and new passwords over
  // those already handed out.
  if (std::filesystem::exists(dir + "/ca.pem")) {
    return Fail(dir + " has a cluster already; use --renew-certs to renew its certificates");
  }
  if (o.stations == 0) return Fail("--stations N: how many stations (1 or more)");
  // Places reads exactly three hosts once any are given, so another count has to stop here, before
  // it is called below.
  if (!o.hosts.empty() && o.hosts.size() != kServers)
    return Fail("--hosts names the three servers' hosts");
  // The option may be repeated and each value may be a list: "a,b" and then "c" give three
  // operators. A value of nothing but commas gives none, and is caught by the check after the
  // loop.
  std::vector<std::string> operators;
  for (const std::string& list : o.operators) {
    for (const std::string& name : Split(list, ',')) operators.push_back(name);
  }
  if (operators.empty()) return Fail("--operators NAMES: who may ask the stations");
  std::map<std::string, std::string> uid_of, limit_of;
  for (const std::string& u : o.uids) {
    // The first '=' parts the name from the value. When a name is given twice, the later value
    // replaces the earlier one.
    const std::size_t eq = u.find('=');
    if (eq == std::string::npos) return Fail("--uid NAME=UID, not " + u);
    uid_of[u.substr(0, eq)] = u.substr(eq + 1);
  }
  for (const std::string& l : o.limits) {
    const std::size_t eq = l.find('=');
    if (eq == std::string::npos) return Fail("--only NAME=ID+ID..., not " + l);
    limit_of[l.substr(0, eq)] = l.substr(eq + 1);
  }
  std::vector<std::string> stations;
  for (unsigned n = 1; n <= o.stations; ++n) stations.push_back(StationId(o, n));
  // Stations and operators are users of the same servers, so their names share one space. The set
  // starts with all station ids, and a failed insert therefore catches both an operator named like
  // a station and an operator named twice.
  std::set<std::string> names(stations.begin(), stations.end());
  for (const std::string& op : operators) {
    if (!emu::host::FleetNameValid(op))
      return Fail("an operator name is letters, digits, '-' and '_': not " + op);
    if (!names.insert(op).second) return Fail(op + " is a station's id or named twice");
  }
  // Checking one id is enough: all of them share the prefix and the length and differ only in
  // digits. back() is valid because zero stations were refused above.
  if (!emu::host::FleetNameValid(stations.back()))
    return Fail("--prefix makes no valid station id: " + stations.back());

  std::string err;
  const std::vector<ServerPlace> places = Places(o);
  const std::string urls = ServerUrls(places);
  std::string hosts;
  for (const ServerPlace& p : places) hosts += p.host + "\n";
  // The order matters: stations and operators must exist before their subfolders, as MakeDir makes
  // a single level, and the CA must exist before the servers' certificates that it signs. The
  // chain stops at the first failure, so err holds that one's message.
  if (!MakeDir(dir + "/stations", &err) || !MakeDir(dir + "/operators", &err) ||
      !MakeCa(dir, &err) || !WriteFileMode(dir + kHostsFile, hosts, true, &err)) {
    return Fail(err);
  }
  std::vector<BusUser> users;
  std::string hash;
  // A user's folder and password file; the servers get only the hash.
  const auto secret_in = [&err, &hash](const std::string& folder, const std::string& file) {
    std::string secret;
    return MakeDir(folder, &err) && RandomSecret(&secret, &err) &&
           BcryptHash(secret, &hash, &err) &&
           WriteFileMode(folder + "/" + file, secret + "\n", false, &err);
  };
  for (const std::string& id : stations) {
    const std::string sdir = dir + "/stations/" + id;
    if (!secret_in(sdir, "fleet.password")) return Fail(err);
    users.push_back({id, hash, true, {}});
    // The section is meant to be added to a station.toml kept elsewhere, so it names the password
    // file by its full path, whereas an operator's bus.toml names the password that lies beside
    // it. Every operator is listed for every station.
    std::string text =
        "# The station's place on the fleet's bus: add this to its station.toml.\n[fleet]\nservers "
        "= " +
        urls + "\nstation_id = \"" + id + "\"\nuser = \"" + id + "\"\npassword_file = \"" + sdir +
        "/fleet.password\"\nca_file = \"" + dir + "/ca.pem\"\n";
    for (const std::string& op : operators) {
      // An operator without a --uid gets the uid of whoever runs this command.
      const std::string uid = uid_of.count(op) != 0 ? uid_of[op] : std::to_string(getuid());
      text += "[[fleet.operators]]\nname = \"" + op + "\"\nuid = " + uid + "\n";
    }
    if (!WriteFileMode(sdir + "/fleet.toml", text, false, &err)) return Fail(err);
  }
  for (const std::string& op : operators) {
    const std::string odir = dir + "/operators/" + op;
    if (!secret_in(odir, "password")) return Fail(err);
    BusUser u{op, hash, false, {}};
    // "a=station-01+station-03" limits operator a to those two stations. An operator without
    // --only keeps an empty list here.
    if (limit_of.count(op) != 0) u.stations = Split(limit_of[op], '+');
    users.push_back(u);
    const std::string text = "# " + op + "'s way onto the fleet's bus: puxfleet --bus " + odir +
                             "/bus.toml\nservers = " + urls + "\noperator = \"" + op +
                             "\"\nuser = \"" + op +
                             "\"\npassword_file = \"password\"\nca_file = \"" + dir + "/ca.pem\"\n";
    if (!WriteFileMode(odir + "/bus.toml", text, false, &err)) return Fail(err);
  }
  // The servers come last because each nats.conf takes the complete users list, hashes included,
  // which the two loops above have just filled.
  for (std::size_t i = 0; i < kServers; ++i) {
    const std::string server_dir = dir + "/server-" + std::to_string(i + 1);
    if (!MakeDir(server_dir, &err) ||
        !MakeServerCert(dir, server_dir, "pux-" + std::to_string(i + 1), {places[i].host}, &err) ||
        !WriteFileMode(server_dir + "/nats.conf", NatsServerConfig(i, places, dir, users), false,
                       &err)) {
      return Fail(err);
    }
  }
  std::printf(
      "wrote a three-server cluster for %zu stations and %zu operators in %s:\n"
      "  start the servers:   nats-server -c %s/server-N/nats.conf   (N = 1, 2, 3)\n"
      "  each station:        add %s/stations/ID/fleet.toml to its station.toml\n"
      "  each operator:       puxfleet --bus %s/operators/NAME/bus.toml stations\n"
      "certificates: the CA for %d days, the servers' for %d days; renew them with "
      "puxfleet init-bus --renew-certs %s\n",
      stations.size(), operators.size(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(),
      kCaDays, kServerDays, dir.c_str());
  return kExitOk;
}

}  // namespace

Command AddInitBusCommand(CLI::App& app, const GlobalOptions&) {
  // CLI11 keeps references to these fields and writes them when it parses, after this function has
  // returned. The shared pointer held by the returned lambda keeps them alive until Init has run.
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "init-bus",
      "Write a complete three-server NATS cluster for a fleet into DIR: the servers' "
      "configurations "
      "(TLS, routes, JetStream, users and permissions), a CA and server certificates, a random "
      "password for each station and operator, each station's [fleet] section and each operator's "
      "bus file");
  sub->footer(
      "Certificates: the CA is valid 3650 days, each server's certificate 825 days; --renew-certs "
      "DIR "
      "makes new server certificates with the same CA, keeping every password.");
  sub->add_option("DIR", o->dir, "The folder to write (made when missing)")->required();
  sub->add_option("--stations", o->stations, "How many stations: ids PREFIX01, PREFIX02, ...")
      ->type_name("N");
  sub->add_option("--prefix", o->prefix, "The stations' ids start with this (default station-)");
  sub->add_option("--operators", o->operators, "The operators' names, separated by commas")
      ->type_name("NAMES");
  sub->add_option("--uid", o->uids,
                  "The uid [security] judges an operator's requests as (default: yours)")
      ->type_name("NAME=UID");
  sub->add_option("--only", o->limits, "Let an operator ask only these stations")
      ->type_name("NAME=ID+ID...");
  // CLI11 splits this list at the commas itself, while --operators arrives whole and is split in
  // Init.
  sub->add_option("--hosts", o->hosts, "The three servers' hosts (default 127.0.0.1 for all)")
      ->delimiter(',');
  sub->add_option("--client-port", o->client_port,
                  "The servers' client port; on one host the three take it and "
                  "the next two (default 4222)");
  sub->add_option("--cluster-port", o->cluster_port,
                  "Likewise for the routes between them (default 6222)");
  sub->add_flag("--renew-certs", o->renew,
                "Only make new server certificates for the cluster in DIR");
  return {sub, [o] { return Init(*o); }};
}

}  // namespace puxfleet
