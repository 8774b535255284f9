#include "tests/fleet/fleet_cluster.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace fleet {
namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool PortFree(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return free;
}

// The lowest port the kernel gives out as a connection's own: a port at or above it may be
// taken by any test's outgoing connection between its choice and a server's bind.
int FirstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low ? low : 32768;
}

// The first of three free ports in a row, somewhere tests running at once are unlikely to meet,
// below the ports connections are given when the machine's range leaves room for it.
int ThreeFreePorts() {
  std::mt19937 rng(static_cast<unsigned>(getpid()) ^
                   static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  const int below = FirstEphemeralPort() - 3;
  const int span = below - 20000 >= 1000 ? below - 20000 : 30000;
  for (int tries = 0; tries < 200; ++tries) {
    const int base = 20000 + static_cast<int>(rng() % static_cast<unsigned>(span));
    if (PortFree(base) && PortFree(base + 1) && PortFree(base + 2)) return base;
  }
  return 0;
}

constexpr uid_t kRefusedUid = 4242;

}  // namespace

std::string NatsServerPath() {
  for (const char* p :
       {"/usr/sbin/nats-server", "/usr/bin/nats-server", "/usr/local/bin/nats-server"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

NatsServer::NatsServer(const std::string& conf, const std::string& log) : log_(log) {
  const std::string program = NatsServerPath();
  std::vector<std::string> argv = {program, "-c", conf, "-l", log};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
}

NatsServer::~NatsServer() { Kill(); }

bool NatsServer::Ready(int timeout_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // A server says it is ready before it listens for routes, and ends if that port is taken.
  const auto up = [this] {
    const std::string log = ReadFile(log_);
    return log.find("Server is ready") != std::string::npos &&
           log.find("Listening for route connections") != std::string::npos;
  };
  while (!up()) {
    int status;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_)
      pid_ = -1;  // it ended: a port was taken
    if (Clock::now() >= until || pid_ <= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string NatsServer::Describe() {
  int status;
  if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  const std::string log = ReadFile(log_);
  constexpr std::size_t kTail = 2000;
  return (pid_ > 0 ? "running" : "ended") + std::string(", log ") + log_ + ":\n" +
         (log.size() > kTail ? log.substr(log.size() - kTail) : log);
}

void NatsServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

Fleet::Fleet(int stations) : count_(stations) {
  std::string templ =
      std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
      "/pux-fleet-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) return;
  root_ = templ;
  // The ports are free when chosen; another program may take one before the servers do, and
  // then the cluster is written again on others.
  bool ready = false;
  std::string logs;
  for (int attempt = 1; attempt <= 3 && !ready; ++attempt) {
    dir_ = root_ + "/bus-" + std::to_string(attempt);
    const int client = ThreeFreePorts();
    const int cluster = ThreeFreePorts();
    const e2e::Outcome init = e2e::RunProgram(
        {e2e::Bin("puxfleet"), "init-bus", dir_, "--stations", std::to_string(stations),
         "--operators", "alice,bob,carol", "--only", "bob=" + Id(1), "--uid",
         "carol=" + std::to_string(kRefusedUid), "--client-port", std::to_string(client),
         "--cluster-port", std::to_string(cluster)});
    if (init.code != 0) {
      ADD_FAILURE() << "init-bus: " << init.out << init.err;
      return;
    }
    servers_.clear();
    for (int i = 1; i <= 3; ++i) {
      const std::string s = dir_ + "/server-" + std::to_string(i);
      servers_.push_back(std::make_unique<NatsServer>(s + "/nats.conf", s + "/nats.log"));
    }
    ready = true;
    for (int i = 1; i <= 3; ++i) {
      if (servers_[static_cast<std::size_t>(i - 1)]->Ready(20000)) continue;
      ready = false;
      logs += ReadFile(dir_ + "/server-" + std::to_string(i) + "/nats.log");
    }
  }
  if (!ready) {
    ADD_FAILURE() << "the nats-servers did not start:\n" << logs;
    return;
  }
  const std::string security = "[security]\nenabled = true\n[[security.allow]]\nusers = [" +
                               std::to_string(getuid()) + "]\n";
  for (int n = 1; n <= stations; ++n) {
    stations_.push_back(std::make_unique<e2e::Station>(
        ReadFile(dir_ + "/stations/" + Id(n) + "/fleet.toml") + security));
  }
  for (int n = 1; n <= stations; ++n) {
    hosts_.push_back(std::make_unique<e2e::Host>(station(n)));
    if (!hosts_.back()->ready()) {
      ADD_FAILURE() << "station " << Id(n) << " did not start: " << hosts_.back()->Log();
      return;
    }
  }
  // A cluster started beside a full sanitizer run can take a minute to elect the presence
  // bucket's leader: this bounds a hang, it measures nothing.
  ok_ = Known(static_cast<std::size_t>(stations), 120000);
  if (!ok_) {
    const e2e::Outcome listed = Puxfleet("alice", {"stations"});
    std::string servers;
    for (const auto& server : servers_) servers += "\nnats-server " + server->Describe();
    ADD_FAILURE() << "not every station joined the bus: " << listed.out << listed.err << servers;
  }
}

Fleet::~Fleet() {
  hosts_.clear();
  stations_.clear();
  servers_.clear();
  if (!root_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

std::string Fleet::Id(int n) const {
  char id[32];
  std::snprintf(id, sizeof id, "station-%02d", n);
  return id;
}

e2e::Outcome Fleet::Puxfleet(const std::string& op, const std::vector<std::string>& args,
                             const std::string& in) const {
  std::vector<std::string> argv = {e2e::Bin("puxfleet"), "--bus",
                                   op.find('/') != std::string::npos ? op : BusFile(op)};
  argv.insert(argv.end(), args.begin(), args.end());
  // A bound against a hang only: a loaded machine may take a minute to collect every file.
  return e2e::RunProgram(argv, in, 300000);
}

nlohmann::json Fleet::Json(const std::string& op, const std::vector<std::string>& args,
                           const std::string& in, int* code, std::string* err) const {
  std::vector<std::string> all = {"--json"};
  all.insert(all.end(), args.begin(), args.end());
  const e2e::Outcome r = Puxfleet(op, all, in);
  if (code != nullptr) *code = r.code;
  if (err != nullptr) *err = r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

bool Fleet::Known(std::size_t count, int timeout_ms) const {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const nlohmann::json j = Json("alice", {"stations"});
    if (j.is_object() && j["stations"].size() == count) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::map<std::string, std::string> Outcomes(const nlohmann::json& report) {
  std::map<std::string, std::string> out;
  if (!report.is_object()) return out;
  for (const auto& s : report["stations"])
    out[s["station"].get<std::string>()] = s["outcome"].get<std::string>();
  return out;
}

}  // namespace fleet
