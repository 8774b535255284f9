// The programs' help, --version and the answer to a mistyped command, as a user sees them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/temp_station.h"
#include "tests/support/program_run.h"

namespace {

std::string Bin(const std::string& program) { return std::string(PUX_BIN_DIR) + "/" + program; }

// Length in bytes of the longest line, without its newline; 0 for empty text.
std::size_t LongestLine(const std::string& text) {
  std::istringstream in(text);
  std::size_t longest = 0;
  for (std::string line; std::getline(in, line);) longest = std::max(longest, line.size());
  return longest;
}

TEST(CommandHelp, VersionNamesTheProgramAndTheSuite) {
  for (const char* program : {"puxras", "puxstation"}) {
    std::string out;
    ASSERT_EQ(test::RunShell(Bin(program) + " --version", &out), 0) << program;
    // rfind with position 0 tests only the start of the text, so the output has to begin with, for
    // example, "puxras 1.".
    EXPECT_EQ(out.rfind(std::string(program) + " 1.", 0), 0U) << out;
    EXPECT_NE(out.find("suite NIR 4.1.3"), std::string::npos) << out;
  }
}

// Every command's help fits the width it is given, ends with an example and lists the
// program's own options.
TEST(CommandHelp, EveryCommandsHelpIsWrappedWithAnExampleAndTheProgramsOptions) {
  struct Program {
    const char* name;
    std::vector<const char*> commands;
    const char* own_option;
  };
  // A new command has to be added to its program's list here to have its help checked. own_option
  // is searched for as literal text, value word included, so renaming SECONDS or DIR in the help
  // changes this table too.
  const Program programs[] = {
      {"puxras",
       {"raw", "log", "settings", "audit", "station", "xfer", "xfer-show", "states", "items",
        "files", "get"},
       "--timeout SECONDS"},
      {"puxstation",
       {"init", "check", "run", "status", "reset", "remove-object", "audit-event"},
       "--station DIR"},
  };
  for (const Program& p : programs) {
    for (const char* command : p.commands) {
      for (const char* columns : {"60", "100"}) {
        std::string by_help, by_flag;
        // Set in front of the command, COLUMNS holds for that one run only. The same text is
        // turned into a number below, so "60" allows no line longer than 60 bytes.
        const std::string env = std::string("COLUMNS=") + columns + " ";
        ASSERT_EQ(test::RunShell(env + Bin(p.name) + " help " + command, &by_help), 0) << command;
        ASSERT_EQ(test::RunShell(env + Bin(p.name) + " " + command + " --help", &by_flag), 0);
        EXPECT_EQ(by_help, by_flag) << command;
        EXPECT_LE(LongestLine(by_help), std::stoul(columns)) << p.name << " " << command << "\n"
                                                             << by_help;
        // The example must start on the line after its heading, indented by two spaces, and call
        // the program by name.
        EXPECT_NE(by_help.find("Example:\n  " + std::string(p.name) + " "), std::string::npos)
            << command;
        EXPECT_NE(by_help.find(p.own_option), std::string::npos) << command;
        EXPECT_EQ(by_help.find(" INT"), std::string::npos) << command << ": types in words";
      }
    }
  }
  std::string out;
  ASSERT_EQ(test::RunShell("COLUMNS=72 " + Bin("puxras") + " help", &out), 0);
  EXPECT_LE(LongestLine(out), 72U) << out;
  EXPECT_NE(out.find("xfer-show"), std::string::npos) << out;
}

TEST(CommandHelp, AMistypedCommandGetsTheNearestOne) {
  struct Case {
    const char* program;
    const char* args;
    const char* message;
  };
  // The cases cover a dropped letter, swapped letters, a mistake after help, and a word near no
  // command, which gets a pointer to the list instead of a guess. In the gte case the values
  // /tmp/x and 5 belong to options and must not be taken for the command.
  const Case cases[] = {
      {"puxras", "setings", "puxras: unknown command 'setings'; did you mean 'settings'?\n"},
      {"puxras", "--station /tmp/x --timeout 5 gte",
       "puxras: unknown command 'gte'; did you mean 'get'?\n"},
      {"puxras", "help fils", "puxras: unknown command 'fils'; did you mean 'files'?\n"},
      {"puxras", "frobnicate",
       "puxras: unknown command 'frobnicate'; 'puxras help' lists the commands\n"},
      {"puxstation", "stauts", "puxstation: unknown command 'stauts'; did you mean 'status'?\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    // With stderr merged into the output, the comparison covers everything the program prints, so
    // an extra usage text would fail it. A mistyped command exits with 2.
    EXPECT_EQ(test::RunShell(Bin(c.program) + " " + c.args + " 2>&1", &out), 2) << c.args;
    EXPECT_EQ(out, c.message);
  }
}

}  // namespace
