// Tracing switched on and off while the host runs, through the station's trace mask, and the
// records read back decoded.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TraceSwitch : public ::testing::Test {
 protected:
  Outcome Trace(std::vector<std::string> args) {
    std::vector<std::string> argv = {Bin("puxstation"), "--station", station_.dir(), "trace"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }
  // A request whose handling calls SRD, which the handler traces.
  void Ask() {
    const Outcome o = RunProgram({Bin("puxras"), "--station", station_.dir(), "station"});
    ASSERT_EQ(o.code, 0) << o.err;
  }
  Station station_;
};

TEST_F(TraceSwitch, OnAndOffWhileTheHostRunsAndTheRecordsReadBack) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  Outcome o = Trace({"status"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out.rfind("tracing is off (mask 0x00000000 of component 30;", 0), 0U) << o.out;
  Ask();
  o = Trace({"show"});
  EXPECT_EQ(o.out, "-- No entries --\n") << "nothing is traced while tracing is off";

  o = Trace({"on"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out.rfind("tracing is on (mask 0x01000400", 0), 0U) << o.out;
  Ask();
  o = Trace({"show"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::vector<std::string> on = Lines(o.out);
  ASSERT_GE(on.size(), 2U) << o.out;
  const std::string pid = " pid " + std::to_string(host.pid()) + " ";
  EXPECT_NE(o.out.find(pid + "Calling SRD at 0x0B0A"), std::string::npos) << o.out;
  EXPECT_NE(on.back().find(pid + "Returning from SRD at 0x0B0A"), std::string::npos) << o.out;
  EXPECT_NE(on.back().find(", mask 0x01000400, 16 bytes hex "), std::string::npos) << on.back();

  o = Trace({"off"});
  EXPECT_EQ(o.out.rfind("tracing is off (mask 0x00000000", 0), 0U) << o.out;
  Ask();
  o = Trace({"show"});
  EXPECT_EQ(Lines(o.out), on) << "off again: no more records, those written stay";

  struct Filter {
    const char* what;
    std::vector<std::string> args;
    std::size_t lines;
  };
  const std::string later = "@" + std::to_string(std::time(nullptr) + 3600);
  const Filter filters[] = {
      {"the last one", {"show", "-n", "1"}, 1},
      {"since a time before them", {"show", "--since", "-1h"}, on.size()},
      {"since a time after them", {"show", "--since", later}, 0},
  };
  for (const Filter& f : filters) {
    o = Trace(f.args);
    EXPECT_EQ(o.code, 0) << f.what << ": " << o.err;
    const std::vector<std::string> shown = Lines(o.out);
    if (f.lines == 0) {
      EXPECT_EQ(o.out, "-- No entries --\n") << f.what;
    } else {
      ASSERT_EQ(shown.size(), f.lines) << f.what << "\n" << o.out;
      EXPECT_EQ(shown.back(), on.back()) << f.what;
    }
  }
  o = Trace({"show", "--json", "-n", "1"});
  const auto j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["label"], "Returning from SRD");
  EXPECT_EQ(j["pid"], host.pid());
  EXPECT_EQ(j["data_hex"].get<std::string>().size(), 32U);
  o = Trace({"show", "--since", "soon"});
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("--since 'soon' is no time"), std::string::npos) << o.err;
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

}  // namespace
}  // namespace e2e
