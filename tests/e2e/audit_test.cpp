// The audit switch through a running station: the hook registries hold the audit routine
// after a switch-on and not after a switch-off, and the routine they hold writes the audit
// file when an event is raised from another process.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

nlohmann::json Status(const Station& station) {
  const Outcome o = RunProgram({Bin("puxstation"), "--station", station.dir(), "status", "--json"});
  EXPECT_EQ(o.code, 0) << o.err;
  return nlohmann::json::parse(o.out);
}

TEST(AuditThroughTheHost, RegistriesHoldTheRoutineOnlyWhileSwitchedOn) {
  Station station;
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  const std::string puxras = Bin("puxras");
  ASSERT_EQ(RunProgram({puxras, "--station", station.dir(), "settings", "audit-path",
                        "C:\\RAS\\AUDIT.LOG"})
                .code,
            0);
  const Outcome on =
      RunProgram({puxras, "--station", station.dir(), "audit", "on", "dcp", "smi", "security"});
  ASSERT_EQ(on.code, 0) << on.out << on.err;

  nlohmann::json s = Status(station);
  for (const char* place : {"dcp", "smi", "security"}) {
    ASSERT_EQ(s["attachments"][place].size(), 1U) << place;
  }
  EXPECT_EQ(s["settings_block"]["dcp_hook_handle"], s["attachments"]["dcp"][0]["handle"]);
  EXPECT_EQ(s["settings_block"]["smi_hook_handle"], s["attachments"]["smi"][0]["handle"]);
  EXPECT_EQ(s["settings_block"]["record"]["audit_flags"], 7);

  const Outcome event = RunProgram(
      {Bin("puxstation"), "--station", station.dir(), "audit-event", "dcp", "printer P1 added"});
  ASSERT_EQ(event.code, 0) << event.err;
  std::ifstream audit(station.dir() + "/drives/C/RAS/AUDIT.LOG");
  std::stringstream text;
  text << audit.rdbuf();
  EXPECT_NE(text.str().find("dcp printer P1 added"), std::string::npos) << text.str();

  ASSERT_EQ(
      RunProgram({puxras, "--station", station.dir(), "audit", "off", "dcp", "smi", "security"})
          .code,
      0);
  s = Status(station);
  for (const char* place : {"dcp", "smi", "security"}) {
    EXPECT_TRUE(s["attachments"][place].empty()) << place;
  }
  EXPECT_EQ(s["settings_block"]["record"]["audit_flags"], 0);
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
}  // namespace e2e
