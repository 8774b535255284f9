// A fleet on loopback for the tests: a three-server NATS cluster written by `puxfleet
// init-bus`, each server a child process stopped by its pid, and stations each with its own
// `puxstation run`. Operators: alice and bob (bob only for the first station) as the test's
// uid, carol as a uid the stations' [security] refuses.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/host_process.h"

namespace fleet {

// The nats-server program, or "" when the machine has none.
std::string NatsServerPath();

class NatsServer {
 public:
  NatsServer(const std::string& conf, const std::string& log);
  ~NatsServer();
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;
  // Waits at most timeout_ms for it to take clients; false at once when it ended.
  bool Ready(int timeout_ms);
  // SIGKILL: gone at once, as a crashed machine's server.
  void Kill();
  // Whether it still runs, and the end of its log: what a failed test shows of it.
  std::string Describe();

 private:
  std::string log_;
  pid_t pid_ = -1;
};

class Fleet {
 public:
  explicit Fleet(int stations);
  ~Fleet();
  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }
  std::string Id(int n) const;  // n from 1
  std::string BusFile(const std::string& op) const {
    return dir_ + "/operators/" + op + "/bus.toml";
  }
  e2e::Station& station(int n) { return *stations_[static_cast<std::size_t>(n - 1)]; }
  e2e::Host& host(int n) { return *hosts_[static_cast<std::size_t>(n - 1)]; }
  NatsServer& server(int n) { return *servers_[static_cast<std::size_t>(n - 1)]; }

  // puxfleet --bus (op's bus file, or op itself when it is a path) args..., with stdin in.
  e2e::Outcome Puxfleet(const std::string& op, const std::vector<std::string>& args,
                        const std::string& in = "") const;
  // The same with --json; the parsed output (null when it is none).
  nlohmann::json Json(const std::string& op, const std::vector<std::string>& args,
                      const std::string& in = "", int* code = nullptr,
                      std::string* err = nullptr) const;
  // Waits at most timeout_ms until `puxfleet stations` lists count stations.
  bool Known(std::size_t count, int timeout_ms) const;

 private:
  bool ok_ = false;
  std::string root_;  // the temporary folder, removed afterwards
  std::string dir_;   // the cluster init-bus wrote in it
  int count_;
  std::vector<std::unique_ptr<NatsServer>> servers_;
  std::vector<std::unique_ptr<e2e::Station>> stations_;
  std::vector<std::unique_ptr<e2e::Host>> hosts_;
};

// The outcome of each station in a --json report, by station id.
std::map<std::string, std::string> Outcomes(const nlohmann::json& report);

}  // namespace fleet
