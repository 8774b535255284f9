// Which CAs a bus connection trusts: the CA its bus file names, alone, whatever OpenSSL's
// default bundle holds; with no CA named, the default bundle (SSL_CERT_FILE when set). The
// NATS client adds the default bundle to every TLS context it makes, which made a bus with a
// CA of its own trust the servers' certificates from any CA of the system's as well.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "apps/puxfleet/bus_file.h"
#include "emu/bus/bus.h"
#include "tests/fleet/fleet_cluster.h"
#include "tests/support/scoped_env.h"

namespace fleet {
namespace {

TEST(FleetTrust, ABusTrustsTheCaItNamesAloneAndTheDefaultBundleOnlyWhenItNamesNone) {
  if (NatsServerPath().empty()) GTEST_SKIP() << "no nats-server on this machine";
  Fleet fleet(1);
  ASSERT_TRUE(fleet.ok());
  // The CA of another cluster: it signed none of these servers' certificates.
  const std::string other = fleet.dir() + "/../other-cluster";
  const e2e::Outcome init = e2e::RunProgram(
      {e2e::Bin("puxfleet"), "init-bus", other, "--stations", "1", "--operators", "someone"});
  ASSERT_EQ(init.code, 0) << init.out << init.err;
  puxfleet::OperatorBus b;
  std::string err;
  ASSERT_TRUE(puxfleet::LoadOperatorBus(fleet.BusFile("alice"), &b, &err)) << err;
  const std::string servers_ca = b.ca_file;
  const std::string other_ca = other + "/ca.pem";

  struct Case {
    const char* what;
    std::string named_ca;
    std::string default_bundle;
    bool connects;
  };
  const Case cases[] = {
      {"the servers' CA named", servers_ca, other_ca, true},
      {"another CA named, the servers' CA the default bundle", other_ca, servers_ca, false},
      {"no CA named, the servers' CA the default bundle", "", servers_ca, true},
      {"no CA named, another CA the default bundle", "", other_ca, false},
  };
  for (const Case& c : cases) {
    const test::ScopedEnv bundle("SSL_CERT_FILE", c.default_bundle.c_str());
    bus::Options o = bus::ConnectAs(b.servers, b.user, b.password, b.token, c.named_ca);
    o.wait_for_server = true;
    o.name = std::string("trust test: ") + c.what;
    err.clear();
    const std::unique_ptr<bus::Bus> conn = bus::Bus::Open(o, &err);
    EXPECT_EQ(conn != nullptr, c.connects) << c.what << ": " << err;
  }
}

}  // namespace
}  // namespace fleet
