// The state list and the item list end to end: puxras on the in-process road, the request
// handler and the RAS list service of a new station.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emu/station/station_init.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_station.h"
#include "tests/support/program_run.h"

namespace {

class PuxrasLists : public ::testing::Test {
 protected:
  PuxrasLists() : dir_(test::MakeTempDir("lists")) {
    std::string err;
    EXPECT_TRUE(emu::InitStation(dir_, &err)) << err;
  }
  ~PuxrasLists() override { std::filesystem::remove_all(dir_); }

  // Runs puxras --direct with args, standard input from input; output and errors in *out.
  int Run(const std::string& args, std::string* out, const std::string& input = "") {
    const std::string in = dir_ + "/stdin.txt";
    std::ofstream(in, std::ios::binary) << input;
    return test::RunShell(std::string(PUX_BIN_DIR) + "/puxras --station " + dir_ + " --direct " +
                              args + " < " + in + " 2>&1",
                          out);
  }

  nlohmann::json Json(const std::string& args) {
    std::string out;
    EXPECT_EQ(Run(args + " --json", &out), 0) << out;
    return nlohmann::json::parse(out, nullptr, false);
  }

  // The state of the entry with that identifier in a states --json document.
  static int StateOf(const nlohmann::json& doc, std::uint32_t id) {
    for (const auto& e : doc["entries"]) {
      if (e["identifier"] == id) return e["state"].get<int>();
    }
    return -1;
  }

  std::string Host(const std::string& rel) const { return dir_ + "/drives/C/" + rel; }

  std::string dir_;
};

TEST_F(PuxrasLists, StatesAreQueriedChangedAppliedAndQueriedAgain) {
  nlohmann::json doc = Json("states");
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["words"], nlohmann::json::array({1, 0, 3}));
  ASSERT_EQ(doc["entries"].size(), 10U);
  EXPECT_EQ(doc["entries"][0]["group"], "PRINTERS");
  EXPECT_EQ(doc["entries"][0]["text"], "PRT01 RECEIPT");
  EXPECT_EQ(doc["entries"][5]["text"], "UNIT 03 PIN PAD") << "the longer last item of its group";
  EXPECT_EQ(doc["entries"][6]["group"], "HOSTS") << "the group after it is where the module looks";
  EXPECT_EQ(StateOf(doc, 0x00010003), 0);
  EXPECT_EQ(StateOf(doc, 0x00020001), 1);

  // The JSON goes back with two states changed and the second list word set.
  for (auto& e : doc["entries"]) {
    if (e["identifier"] == 0x00010003) e["state"] = 1;
    if (e["identifier"] == 0x00020001) e["state"] = 0;
  }
  doc["words"] = {1, 9, 3};
  std::ofstream(dir_ + "/changes.json") << doc.dump();
  std::string out;
  ASSERT_EQ(Run("states apply " + dir_ + "/changes.json", &out), 0) << out;
  EXPECT_NE(out.find("status 0: done"), std::string::npos) << out;
  EXPECT_NE(out.find("update result 2"), std::string::npos) << out;

  const nlohmann::json after = Json("states");
  EXPECT_EQ(StateOf(after, 0x00010003), 1);
  EXPECT_EQ(StateOf(after, 0x00020001), 0);
  EXPECT_EQ(StateOf(after, 0x00010001), 1) << "unchanged";
  EXPECT_EQ(after["words"], nlohmann::json::array({1, 9, 3}));

  // The text form, from standard input.
  ASSERT_EQ(Run("states apply -", &out, "# switch PRT03 off again\n0x00010003 0\n"), 0) << out;
  EXPECT_NE(out.find("update result 1"), std::string::npos) << out;
  EXPECT_EQ(StateOf(Json("states"), 0x00010003), 0);

  ASSERT_EQ(Run("states", &out), 0) << out;
  EXPECT_NE(out.find("list words  1 9 3"), std::string::npos) << out;
  EXPECT_NE(out.find("PRINTERS    PRT03 PASSBOOK            0x00010003      0"), std::string::npos)
      << out;
}

TEST_F(PuxrasLists, ApplyRefusesInputItCannotUse) {
  std::string out;
  EXPECT_EQ(Run("states apply -", &out, "0x00010003\n"), 1);
  EXPECT_NE(out.find("line 1"), std::string::npos) << out;
  EXPECT_EQ(Run("states apply -", &out, "{\"entries\": [{\"identifier\": 1}]}"), 1);
  EXPECT_NE(out.find("entry 1"), std::string::npos) << out;
  EXPECT_EQ(Run("states apply " + dir_ + "/missing.json", &out), 1);
}

// What the station would not apply, or would refuse with a bare status, is refused before the
// update with what is wrong: no entries (list words alone are never applied), or identifiers
// the list lacks (found by a query first). Nothing changes.
TEST_F(PuxrasLists, ApplyRefusesWhatTheStationWouldNotApply) {
  struct Case {
    std::string input;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"words 5 6\n", {"holds no entry"}},
      {"# nothing\n\n", {"holds no entry"}},
      {"{\"words\": [5, 6], \"entries\": []}", {"holds no entry"}},
      {"0x00010001 0\n0x77 1\n0x00020003 0\n0x78 1\n",
       {"the state list has no identifier 0x00000077", "no identifier 0x00000078"}},
  };
  const nlohmann::json before = Json("states");
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Run("states apply -", &out, c.input), 1) << c.input << out;
    for (const std::string& part : c.says) {
      EXPECT_NE(out.find(part), std::string::npos) << c.input << "\n" << out;
    }
    EXPECT_EQ(out.find("status"), std::string::npos) << "no update was sent: " << out;
    EXPECT_EQ(Json("states"), before) << c.input;
  }
}

TEST_F(PuxrasLists, BothListsAreSavedToFilesOfTheStation) {
  std::string out;
  ASSERT_EQ(Run("states save 'C:\\RAS\\STATES.LST'", &out), 0) << out;
  ASSERT_EQ(Run("items save 'C:\\RAS\\ITEMS.LST'", &out), 0) << out;
  const std::string states = ReadBytes(Host("RAS/STATES.LST"));
  EXPECT_NE(states.find("state-list\r\nwords 1 0 3\r\n"), std::string::npos) << states;
  EXPECT_NE(states.find("  item 0x00020003 1 length=48 UNIT 03 PIN PAD\r\n"), std::string::npos)
      << states;
  const std::string items = ReadBytes(Host("RAS/ITEMS.LST"));
  EXPECT_NE(items.find("item-list\r\ngroup LOGS\r\n  item 0x00000101 PUX.DAT MESSAGE LOG\r\n"),
            std::string::npos)
      << items;

  // Saved again: refused without --overwrite (the service for the state list, the module's
  // own check for the item list), done with it.
  EXPECT_EQ(Run("states save 'C:\\RAS\\STATES.LST'", &out), 3);
  EXPECT_NE(out.find("status 6"), std::string::npos) << out;
  EXPECT_EQ(Run("items save 'c:\\ras\\items.lst'", &out), 3);
  EXPECT_NE(out.find("status 6"), std::string::npos) << out;
  ASSERT_EQ(Run("states apply -", &out, "0x00010001 0\n"), 0) << out;
  ASSERT_EQ(Run("states save --overwrite 'C:\\RAS\\STATES.LST'", &out), 0) << out;
  EXPECT_NE(ReadBytes(Host("RAS/STATES.LST")).find("item 0x00010001 0 PRT01"), std::string::npos);
  EXPECT_EQ(Run("items save 'C:\\RAS\\ITEMS.LST' --overwrite", &out), 0) << out;

  EXPECT_EQ(Run("states save 'C:\\NOFOLDER\\STATES.LST'", &out), 3);
  EXPECT_NE(out.find("status 7"), std::string::npos) << out;
  EXPECT_EQ(Run("items save 'C:\\NOFOLDER\\ITEMS.LST'", &out), 3);
  EXPECT_NE(out.find("status 9"), std::string::npos) << out;
}

TEST_F(PuxrasLists, TheItemListAsTableAndJson) {
  const nlohmann::json doc = Json("items");
  ASSERT_EQ(doc["entries"].size(), 9U);
  EXPECT_FALSE(doc.contains("words"));
  EXPECT_FALSE(doc["entries"][0].contains("state"));
  EXPECT_EQ(doc["entries"][4]["text"], "PROTOCOL.INI");
  EXPECT_EQ(doc["entries"][5]["group"], "DATA");
  std::string out;
  ASSERT_EQ(Run("items", &out), 0) << out;
  EXPECT_NE(out.find("SETTINGS    PUXNET.INI                0x00000202"), std::string::npos) << out;
}

// A group after one whose last item is shorter than another: the service puts it right
// after the items, the module looks for it by the last item's length times the count, and
// the group's entries do not appear.
TEST_F(PuxrasLists, TheTraversalRuleShows) {
  std::ofstream(dir_ + "/lists/states.txt", std::ios::trunc)
      << "state-list\ngroup SHORTLAST\nitem 1 1 length=100 LONG\nitem 2 1 SHORT\ngroup AFTER\nitem "
         "3 1 "
         "LOST\n";
  const nlohmann::json doc = Json("states");
  ASSERT_EQ(doc["entries"].size(), 2U) << doc.dump();
  EXPECT_EQ(doc["entries"][1]["text"], "SHORT");
}

TEST_F(PuxrasLists, ConfiguredFailuresReachTheRequesterAndTheLog) {
  std::ofstream(dir_ + "/station.toml", std::ios::app)
      << "\n[[raslists.answers]]\nrequest = 0x4A\nrc = 0x3000\ndetail = 42\n";
  std::string out;
  EXPECT_EQ(Run("items", &out), 3);
  EXPECT_NE(out.find("status 6"), std::string::npos) << out;
  ASSERT_EQ(Run("log --json", &out), 0) << out;
  const nlohmann::json entry = nlohmann::json::parse(out.substr(0, out.find('\n')), nullptr, false);
  EXPECT_EQ(entry["kind"], 2);
  EXPECT_EQ(entry["reason"], 0x1D);
  EXPECT_EQ(entry["code"], 0x3000);
  EXPECT_EQ(entry["extra"], 42);
}

}  // namespace
