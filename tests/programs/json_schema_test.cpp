// Each --json output of the programs against its schema in docs/json.md: every key of the
// output documented there with its type and in snake_case, every key not marked optional
// present, and the schema number in every output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "emu/station/station_init.h"
#include "tests/support/temp_station.h"
#include "tests/support/program_run.h"

namespace {

// One documented key. In path, [] stands for an element of an array and * for any single key; the
// type "any" accepts every type.
struct Row {
  std::string path;
  std::string type;
  bool optional;
};

// The rows of the table under the heading that starts with heading.
std::vector<Row> Schema(const std::string& heading) {
  // A file that cannot be opened yields no rows, which CheckAgainst reports as a missing table.
  std::ifstream in(std::string(PUX_SOURCE_DIR) + "/docs/json.md");
  std::vector<Row> rows;
  bool inside = false;
  // A row such as "| `a.b` | string, optional |" gives the path a.b, the type string and optional
  // set. A table's heading and rule lines have no backquoted first cell and are passed over.
  static const std::regex kRow(R"(^\| `([^`]+)` \| ([a-z]+)(, optional)? \|)");
  for (std::string line; std::getline(in, line);) {
    // Each third-level heading decides afresh, so the section ends at the next one. Only the start
    // is compared, and the heading may go on after it.
    if (line.rfind("### ", 0) == 0) inside = line.rfind("### " + heading, 0) == 0;
    std::smatch m;
    if (inside && std::regex_search(line, m, kRow)) rows.push_back({m[1], m[2], m[3].matched});
  }
  return rows;
}

std::string TypeOf(const nlohmann::json& v) {
  // The integer test must come before the general number test, because is_number is true for
  // integers as well.
  if (v.is_boolean()) return "boolean";
  if (v.is_number_integer()) return "integer";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// Every path of v with its type; an element of an array is path[], recorded itself only when
// it is a plain value.
void Flatten(const nlohmann::json& v, const std::string& path,
             std::map<std::string, std::string>* out) {
  // The root has no path and is not recorded. For {"a":[{"b":1}]} the result is a as array and
  // a[].b as integer, with no entry for a[]; for {"a":[1]} it is a as array and a[] as integer.
  if (!path.empty() &&
      !(v.is_object() && path.size() > 2 && path.substr(path.size() - 2) == "[]")) {
    (*out)[path] = TypeOf(v);
  }
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      Flatten(it.value(), path.empty() ? it.key() : path + "." + it.key(), out);
  } else if (v.is_array()) {
    for (const auto& e : v) Flatten(e, path + "[]", out);
  }
}

// Turns a documented path into a pattern for real ones: a[].* becomes a\[\]\.[^.\[]+, which
// matches a[].size but not a[].size.x, since * stops at a dot or bracket. Other characters are
// copied as they are, so a path should hold only letters, digits and underscores besides these.
std::regex PathPattern(const std::string& path) {
  std::string re;
  for (char c : path) {
    if (c == '*') {
      re += "[^.\\[]+";
    } else if (std::string(".[]").find(c) != std::string::npos) {
      re += std::string("\\") + c;
    } else {
      re += c;
    }
  }
  return std::regex(re);
}

// Checks both ways: every path of the output against the rows, then every required row against the
// output. A fatal failure returns from this function only, so the caller goes on with its next
// document.
void CheckAgainst(const std::string& heading, const nlohmann::json& doc) {
  const std::vector<Row> rows = Schema(heading);
  ASSERT_FALSE(rows.empty()) << "docs/json.md has no table for " << heading;
  // A missing schema key reads as 0 and fails here. value() throws on anything but an object, so
  // each document must be one at its top.
  EXPECT_EQ(doc.value("schema", 0), 1) << heading;
  std::map<std::string, std::string> paths;
  Flatten(doc, "", &paths);
  static const std::regex kSnake("[a-z][a-z0-9_]*");
  for (const auto& [path, type] : paths) {
    const Row* match = nullptr;
    for (const Row& r : rows) {
      // The first matching row wins, so in the table a row for a particular key has to stand
      // before a * row that would also match it.
      if (std::regex_match(path, PathPattern(r.path))) {
        match = &r;
        break;
      }
    }
    ASSERT_NE(match, nullptr) << heading << ": " << path << " is not documented";
    if (match->type != "any") {
      EXPECT_EQ(type, match->type) << heading << ": " << path;
    }
    // With the brackets removed, a[].b splits into the keys a and b. Keys matched by * are held to
    // snake_case as well.
    std::stringstream keys(std::regex_replace(path, std::regex(R"(\[\])"), ""));
    for (std::string key; std::getline(keys, key, '.');) {
      EXPECT_TRUE(std::regex_match(key, kSnake)) << heading << ": " << key;
    }
  }
  for (const Row& r : rows) {
    // These rows may rightly have no counterpart: optional keys, free keys, and elements of an
    // array that may be empty.
    if (r.optional || r.path.find('*') != std::string::npos ||
        r.path.substr(r.path.size() - 2) == "[]")
      continue;
    // A key is required only where its parent has content. For a[].b the parent is a[], and with
    // {"a":[]} no path starts with "a[].", so b is not missed.
    const std::size_t dot = r.path.rfind('.');
    const std::string parent = dot == std::string::npos ? "" : r.path.substr(0, dot);
    bool parent_there = parent.empty();
    for (const auto& entry : paths)
      parent_there = parent_there || entry.first.rfind(parent + ".", 0) == 0;
    if (parent_there) {
      EXPECT_EQ(paths.count(r.path), 1U) << heading << ": " << r.path << " is missing";
    }
  }
}

TEST(JsonSchema, EveryOutputMatchesItsDocumentedSchema) {
  const std::string dir = test::MakeTempDir("jsonschema");
  const std::string st = dir + "/st";
  std::string err, out;
  ASSERT_TRUE(emu::InitStation(st, &err)) << err;
  // Every puxras command first changes to the test's directory, so files it names without a path,
  // such as x.dat and states.json, land there and can be read by later commands.
  const std::string puxras = "cd " + dir + " && " + PUX_BIN_DIR + "/puxras --station " + st + " ";
  const std::string puxstation = std::string(PUX_BIN_DIR) + "/puxstation --station " + st + " ";
  // Entries of both kinds in the log, a transfer file to list and show.
  ASSERT_EQ(test::RunShell(puxstation + "remove-object '\\SEM\\PUXRAS.SEM' >/dev/null"), 0);
  ASSERT_EQ(test::RunShell(puxras + "--direct settings program RUN.EXE >/dev/null"), 0);
  ASSERT_EQ(test::RunShell(puxras + "--direct xfer 'C:\\RAS\\X.DAT' >/dev/null"), 0);
  ASSERT_EQ(test::RunShell(puxras + "--direct get 'C:\\RAS\\X.DAT' -o x.dat >/dev/null"), 0);

  struct Output {
    const char* heading;
    std::string command;
    bool lines;  // one object a line
  };
  // The commands run in this order on one station, and some need what an earlier one left: the
  // manifest comes from the get --all before it. The line added to station.toml stays there, so
  // that check is last.
  const Output outputs[] = {
      {"`puxras settings --json`", puxras + "--direct settings --json", false},
      {"`puxras audit --json`", puxras + "--direct audit --json", false},
      {"`puxras station --json`", puxras + "--direct station --json", false},
      {"`puxras states --json`", puxras + "--direct states --json", false},
      {"`puxras items --json`", puxras + "--direct items --json", false},
      {"`puxras files --json`", puxras + "--direct files --json", false},
      {"`puxras get --json`", puxras + "--direct get 'Message Log' -o ml --json", false},
      {"`puxras get --json`", puxras + "--direct get --all all --json 2>/dev/null", false},
      {"`puxras get --json`", "cat " + dir + "/all/manifest.json", false},
      {"`puxras get --json`", puxras + "--direct get 'C:\\NONE' -o none --json 2>/dev/null", false},
      {"`puxras log --json`", puxras + "log --json", true},
      {"`puxras xfer --json`", puxras + "--direct xfer 'C:\\RAS\\X.DAT' --overwrite --json", false},
      {"`puxras xfer --json`", puxras + "--direct settings audit-path 'C:\\RAS\\A.LOG' --json",
       false},
      {"`puxras xfer --json`", puxras + "--direct settings program NOWHERE.EXE --flag 1 --json",
       false},
      {"`puxras xfer --json`", puxras + "--direct audit on dcp smi --json", false},
      {"`puxras xfer --json`", puxras + "--direct audit off smi --json", false},
      {"`puxras xfer --json`", puxras + "--direct states save 'C:\\RAS\\S.LST' --overwrite --json",
       false},
      {"`puxras xfer --json`", puxras + "--direct items save 'C:\\RAS\\I.LST' --json", false},
      {"`puxras xfer --json`",
       puxras + "--direct states --json > states.json && " + puxras +
           "--direct states apply states.json --json",
       false},
      {"`puxras xfer-show --json`", puxras + "xfer-show x.dat --json", false},
      {"`puxras xfer-show --json`",
       "head -c 300 " + dir + "/x.dat > " + dir + "/cut.dat && " + puxras +
           "xfer-show cut.dat --json",
       false},
      {"`puxstation trace show --json`",
       puxstation + "trace on >/dev/null && " + puxras + "--direct station >/dev/null && " +
           puxstation + "trace show --json",
       true},
      {"`puxstation status --json`", puxstation + "status --json", false},
      {"`puxstation check --json`", puxstation + "check --json", false},
      {"`puxstation check --json`",
       "echo 'nonsense = 1' >> " + st + "/station.toml && " + puxstation + "check --json", false},
  };
  for (const Output& o : outputs) {
    // The exit status is not looked at, because some of these commands ask for things like a file
    // that is not there; what counts is that they still print a documented object.
    test::RunShell(o.command, &out);
    std::vector<std::string> docs;
    if (o.lines) {
      std::stringstream in(out);
      for (std::string line; std::getline(in, line);) docs.push_back(line);
      // Without this an output with no lines would leave nothing to check and pass. A single empty
      // document needs no such guard, as it fails to parse.
      EXPECT_GE(docs.size(), 2U) << o.command;
    } else {
      docs.push_back(out);
    }
    for (const std::string& text : docs) {
      // With exceptions turned off, bad JSON comes back as a discarded value, so the failure can
      // show the command and its text.
      const auto doc = nlohmann::json::parse(text, nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << o.command << "\n" << text;
      CheckAgainst(o.heading, doc);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
