// puxfleet get end to end: files streamed by each station over the cluster into DIR/STATION/,
// checked by their SHA-256, resumed by the manifest, refused by the stations' [security].
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fleet/fleet_cluster.h"

namespace fleet {
namespace {

namespace fs = std::filesystem;

// A file of size bytes different for each seed, so that one station's file is never another's.
std::string Contents(std::size_t size, int seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>(i * 31 + i / 977 + static_cast<std::size_t>(seed) * 7);
  return s;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Sha256Of(const std::string& path) {
  const e2e::Outcome o = e2e::RunProgram({"/usr/bin/sha256sum", path});
  return o.out.substr(0, o.out.find(' '));
}

// The files of a get's --json report by station.
std::map<std::string, nlohmann::json> Files(const nlohmann::json& report) {
  std::map<std::string, nlohmann::json> out;
  if (!report.is_object() || !report.contains("files")) return out;
  for (const auto& f : report["files"]) out[f["station"].get<std::string>()] = f;
  return out;
}

// Names in dir that are not dot files: what looks like a fetched file.
std::vector<std::string> Visible(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
  }
  return names;
}

// Waits until a temporary file with some bytes in it is in station_dir: part of a file has come.
bool PartCame(const std::string& station_dir) {
  for (int i = 0; i < 20000; ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(station_dir, ec)) {
      if (e.path().filename().string().find(".part-") != std::string::npos && e.file_size(ec) > 0)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class FleetGet : public ::testing::Test {
 protected:
  static constexpr int kStations = 3;
  // More chunks than one window, so the stations wait for puxfleet's acknowledgements.
  static constexpr std::size_t kSize = 40 * 31232 + 123;

  void SetUp() override {
    if (NatsServerPath().empty())
      GTEST_SKIP() << "nats-server is not installed (scripts/install-deps installs it)";
    fleet_ = std::make_unique<Fleet>(kStations);
    ASSERT_TRUE(fleet_->ok());
    for (int n = 1; n <= kStations; ++n) {
      std::ofstream(fleet_->station(n).dir() + "/drives/C/DATA.BIN", std::ios::binary)
          << Contents(kSize, n);
    }
    out_ = fleet_->dir() + "/got";
  }

  std::string Local(int n) const { return out_ + "/" + fleet_->Id(n) + "/DATA.BIN"; }

  std::unique_ptr<Fleet> fleet_;
  std::string out_;
};

TEST_F(FleetGet, EveryStationsFileArrivesWholeAndASecondRunFetchesNothing) {
  int code = -1;
  std::string err;
  const nlohmann::json first =
      fleet_->Json("alice", {"get", "C:\\DATA.BIN", "-o", out_}, "", &code, &err);
  EXPECT_EQ(code, 0) << first.dump(2) << err;
  auto files = Files(first);
  ASSERT_EQ(files.size(), static_cast<std::size_t>(kStations)) << first.dump(2);
  for (int n = 1; n <= kStations; ++n) {
    const nlohmann::json& f = files[fleet_->Id(n)];
    EXPECT_EQ(f["outcome"], "answered") << f.dump();
    EXPECT_EQ(Read(Local(n)), Contents(kSize, n)) << fleet_->Id(n);
    EXPECT_EQ(f["sha256"], Sha256Of(fleet_->station(n).dir() + "/drives/C/DATA.BIN"))
        << fleet_->Id(n);
    EXPECT_EQ(Visible(out_ + "/" + fleet_->Id(n)), std::vector<std::string>{"DATA.BIN"});
  }
  const nlohmann::json manifest =
      nlohmann::json::parse(Read(out_ + "/manifest.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object());
  EXPECT_EQ(manifest["files"].size(), static_cast<std::size_t>(kStations));

  // What the manifest has whole is not asked again; a file changed here is.
  std::ofstream(Local(2), std::ios::binary | std::ios::trunc) << "damaged";
  files = Files(fleet_->Json("alice", {"get", "C:\\DATA.BIN", "-o", out_}, "", &code, &err));
  EXPECT_EQ(err, "");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(files[fleet_->Id(1)]["outcome"], "here");
  EXPECT_EQ(files[fleet_->Id(3)]["outcome"], "here");
  EXPECT_EQ(files[fleet_->Id(2)]["outcome"], "answered");
  EXPECT_EQ(Read(Local(2)), Contents(kSize, 2));

  files = Files(fleet_->Json("alice", {"get", "C:\\DATA.BIN", "-o", out_, "--fresh"}, "", &code));
  EXPECT_EQ(code, 0);
  for (int n = 1; n <= kStations; ++n)
    EXPECT_EQ(files[fleet_->Id(n)]["outcome"], "answered") << fleet_->Id(n);
}

TEST_F(FleetGet, EachStationsRefusalOrFailureIsItsRowAndKeepsNoFile) {
  struct Case {
    const char* what;
    std::string op;
    std::string name;
    std::string outcome;
  } cases[] = {
      {"[security] refuses carol's chunk requests", "carol", "C:\\DATA.BIN", "refused"},
      {"a file the station lacks", "alice", "C:\\NOSUCH.BIN", "status"},
  };
  for (const Case& c : cases) {
    int code = -1;
    const std::string dir = out_ + "-" + c.op;
    const nlohmann::json report = fleet_->Json(c.op, {"get", c.name, "-o", dir}, "", &code);
    EXPECT_EQ(code, 1) << c.what << report.dump(2);
    const auto files = Files(report);
    ASSERT_EQ(files.size(), static_cast<std::size_t>(kStations)) << c.what << report.dump(2);
    for (int n = 1; n <= kStations; ++n) {
      EXPECT_EQ(files.at(fleet_->Id(n))["outcome"], c.outcome) << c.what;
      EXPECT_TRUE(Visible(dir + "/" + fleet_->Id(n)).empty()) << c.what;
    }
  }
}

// --all: every file each station lists, each kept under a name of its own with its SHA-256;
// the second run has them all already, with the same sizes and digests.
TEST_F(FleetGet, AllFetchesEveryListedFileOnceAndKeepsItsRecord) {
  int code = -1;
  const nlohmann::json first = fleet_->Json("alice", {"get", "--all", "-o", out_}, "", &code);
  EXPECT_EQ(code, 0) << first.dump(2);
  std::map<std::string, std::set<std::string>> names;
  std::map<std::string, nlohmann::json> by_path;
  for (const auto& f : first["files"]) {
    EXPECT_EQ(f["outcome"], "answered") << f.dump();
    EXPECT_EQ(f["sha256"], Sha256Of(f["path"].get<std::string>())) << f.dump();
    names[f["station"].get<std::string>()].insert(
        fs::path(f["path"].get<std::string>()).filename().string());
    by_path[f["path"].get<std::string>()] = f;
  }
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kStations)) << first.dump(2);
  for (const auto& [id, files] : names) {
    EXPECT_EQ(files, (std::set<std::string>{"Error_Log", "Message_Log"})) << id;
    const auto seen = Visible(out_ + "/" + id);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), files) << id;
  }
  const nlohmann::json again = fleet_->Json("alice", {"get", "--all", "-o", out_}, "", &code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(again["files"].size(), by_path.size());
  for (const auto& f : again["files"]) {
    const nlohmann::json& before = by_path[f["path"].get<std::string>()];
    EXPECT_EQ(f["outcome"], "here") << f.dump();
    EXPECT_EQ(f["sha256"], before["sha256"]) << f.dump();
    EXPECT_EQ(f["bytes"], before["bytes"]) << f.dump();
  }
}

// puxfleet stopped part way (Ctrl-C, or killed outright): nothing under the file's name, and
// the next run completes it.
TEST_F(FleetGet, AStoppedRunLeavesNoCompleteLookingFileAndTheNextOneCompletes) {
  const std::string big = Contents(48u << 20, 9);
  std::ofstream(fleet_->station(1).dir() + "/drives/C/BIG.BIN", std::ios::binary) << big;
  struct Case {
    const char* what;
    int signal;
    int code;            // puxfleet's exit code, -1 when killed
    bool parts_removed;  // its temporary file removed by itself
  } cases[] = {
      {"Ctrl-C", SIGINT, 130, true},
      {"killed", SIGKILL, -1, false},
  };
  for (const Case& c : cases) {
    const std::string dir = out_ + "-" + std::to_string(c.signal);
    // Its report is not looked at: the run after it is the one checked.
    e2e::Background get({e2e::Bin("puxfleet"), "--bus", fleet_->BusFile("alice"), "--stations",
                         fleet_->Id(1), "get", "C:\\BIG.BIN", "-o", dir});
    ASSERT_GT(get.pid(), 0);
    // Stopped once part of the file has come.
    const std::string station_dir = dir + "/" + fleet_->Id(1);
    const bool partial = PartCame(station_dir);
    kill(get.pid(), c.signal);
    const int end = get.End(60000);
    ASSERT_TRUE(get.ended()) << c.what << ": it still ran after the signal";
    ASSERT_TRUE(partial) << c.what << ": no part of the file came before the signal";
    EXPECT_EQ(end, c.code) << c.what << " (signal " << get.signal() << "): " << get.Errors();
    EXPECT_TRUE(Visible(station_dir).empty()) << c.what;
    if (c.parts_removed) {
      EXPECT_TRUE(fs::is_empty(station_dir)) << c.what;
    }

    int code = -1;
    const auto files = Files(fleet_->Json(
        "alice", {"--stations", fleet_->Id(1), "get", "C:\\BIG.BIN", "-o", dir}, "", &code));
    EXPECT_EQ(code, 0) << c.what;
    EXPECT_EQ(files.at(fleet_->Id(1))["outcome"], "answered") << c.what;
    EXPECT_TRUE(Read(station_dir + "/BIG.BIN") == big) << c.what;
    EXPECT_EQ(Visible(station_dir), std::vector<std::string>{"BIG.BIN"}) << c.what;
  }
}

// Two runs of one operator at once (two consoles): each ends with every file whole, and
// receives only its own streams, so that it discards none of the other's chunks.
TEST_F(FleetGet, TwoRunsOfOneOperatorAtOnceEachReceiveOnlyTheirOwnStreams) {
  for (int n = 1; n <= kStations; ++n) {
    std::ofstream(fleet_->station(n).dir() + "/drives/C/BIG.BIN", std::ios::binary)
        << Contents(32u << 20, 10 + n);
  }
  const std::string first_dir = out_ + "-first";
  const std::string second_dir = out_ + "-second";
  e2e::Background first({e2e::Bin("puxfleet"), "--json", "--bus", fleet_->BusFile("alice"), "get",
                         "C:\\BIG.BIN", "-o", first_dir});
  ASSERT_GT(first.pid(), 0);
  // The second starts while the first's streams run.
  ASSERT_TRUE(PartCame(first_dir + "/" + fleet_->Id(1)));
  int second_code = -1;
  const nlohmann::json second =
      fleet_->Json("alice", {"get", "C:\\BIG.BIN", "-o", second_dir}, "", &second_code);
  const int first_code = first.End(120000);
  ASSERT_TRUE(first.ended());
  const nlohmann::json first_report = nlohmann::json::parse(first.Output(), nullptr, false);
  const struct {
    const char* what;
    int code;
    const nlohmann::json& report;
    std::string dir;
  } runs[] = {
      {"the first run", first_code, first_report, first_dir},
      {"the second run", second_code, second, second_dir},
  };
  for (const auto& r : runs) {
    EXPECT_EQ(r.code, 0) << r.what << r.report.dump(2);
    ASSERT_TRUE(r.report.is_object()) << r.what;
    EXPECT_EQ(r.report["discarded_chunks"], 0) << r.what;
    const auto files = Files(r.report);
    ASSERT_EQ(files.size(), static_cast<std::size_t>(kStations)) << r.what << r.report.dump(2);
    for (int n = 1; n <= kStations; ++n) {
      EXPECT_EQ(files.at(fleet_->Id(n))["outcome"], "answered") << r.what << " " << fleet_->Id(n);
      EXPECT_TRUE(Read(r.dir + "/" + fleet_->Id(n) + "/BIG.BIN") == Contents(32u << 20, 10 + n))
          << r.what << " " << fleet_->Id(n);
    }
  }
}

}  // namespace
}  // namespace fleet
