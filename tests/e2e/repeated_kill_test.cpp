// The host killed with SIGKILL again and again, idle and with settings changes, transfer
// builds, list saves and retrievals in flight: every new host answers settings changes at once
// and its settings owner is woken by each of them, and SIGTERM still ends the last one.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kAnswerMs = 1000;
constexpr int kStartMs = 20000;
constexpr std::size_t kBigSize = 24 << 20;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string AuditPathChange(const std::string& path, std::uint16_t correlation) {
  std::string body(143, '\0');
  body[0] = 2;  // subcommand: the audit path
  body.replace(15, path.size(), path);
  return Message(1, 1, correlation, 1, body);
}

// A settings change sent once the host takes connections (a restarted host first replaces
// the srd.sock the dead one left); its status, or -1 when no answer came within kAnswerMs of
// the send. *answer_ms: from the send to the answer.
int Change(const Station& station, const std::string& path, std::uint16_t correlation,
           double* answer_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(kStartMs);
  while (Clock::now() < until) {
    Requester r(station.Socket());
    if (r.connected()) {
      const auto sent = Clock::now();
      if (!r.Send(Frame(AuditPathChange(path, correlation)))) return -1;
      std::string buffer;
      if (r.Next(&buffer, kAnswerMs) != Requester::Got::kFrame || buffer.size() < 10) return -1;
      *answer_ms = MsSince(sent);
      return Le16(buffer, 4 + 4);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

std::vector<std::string> Puxras(const Station& station, std::vector<std::string> args) {
  args.insert(args.begin(), {Bin("puxras"), "--station", station.dir()});
  return args;
}

// What runs while the host is killed: puxras commands, one after the other until stopped.
struct Load {
  const char* what;
  std::vector<std::vector<std::string>> commands;  // each runs in a loop of its own
};

TEST(RepeatedKill, EveryRestartAnswersSettingsChangesWithinASecondAndSigtermEndsTheLast) {
  Station station;
  {
    std::ofstream big(station.dir() + "/drives/C/BIG.DAT", std::ios::binary);
    big << std::string(kBigSize, 'x');
  }
  const std::string got = station.dir() + "-BIG.DAT";
  const std::vector<std::string> settings =
      Puxras(station, {"settings", "audit-path", "C:\\RAS\\LOAD.DAT"});
  const std::vector<std::string> xfer = Puxras(station, {"xfer", "C:\\XFER.DAT", "--overwrite"});
  const std::vector<std::string> save =
      Puxras(station, {"states", "save", "C:\\STATES.LST", "--overwrite"});
  const std::vector<std::string> get = Puxras(station, {"get", "C:\\BIG.DAT", "-o", got});
  const Load loads[] = {
      {"idle", {}},
      {"settings changes", {settings}},
      {"transfer builds", {xfer}},
      {"list saves", {save}},
      {"retrievals", {get}},
      {"all of them", {settings, xfer, save, get}},
  };
  constexpr int kDelaysMs[] = {40, 150};

  std::optional<Host> host(std::in_place, station);
  int kills = 0;
  std::vector<double> restart_ms, answer_ms_all;
  std::uint16_t correlation = 1;
  for (int delay : kDelaysMs) {
    for (const Load& load : loads) {
      const std::string what =
          std::string(load.what) + ", killed after " + std::to_string(delay) + " ms";
      ASSERT_TRUE(host->ready()) << what << host->Log();
      std::atomic<bool> stop{false};
      std::vector<std::thread> running;
      for (const auto& command : load.commands) {
        running.emplace_back([&stop, command, &got] {
          while (!stop.load()) {
            RunProgram(command);
            fs::remove(got);
          }
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      ASSERT_EQ(kill(host->pid(), SIGKILL), 0) << what;
      host.reset();
      ++kills;
      stop = true;
      for (auto& t : running) t.join();

      const auto restarted = Clock::now();
      host.emplace(station);
      for (int change = 1; change <= 3; ++change) {
        const std::string path =
            "C:\\RAS\\K" + std::to_string(kills) + "C" + std::to_string(change) + ".DAT";
        double answer_ms = 0;
        ASSERT_EQ(Change(station, path, correlation++, &answer_ms), 0)
            << what << ": change " << change
            << " after the restart was not answered within a second\n"
            << host->Log();
        if (change == 1) restart_ms.push_back(MsSince(restarted));
        answer_ms_all.push_back(answer_ms);
        EXPECT_LT(answer_ms, kAnswerMs) << what << ": change " << change;
      }
      // The settings owner is woken by each change: it logs the last one.
      const std::string last =
          "settings changed: auditPath C:\\RAS\\K" + std::to_string(kills) + "C3.DAT";
      const auto logged_until = Clock::now() + std::chrono::milliseconds(kAnswerMs);
      while (host->Log().find(last) == std::string::npos && Clock::now() < logged_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_NE(host->Log().find(last), std::string::npos)
          << what << ": the settings owner missed a change\n"
          << host->Log();
    }
  }
  EXPECT_EQ(host->Stop(), 0) << "SIGTERM ends the last host\n" << host->Log();
  std::sort(restart_ms.begin(), restart_ms.end());
  std::sort(answer_ms_all.begin(), answer_ms_all.end());
  if (!restart_ms.empty()) {
    std::printf(
        "[ figure ] %d kills survived; from the restart to the first answered change: median %.0f "
        "ms, "
        "at most %.0f ms; %zu changes answered: median %.1f ms, at most %.1f ms\n",
        kills, restart_ms[restart_ms.size() / 2], restart_ms.back(), answer_ms_all.size(),
        answer_ms_all[answer_ms_all.size() / 2], answer_ms_all.back());
  }
  EXPECT_GE(kills, 8);
}

}  // namespace
}  // namespace e2e
