// The servers' permissions end to end: an operator connected with its own credentials can
// neither read another operator's traffic (its streams, its inbox) nor a station's requests,
// nor send in another's name or to a station it was not given. The servers refuse each such
// subscription and publication (the client hears a permissions violation) and deliver nothing
// of another's `puxfleet get` to it.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/puxfleet/bus_file.h"
#include "emu/bus/bus.h"
#include "emu/fleet/file_stream_subjects.h"
#include "emu/fleet/station_bus.h"
#include "tests/fleet/fleet_cluster.h"

namespace fleet {
namespace {

// One operator's own connection to the cluster, made from its bus file: the errors the servers
// report to it, and the messages its subscriptions receive.
class Client {
 public:
  Client(const std::string& bus_file, std::string* err) {
    puxfleet::OperatorBus b;
    if (!puxfleet::LoadOperatorBus(bus_file, &b, err)) return;
    bus::Options o = bus::ConnectAs(b.servers, b.user, b.password, b.token, b.ca_file);
    o.inbox_prefix = emu::fleet::OperatorInboxPrefix(b.operator_name);
    o.name = "permissions test " + b.operator_name;
    o.wait_for_server = true;
    o.on_error = [this](const std::string& e) {
      std::lock_guard<std::mutex> lock(mu_);
      errors_.push_back(e);
      cv_.notify_all();
    };
    bus_ = bus::Bus::Open(o, err);
  }
  // The connection goes first: its handlers use the rest.
  ~Client() { bus_.reset(); }

  bool ok() const { return bus_ != nullptr; }
  bus::Bus& bus() { return *bus_; }

  bool Subscribe(const std::string& subject, std::string* err) {
    return bus_->Subscribe(
        subject,
        [this](bus::Message&& m) {
          std::lock_guard<std::mutex> lock(mu_);
          received_.push_back(m.subject);
        },
        err);
  }
  // Waits at most timeout_ms for the servers to refuse what (Subscription or Publish) to
  // subject, as they name it: `Permissions Violation for Publish to "S"`.
  bool Refused(const std::string& what, const std::string& subject, int timeout_ms) {
    const std::string wanted = "Permissions Violation for " + what + " to \"" + subject + "\"";
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      for (const std::string& e : errors_) {
        if (e.find(wanted) != std::string::npos) return true;
      }
      return false;
    });
  }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(mu_);
    return errors_;
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> errors_;
  std::vector<std::string> received_;
  std::unique_ptr<bus::Bus> bus_;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "\n  " + l;
  return out;
}

TEST(FleetPermissions, AnOperatorReadsNothingOfAnothersNorAStationsAndSendsNothingInTheirName) {
  if (NatsServerPath().empty())
    GTEST_SKIP() << "nats-server is not installed (scripts/install-deps installs it)";
  // Station 2 is one that bob was not given (init-bus --only bob=station-01).
  Fleet fleet(2);
  ASSERT_TRUE(fleet.ok());
  const std::string one = fleet.Id(1);
  const std::string name = "C:\\DATA.BIN";
  std::ofstream(fleet.station(1).dir() + "/drives/C/DATA.BIN", std::ios::binary)
      << std::string(3 * 31232 + 17, 'x');
  {
    std::string err;
    Client alice(fleet.BusFile("alice"), &err);
    ASSERT_TRUE(alice.ok()) << err;
    Client bob(fleet.BusFile("bob"), &err);
    ASSERT_TRUE(bob.ok()) << err;

    struct Case {
      const char* what;
      Client* who;
      bool subscribe;  // else publish
      std::string subject;
    } cases[] = {
        {"alice reads bob's file streams", &alice, true,
         emu::fleet::StreamSubject("*", "bob", "*", "*")},
        {"alice reads bob's inbox (the answers to his requests)", &alice, true,
         emu::fleet::OperatorInboxPrefix("bob") + ".>"},
        {"alice reads a station's requests", &alice, true, emu::fleet::StationSubject(one, "*")},
        {"alice reads a station's file starts", &alice, true, emu::fleet::GetSubject(one, "*")},
        {"alice starts a file in bob's name", &alice, false, emu::fleet::GetSubject(one, "bob")},
        {"alice asks a station in bob's name", &alice, false,
         emu::fleet::StationSubject(one, "bob")},
        {"alice sends chunks on a stream of bob's", &alice, false,
         emu::fleet::StreamSubject(one, "bob", "R", "1")},
        {"bob starts a file on a station he was not given", &bob, false,
         emu::fleet::GetSubject(fleet.Id(2), "bob")},
    };
    for (const Case& c : cases) {
      if (c.subscribe) {
        ASSERT_TRUE(c.who->Subscribe(c.subject, &err)) << c.what << ": " << err;
      } else {
        ASSERT_TRUE(c.who->bus().Publish(c.subject, "",
                                         std::vector<std::uint8_t>(name.begin(), name.end()),
                                         {{emu::fleet::kKindHeader, emu::fleet::kKindStart},
                                          {emu::fleet::kRunHeader, "R"},
                                          {emu::fleet::kStreamHeader, "1"},
                                          {emu::fleet::kWindowHeader, "4"}},
                                         &err))
            << c.what << ": " << err;
      }
      EXPECT_TRUE(c.who->bus().Flush(10000, &err)) << c.what << ": " << err;
      EXPECT_TRUE(c.who->Refused(c.subscribe ? "Subscription" : "Publish", c.subject, 10000))
          << c.what << ": the servers reported" << Joined(c.who->errors());
    }

    // bob's own file streams, which his own connection may read beside alice's refused one.
    ASSERT_TRUE(bob.Subscribe(emu::fleet::StreamSubject("*", "bob", "*", "*"), &err)) << err;
    ASSERT_TRUE(bob.bus().Flush(10000, &err)) << err;
    int code = -1;
    const nlohmann::json report =
        fleet.Json("bob", {"--stations", one, "get", name, "-o", fleet.dir() + "/got"}, "", &code);
    EXPECT_EQ(code, 0) << report.dump(2);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(report["files"].size(), 1u) << report.dump(2);
    EXPECT_EQ(report["files"][0]["outcome"], "answered") << report.dump(2);
    EXPECT_TRUE(alice.bus().Flush(10000, &err)) << err;
    EXPECT_TRUE(bob.bus().Flush(10000, &err)) << err;
    EXPECT_FALSE(bob.received().empty()) << "bob's get streamed nothing that bob could see";
    EXPECT_EQ(alice.received(), std::vector<std::string>{})
        << "alice received messages of bob's get";
  }
  bus::Release(5000);
}

}  // namespace
}  // namespace fleet
