// [fleet] as the host reads it: the credentials it needs, the secret files it takes only when
// private, and the names that must fit a subject's token.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "emu/host/fleet_config.h"
#include "tests/support/temp_station.h"

namespace emu::host {
namespace {

const std::string kServers = "servers = [\"tls://127.0.0.1:4222\"]\n";

struct Case {
  const char* what;
  std::string fleet;     // the [fleet] section and what follows it
  mode_t password_mode;  // of the file "pw" beside station.toml
  const char* error;     // a part of the message, "" when it is accepted
};

TEST(FleetConfig, TakesCredentialsOnlyFromPrivateFilesAndNamesThatFitASubject) {
  const Case cases[] = {
      {"user and password file",
       "[fleet]\n" + kServers +
           "station_id = \"shop-1\"\nuser = \"shop-1\"\npassword_file = \"pw\"\n",
       0600, ""},
      {"token file", "[fleet]\n" + kServers + "station_id = \"shop_2\"\ntoken_file = \"pw\"\n",
       0400, ""},
      {"a password file others may read",
       "[fleet]\n" + kServers + "station_id = \"s\"\nuser = \"s\"\npassword_file = \"pw\"\n", 0644,
       "the password file"},
      {"no credentials", "[fleet]\n" + kServers + "station_id = \"s\"\n", 0600,
       "needs its credentials"},
      {"both kinds of credentials",
       "[fleet]\n" + kServers +
           "station_id = \"s\"\nuser = \"s\"\npassword_file = \"pw\"\ntoken_file = \"pw\"\n",
       0600, "one of them"},
      {"a station id with a dot",
       "[fleet]\n" + kServers + "station_id = \"shop.1\"\ntoken_file = \"pw\"\n", 0600,
       "letters, digits"},
      {"an operator twice",
       "[fleet]\n" + kServers +
           "station_id = \"s\"\ntoken_file = \"pw\"\n"
           "[[fleet.operators]]\nname = \"alice\"\nuid = 1\n[[fleet.operators]]\nname = "
           "\"alice\"\nuid = 2\n",
       0600, "twice"},
      {"an operator name with a wildcard",
       "[fleet]\n" + kServers +
           "station_id = \"s\"\ntoken_file = \"pw\"\n"
           "[[fleet.operators]]\nname = \"a*\"\nuid = 1\n",
       0600, "letters, digits"},
  };
  const std::string dir = test::MakeTempDir("fleet-config");
  for (const Case& c : cases) {
    const std::string pw = dir + "/pw";
    unlink(pw.c_str());
    std::ofstream(pw) << "s3cret-value\n";
    chmod(pw.c_str(), c.password_mode);
    FleetConfig cfg;
    std::string err;
    const bool ok = FleetConfigFromText(dir, c.fleet, geteuid(), &cfg, &err);
    if (*c.error == '\0') {
      EXPECT_TRUE(ok) << c.what << ": " << err;
      EXPECT_TRUE(cfg.enabled) << c.what;
      EXPECT_EQ(cfg.password.empty() ? cfg.token : cfg.password, "s3cret-value") << c.what;
    } else {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    }
    EXPECT_EQ(err.find("s3cret"), std::string::npos)
        << c.what << ": a secret in the message: " << err;
  }
}

TEST(FleetConfig, WithoutTheSectionTheStationIsNotOnABus) {
  FleetConfig cfg;
  std::string err;
  EXPECT_TRUE(
      FleetConfigFromText("/nonexistent", "[waits]\nmax_sleep_ms = 1\n", geteuid(), &cfg, &err))
      << err;
  EXPECT_FALSE(cfg.enabled);
}

}  // namespace
}  // namespace emu::host
