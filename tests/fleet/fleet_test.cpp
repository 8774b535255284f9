// The fleet end to end: stations on a three-server NATS cluster on loopback, asked by
// puxfleet as the operators init-bus made.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fleet/fleet_cluster.h"

namespace fleet {
namespace {

// The settings query, correlation 0x1234.
const std::string kSettingsQuery("\x05\x01\x34\x12\x00\x00\x01\x00\x0a\x00", 10);

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

#define REQUIRE_NATS_SERVER()   \
  if (NatsServerPath().empty()) \
  GTEST_SKIP() << "nats-server is not installed (scripts/install-deps installs it)"

std::map<std::string, std::string> AuditPaths(const nlohmann::json& report) {
  std::map<std::string, std::string> out;
  for (const auto& s : report["stations"]) {
    if (s.contains("settings"))
      out[s["station"].get<std::string>()] = s["settings"]["audit_path"].get<std::string>();
  }
  return out;
}

TEST(Fleet, TwentyStationsAnswerChangeAndMatchTheirSockets) {
  REQUIRE_NATS_SERVER();
  Fleet fleet(20);
  ASSERT_TRUE(fleet.ok());
  int code = -1;
  nlohmann::json first = fleet.Json("alice", {"settings"}, "", &code);
  EXPECT_EQ(code, 0) << first.dump(2);
  const auto outcomes = Outcomes(first);
  ASSERT_EQ(outcomes.size(), 20u);
  for (const auto& [id, outcome] : outcomes) EXPECT_EQ(outcome, "answered") << id;

  const nlohmann::json change =
      fleet.Json("alice", {"--yes", "settings", "audit-path", "C:\\RAS\\FLEET.DAT"}, "", &code);
  EXPECT_EQ(code, 0) << change.dump(2);
  EXPECT_EQ(change["answered"], 20);
  const auto paths = AuditPaths(fleet.Json("alice", {"settings"}));
  ASSERT_EQ(paths.size(), 20u);
  for (const auto& [id, path] : paths) EXPECT_EQ(path, "C:\\RAS\\FLEET.DAT") << id;

  // The bus carries exactly what srd.sock does.
  const nlohmann::json raw = fleet.Json("alice", {"raw"}, kSettingsQuery, &code);
  EXPECT_EQ(code, 0);
  std::map<std::string, std::string> over_bus;
  for (const auto& s : raw["stations"])
    over_bus[s["station"].get<std::string>()] = s.value("response_hex", "");
  for (int n = 1; n <= 20; ++n) {
    const e2e::Outcome local = e2e::RunProgram(
        {e2e::Bin("puxras"), "--station", fleet.station(n).dir(), "raw"}, kSettingsQuery);
    ASSERT_EQ(local.code, 0) << local.err;
    EXPECT_EQ(over_bus[fleet.Id(n)], Hex(local.out)) << fleet.Id(n);
  }
}

TEST(Fleet, ChangesNeedConsentAndRefusalsComeAtOnce) {
  REQUIRE_NATS_SERVER();
  Fleet fleet(3);
  ASSERT_TRUE(fleet.ok());
  // Without a terminal and without --yes a change to several stations is not made.
  const e2e::Outcome declined =
      fleet.Puxfleet("alice", {"settings", "audit-path", "C:\\RAS\\NO.DAT"});
  EXPECT_EQ(declined.code, 3) << declined.out << declined.err;
  EXPECT_NE(declined.err.find("--yes"), std::string::npos) << declined.err;
  for (const auto& [id, path] : AuditPaths(fleet.Json("alice", {"settings"})))
    EXPECT_NE(path, "C:\\RAS\\NO.DAT") << id;

  struct Case {
    const char* what;
    std::string bus_text;  // a bus file in alice's folder, "" for the operator's own
    std::string op;
    std::map<std::string, std::string> expected;
  };
  const std::string alice = std::string(
      std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(fleet.BusFile("alice"))), {});
  std::string as_bob = alice;
  as_bob.replace(as_bob.find("operator = \"alice\""), 18, "operator = \"bob\"");
  const Case cases[] = {
      {"an operator with permission for one station",
       "",
       "bob",
       {{fleet.Id(1), "answered"},
        {fleet.Id(2), "server_refused"},
        {fleet.Id(3), "server_refused"}}},
      {"an operator the stations' [security] refuses",
       "",
       "carol",
       {{fleet.Id(1), "refused"}, {fleet.Id(2), "refused"}, {fleet.Id(3), "refused"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--json", "--timeout", "30", "settings"};
    if (!c.bus_text.empty()) {
      const std::string file = fleet.dir() + "/operators/alice/other.toml";
      std::ofstream(file) << c.bus_text;
    }
    const e2e::Outcome r = fleet.Puxfleet(
        c.bus_text.empty() ? c.op : fleet.dir() + "/operators/alice/other.toml", args);
    EXPECT_EQ(r.code, 1) << c.what << ": " << r.out << r.err;
    EXPECT_EQ(Outcomes(nlohmann::json::parse(r.out, nullptr, false)), c.expected)
        << c.what << ": " << r.out;
  }

  // The servers turn away a client without credentials (there is no anonymous access), and one
  // that would take another operator's name and with it their replies.
  std::string anonymous = alice;
  anonymous.erase(anonymous.find("user = "), anonymous.find("ca_file") - anonymous.find("user = "));
  const struct {
    std::string bus_text;
    const char* says;
  } turned_away[] = {{anonymous, "Authorization Violation"},
                     {as_bob, "Permissions Violation for Subscription"}};
  for (const auto& t : turned_away) {
    const std::string file = fleet.dir() + "/operators/alice/other.toml";
    std::ofstream(file) << t.bus_text;
    const e2e::Outcome r = fleet.Puxfleet(file, {"settings"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(t.says), std::string::npos) << r.err;
  }
}

// Every command asks every station and reads what each answered.
TEST(Fleet, EveryCommandGoesToEveryStation) {
  REQUIRE_NATS_SERVER();
  Fleet fleet(3);
  ASSERT_TRUE(fleet.ok());
  const struct {
    std::vector<std::string> args;
    const char* key;  // what each station's row carries, "" for a change
  } cases[] = {
      {{"station"}, "units"},
      {{"states"}, "list"},
      {{"items"}, "list"},
      {{"files"}, "files"},
      {{"--yes", "xfer", "C:\\XFER.DAT"}, ""},
      {{"--yes", "settings", "program", "C:\\OS2\\CMD.EXE"}, ""},
  };
  for (const auto& c : cases) {
    int code = -1;
    const nlohmann::json report = fleet.Json("alice", c.args, "", &code);
    EXPECT_EQ(code, 0) << c.args.back() << ": " << report.dump(2);
    ASSERT_TRUE(report.is_object()) << c.args.back();
    ASSERT_EQ(report["stations"].size(), 3u) << report.dump(2);
    for (const auto& s : report["stations"]) {
      EXPECT_EQ(s["outcome"], "answered") << s.dump();
      if (*c.key != '\0') {
        EXPECT_TRUE(s.contains(c.key)) << s.dump();
      }
    }
  }
  // A change made once is answered by each station's own status the second time.
  const nlohmann::json again = fleet.Json("alice", {"--yes", "xfer", "C:\\XFER.DAT"});
  for (const auto& s : again["stations"]) EXPECT_EQ(s["status"], 6) << s.dump();
}

TEST(Fleet, AStoppedStationIsNotOnTheBusAndLastSeenLongAgo) {
  REQUIRE_NATS_SERVER();
  Fleet fleet(4);
  ASSERT_TRUE(fleet.ok());
  ASSERT_EQ(fleet.host(4).Stop(), 0);
  int code = -1;
  const auto outcomes = Outcomes(fleet.Json("alice", {"--timeout", "5", "settings"}, "", &code));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(outcomes, (std::map<std::string, std::string>{{fleet.Id(1), "answered"},
                                                          {fleet.Id(2), "answered"},
                                                          {fleet.Id(3), "answered"},
                                                          {fleet.Id(4), "not_on_bus"}}));
  // Presence is renewed every 5 s: after 8 s the stopped station's record is the only old one
  // (a running one's at most 5 s, and a second more for a renewal late on a loaded machine).
  std::this_thread::sleep_for(std::chrono::seconds(8));
  const nlohmann::json known = fleet.Json("alice", {"stations"});
  ASSERT_EQ(known["stations"].size(), 4u) << known.dump(2);
  for (const auto& s : known["stations"]) {
    const auto ago = s["last_seen_seconds_ago"].get<std::int64_t>();
    if (s["station"] == fleet.Id(4)) {
      EXPECT_GE(ago, 8) << s.dump();
    } else {
      EXPECT_LE(ago, 7) << s.dump();
    }
  }
}

TEST(Fleet, LosingAServerMidRunLosesNoAnswer) {
  REQUIRE_NATS_SERVER();
  Fleet fleet(10);
  ASSERT_TRUE(fleet.ok());
  ASSERT_EQ(fleet.Puxfleet("alice", {"--yes", "settings", "audit-path", "C:\\RAS\\KEPT.DAT"}).code,
            0);
  // One puxfleet in the middle of its run on the server about to go: bound to it alone at
  // first, it learns the others from the cluster.
  std::string bus = std::string(
      std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(fleet.BusFile("alice"))), {});
  const std::size_t comma = bus.find(',');
  bus.erase(comma, bus.find(']') - comma);
  const std::string first_only = fleet.dir() + "/operators/alice/first.toml";
  std::ofstream(first_only) << bus;
  constexpr int kRuns = 100;  // 10 stations each: 1,000 requests
  std::vector<nlohmann::json> reports(kRuns);
  std::vector<std::string> errors(kRuns);
  std::vector<int> codes(kRuns);
  std::vector<char> on_first_only(kRuns, 0);
  std::atomic<bool> killed = false;
  std::thread runs([&] {
    for (int i = 0; i < kRuns; ++i) {
      const bool first = i % 2 == 0 && !killed;
      const auto at = static_cast<std::size_t>(i);
      on_first_only[at] = first;
      reports[at] = fleet.Json(first ? first_only : "alice", {"--timeout", "3", "settings"}, "",
                               &codes[at], &errors[at]);
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // A run that is to start on the first server alone starts before it goes.
  killed = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  fleet.server(1).Kill();
  runs.join();
  for (int i = 0; i < kRuns; ++i) {
    const auto& report = reports[static_cast<std::size_t>(i)];
    // A run bound to the first server alone that was still starting (slow under a sanitizer)
    // when the server went never reached the bus: nothing of it was asked, nothing was lost.
    if (on_first_only[static_cast<std::size_t>(i)] &&
        errors[static_cast<std::size_t>(i)].find("cannot connect to the bus") !=
            std::string::npos) {
      continue;
    }
    ASSERT_TRUE(report.is_object())
        << "run " << i << " (exit " << codes[static_cast<std::size_t>(i)]
        << "): " << errors[static_cast<std::size_t>(i)];
    EXPECT_EQ(report["failed"], 0) << "run " << i << ": " << report.dump(2);
    for (const auto& [id, path] : AuditPaths(report))
      EXPECT_EQ(path, "C:\\RAS\\KEPT.DAT") << "run " << i << " " << id;
  }
  // Every station found another server.
  EXPECT_EQ(Outcomes(fleet.Json("alice", {"settings"})).size(), 10u);
}

// SIGHUP makes a station join the bus again with the credentials of its files as they are then:
// a wrong password takes it off the bus, the right one brings it back, without a restart.
TEST(Fleet, ReloadJoinsTheBusAgainWithTheCredentialsOfThatMoment) {
  REQUIRE_NATS_SERVER();
  Fleet fleet(2);
  ASSERT_TRUE(fleet.ok());
  const std::string password_file = fleet.dir() + "/stations/" + fleet.Id(2) + "/fleet.password";
  const std::string right = std::string(
      std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(password_file)), {});
  const auto outcome_after_reload = [&](const std::string& password, const std::string& wanted) {
    std::ofstream(password_file, std::ios::trunc) << password;
    EXPECT_EQ(kill(fleet.host(2).pid(), SIGHUP), 0);
    std::string seen;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
      seen = Outcomes(fleet.Json("alice", {"--timeout", "2", "settings"}))[fleet.Id(2)];
      if (seen == wanted) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return seen;
  };
  EXPECT_NE(outcome_after_reload("not-the-password\n", "not_on_bus"), "answered")
      << fleet.host(2).Log();
  EXPECT_EQ(outcome_after_reload(right, "answered"), "answered") << fleet.host(2).Log();
  EXPECT_NE(fleet.host(2).Log().find("reload: fleet bus: joining again"), std::string::npos)
      << fleet.host(2).Log();
  EXPECT_EQ(Outcomes(fleet.Json("alice", {"settings"}))[fleet.Id(1)], "answered");
}

// puxfleet log reads each station's error log as the station streams its files: the entry a
// request just caused on one station shows there, and only there.
TEST(Fleet, LogShowsTheEntryARequestJustCausedOnItsStation) {
  REQUIRE_NATS_SERVER();
  Fleet fleet(2);
  ASSERT_TRUE(fleet.ok());
  const e2e::Outcome missing =
      e2e::RunProgram({e2e::Bin("puxras"), "--station", fleet.station(1).dir(), "get",
                       "C:\\NOSUCH.DAT", "-o", "-"});
  ASSERT_NE(missing.code, 0) << missing.out;
  int code = -1;
  std::string err;
  const nlohmann::json report = fleet.Json("alice", {"log", "--kind", "os-call"}, "", &code, &err);
  ASSERT_EQ(code, 0) << err << report.dump(2);
  std::map<std::string, nlohmann::json> entries;
  for (const auto& s : report["stations"]) entries[s["station"].get<std::string>()] = s["entries"];
  ASSERT_EQ(entries.size(), 2u) << report.dump(2);
  // The failed copy of the file to the work file: call 0x1091, return code 2 in extra.
  const auto mentions_nosuch = [](const nlohmann::json& list) {
    for (const auto& e : list) {
      if (e["reason"] == 0x1091 && e["extra"] == 2) return true;
    }
    return false;
  };
  EXPECT_TRUE(mentions_nosuch(entries[fleet.Id(1)])) << report.dump(2);
  EXPECT_FALSE(mentions_nosuch(entries[fleet.Id(2)])) << report.dump(2);
  const e2e::Outcome text = fleet.Puxfleet("alice", {"log", "-n", "1"});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("-- " + fleet.Id(1) + " --\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("2 stations asked: 2 answered, 0 failed"), std::string::npos) << text.out;
  EXPECT_EQ(fleet.Puxfleet("alice", {"log", "--kind", "nonsense"}).code, 2);
}

TEST(Fleet, AHostWithATcpListenerAsWellEndsCleanly) {
  REQUIRE_NATS_SERVER();
  Fleet fleet(1);
  ASSERT_TRUE(fleet.ok());
  ASSERT_EQ(fleet.host(1).Stop(), 0);
  // The same station again with TLS of its own beside the bus: the bus client's cleanup and
  // OpenSSL's at the process's end once freed the same list, and most such ends crashed.
  std::ifstream toml(fleet.dir() + "/stations/" + fleet.Id(1) + "/fleet.toml");
  const std::string bus((std::istreambuf_iterator<char>(toml)), std::istreambuf_iterator<char>());
  e2e::Station station(bus + "[transport]\ntcp_address = \"127.0.0.1\"\ntcp_port = 0\n");
  const std::string keys = station.dir() + "/transport.keys";
  std::ofstream(keys) << "ops " << getuid() << " " << std::string(64, 'a') << "\n";
  chmod(keys.c_str(), 0600);
  for (int round = 1; round <= 3; ++round) {
    e2e::Host host(station);
    ASSERT_TRUE(host.ready()) << host.Log();
    EXPECT_EQ(fleet.Puxfleet("alice", {"settings"}).code, 0) << "round " << round;
    EXPECT_EQ(host.Stop(), 0) << "round " << round << ": " << host.Log();
  }
}

}  // namespace
}  // namespace fleet
