// The station configuration reader: defaults, every validation, and inputs that must not
// crash it.
#include "emu/station/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "emu/station/config_schema.h"
#include "tests/support/temp_dir.h"

namespace emu {
namespace {

// The directories by file class that apply when the configuration has no [file_classes]. Class
// 0x0002 is the one a given list may not leave out, as it is the suite's home directory.
const std::map<u16, std::string> kDefaultClasses = {
    {0x0001, "C:\\NIR"},    {0x0002, "C:\\NIR"}, {0x0004, "C:\\IBMCOM"}, {0x0008, "C:\\"},
    {0x0040, "C:\\IBMLAN"}, {0x0200, "C:\\NIR"}, {0x0800, "C:\\IBMCOM"}};

const std::map<std::string, std::string> kDefaultEnvironment = {
    {"PATH", "C:\\OS2;C:\\NIR\\BIN"},
    {"DPATH", "C:\\OS2\\SYSTEM;C:\\NIR"},
    {"LIBPATH", "C:\\NIR\\DLL"}};

// Checks the parsed values but not cfg.text, which differs between the default text and an empty
// one though both must give these values. The dir argument is the station folder that the default
// drive is placed under.
void ExpectDefaults(const StationConfig& cfg, const std::string& dir) {
  EXPECT_EQ(cfg.drives, (std::map<char, std::string>{{'C', dir + "/drives/C"}}));
  EXPECT_EQ(cfg.environment, kDefaultEnvironment);
  EXPECT_EQ(cfg.country, 1);
  EXPECT_EQ(cfg.codepage, 437);
  EXPECT_EQ(cfg.file_classes, kDefaultClasses);
  EXPECT_EQ(cfg.max_sleep_ms, 0u);
  EXPECT_EQ(cfg.max_mutex_wait_ms, 0u);
  EXPECT_TRUE(cfg.faults.empty());
}

// What ParseConfig gives, or the message when it refuses.
struct Result {
  bool ok;
  StationConfig cfg;
  std::string err;
};

// Gives tests one value to look at instead of two output arguments. The default folder "/st"
// serves only as a prefix for the expected host paths.
Result Parse(const std::string& text, const std::string& dir = "/st") {
  Result r;
  r.ok = ParseConfig(text, dir, &r.cfg, &r.err);
  return r;
}

// "a.a.a...": one nested table per part.
std::string DeepKey(int parts) {
  // The first part is always there, so DeepKey(3) gives "a.a.a" and anything below 2 gives "a".
  std::string key = "a";
  for (int i = 1; i < parts; ++i) key += ".a";
  return key;
}

TEST(ConfigDefaults, DefaultTextParsesToTheDefaults) {
  const Result r = Parse(DefaultConfigText());
  ASSERT_TRUE(r.ok) << r.err;
  ExpectDefaults(r.cfg, "/st");
  // The text is kept word for word beside the parsed values.
  EXPECT_EQ(r.cfg.text, DefaultConfigText());
}

TEST(ConfigDefaults, EmptyTextGivesTheSameDefaults) {
  const Result r = Parse("");
  ASSERT_TRUE(r.ok) << r.err;
  ExpectDefaults(r.cfg, "/st");
}

// In tables with fixed keys, such as [country] and [waits], each key falls back on its own.
// Compare the next test, where the table as a whole is the value.
TEST(ConfigDefaults, KeysLeftOutInATableKeepTheirDefaults) {
  const Result r = Parse("[country]\ncodepage = 932\n[waits]\nmax_mutex_wait_ms = 50\n");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.cfg.country, 1);
  EXPECT_EQ(r.cfg.codepage, 932);
  EXPECT_EQ(r.cfg.max_sleep_ms, 0u);
  EXPECT_EQ(r.cfg.max_mutex_wait_ms, 50u);
}

// Tables whose keys are free, such as drive letters, variables and classes, are not merged with
// the defaults. Naming only D: therefore removes C:, and the classes have to be given too, because
// the default ones lie on C:.
TEST(ConfigDefaults, AGivenListReplacesTheDefaultList) {
  const Result r = Parse(
      "[drives]\nD = 'disk_d'\n"
      "[environment]\nPATH = 'D:\\BIN'\n"
      "[file_classes]\n2 = 'd:\\HOME'\n");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.cfg.drives, (std::map<char, std::string>{{'D', "/st/disk_d"}}));
  EXPECT_EQ(r.cfg.environment, (std::map<std::string, std::string>{{"PATH", "D:\\BIN"}}));
  // The drive letter is made upper case: the station takes its home drive from it.
  EXPECT_EQ(r.cfg.file_classes, (std::map<u16, std::string>{{2, "D:\\HOME"}}));
}

TEST(ConfigDrives, FoldersBecomeAbsoluteUnderTheStationFolder) {
  struct Case {
    const char* folder;
    const char* host;
  };
  // The folders are normalized as well as joined: "./d/../e" drops both "." and "d/..", and
  // "../shared/C" climbs out of "/st" to "/shared/C".
  const Case cases[] = {
      {"drives/C", "/st/drives/C"}, {"drives/C/", "/st/drives/C"},  // no trailing separator
      {"./d/../e", "/st/e"},        {"../shared/C", "/shared/C"},
      {"/srv/disk", "/srv/disk"},  // absolute folders stay
  };
  for (const Case& c : cases) {
    // The key is a small c, yet the drive is stored as C. It has to be this letter, since the
    // default file classes are still in force and need drive C:.
    const Result r = Parse(std::string("[drives]\nc = '") + c.folder + "'\n");
    ASSERT_TRUE(r.ok) << c.folder << ": " << r.err;
    EXPECT_EQ(r.cfg.drives, (std::map<char, std::string>{{'C', c.host}})) << c.folder;
  }
}

// Drive L: is the error log's unless the station turns that off; then [drives] may name it.
TEST(ConfigDrives, LetterLIsTheErrorLogsUnlessRemoteIsOff) {
  const Result shown = Parse("");
  ASSERT_TRUE(shown.ok) << shown.err;
  EXPECT_TRUE(shown.cfg.error_log_drive);
  // C is repeated because a given [drives] replaces the default list, and the default classes
  // would otherwise have no drive.
  const Result off = Parse("[drives]\nC = 'drives/C'\nL = 'drives/L'\n[errpr]\nremote = false\n");
  ASSERT_TRUE(off.ok) << off.err;
  EXPECT_FALSE(off.cfg.error_log_drive);
  EXPECT_EQ(off.cfg.drives.count('L'), 1U);
}

// A relative station folder is resolved against the current directory of the process, so the
// stored drive path no longer depends on it.
TEST(ConfigDrives, ARelativeStationFolderIsMadeAbsolute) {
  const Result r = Parse("", "some/station");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.cfg.drives.at('C'),
            (std::filesystem::current_path() / "some/station/drives/C").string());
}

// The prefix may be 0x or 0X and the digits of either case, so "0X00ff" is 255, while a bare 16 is
// sixteen and not 0x16. 0xFFFF is the largest class that fits. The slash in "C:/A" is accepted and
// kept as written.
TEST(ConfigClasses, KeysAreHexOrDecimal) {
  const Result r = Parse(
      "[file_classes]\n\"0x0002\" = 'C:\\NIR'\n\"0X00ff\" = 'C:/A'\n16 = 'C:\\B'\n"
      "\"0xFFFF\" = 'C:\\'\n");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.cfg.file_classes,
            (std::map<u16, std::string>{
                {2, "C:\\NIR"}, {0xFF, "C:/A"}, {16, "C:\\B"}, {0xFFFF, "C:\\"}}));
}

TEST(ConfigFaults, EntriesBecomeFaultSpecs) {
  const Result r = Parse(
      "[[faults]]\nop = 'open'\ncode = 5\n"
      "[[faults]]\nop = 'mutex_request'\nnth = 3\ncode = 640\nevery_after = true\n");
  ASSERT_TRUE(r.ok) << r.err;
  ASSERT_EQ(r.cfg.faults.size(), 2u);
  EXPECT_EQ(r.cfg.faults[0].op, FaultOp::Open);
  // Left out, nth is 1 and every_after is false, so the first entry concerns the first open alone.
  EXPECT_EQ(r.cfg.faults[0].nth, 1u);
  EXPECT_EQ(r.cfg.faults[0].code, 5u);
  EXPECT_FALSE(r.cfg.faults[0].every_after);
  EXPECT_EQ(r.cfg.faults[1].op, FaultOp::MutexRequest);
  EXPECT_EQ(r.cfg.faults[1].nth, 3u);
  EXPECT_EQ(r.cfg.faults[1].code, 640u);
  EXPECT_TRUE(r.cfg.faults[1].every_after);
}

// These sections pass the parser, and what they hold is checked here only through cfg.text, which
// must be the input unchanged.
TEST(ConfigOtherTables, AreLeftToTheirReadersAndKeptInTheText) {
  const std::string text =
      "[srd]\nunits = ['U1']\n[[workstations]]\nname = 'WS01'\n[security]\nenabled = true\n"
      "[[security.allow]]\nusers = ['root', 0]\nfunctions = [1]\n";
  const Result r = Parse(text);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.cfg.text, text);
}

// Each bad input is refused with a message that names the key (and where it could, the line).
TEST(ConfigRefuses, BadInputsWithAMessageNamingTheKey) {
  struct Case {
    std::string text;
    // A part of the expected message, so a case can leave out the line number or the end of a long
    // text.
    const char* fragment;
  };
  // 3 + 240 = 243 characters, one more than the limit of 242.
  const std::string long_dir = "C:\\" + std::string(240, 'D');
  const Case cases[] = {
      // drives
      {"[drives]\n1 = 'x'\n", "line 2: drives.1: a drive is one letter A-Z"},
      {"[drives]\nCD = 'x'\n", "drives.CD: a drive is one letter A-Z"},
      {"[drives]\nC = 5\n", "line 2: drives.C: must be a string"},
      {"[drives]\nC = ''\n", "drives.C: the folder must not be empty"},
      {"[drives]\nC = \"a\\u0000b\"\n", "drives.C: must not hold control characters"},
      {"[drives]\nc = 'a'\nC = 'b'\n", "drive C is given twice"},
      {"[drives]\nD = 'drives/D'\n", "the default classes are on drive C:"},
      {"[drives]\nC = 'drives/C'\nl = 'drives/L'\n",
       "line 3: drives.L: drive L: shows the error log to requesters"},
      {"drives = 'C'\n", "drives: must be a table"},
      // environment
      {"[environment]\nPATH = 3\n", "environment.PATH: must be a string"},
      {"[environment]\nPATH = 'a'\npath = 'b'\n", "environment.path: this variable is given twice"},
      {"[environment]\n\"A=B\" = 'x'\n", "environment.A=B: a variable name must be"},
      // country
      {"[country]\ncountry = 70000\n", "country.country: must be an integer 0..65535, not 70000"},
      {"[country]\ncodepage = -1\n", "country.codepage: must be an integer 0..65535"},
      {"[country]\ncodepage = '437'\n", "country.codepage: must be an integer"},
      {"[country]\ncode_page = 437\n",
       "country.code_page: unknown key: did you mean codepage? (known: country, codepage)"},
      // file classes
      {"[file_classes]\n2 = 'C:\\NIR'\nxyz = 'C:\\'\n", "line 3: file_classes.xyz: a file class"},
      {"[file_classes]\n2 = 'C:\\NIR'\n\"0x10000\" = 'C:\\'\n",
       "file_classes.0x10000: a file class"},
      {"[file_classes]\n2 = 'C:\\NIR'\n0 = 'C:\\'\n", "file_classes.0: a file class"},
      {"[file_classes]\n2 = 'C:\\NIR'\n\"0x\" = 'C:\\'\n", "file_classes.0x: a file class"},
      {"[file_classes]\n\"0x0001\" = 'C:\\NIR'\n", "class \"0x0002\", the suite's home directory"},
      {"[file_classes]\n2 = 'NIR'\n", "file_classes.2: must be an OS/2 path with a drive letter"},
      {"[file_classes]\n2 = 'C:NIR'\n", "file_classes.2: must be an OS/2 path with a drive letter"},
      {"[file_classes]\n2 = 7\n", "file_classes.2: must be a string"},
      {"[file_classes]\n2 = 'C:\\N*R'\n", "file_classes.2: holds a character OS/2 does not allow"},
      {"[file_classes]\n2 = 'D:\\NIR'\n", "file_classes.2: drive D: is not one of [drives]"},
      {"[file_classes]\n2 = 'C:\\A'\n\"0x0002\" = 'C:\\B'\n", "this class is given twice"},
      {"[file_classes]\n2 = '" + long_dir + "'\n", "file_classes.2: is longer than 242"},
      // waits
      {"[waits]\nmax_sleep_ms = -5\n", "waits.max_sleep_ms: must be an integer 0..4294967295"},
      {"[waits]\nmax_mutex_wait_ms = 1.5\n", "waits.max_mutex_wait_ms: must be an integer"},
      {"[waits]\nmax_mutex_wait_ms = 4294967E95\n", "waits.max_mutex_wait_ms: must be an integer"},
      {"[waits]\nmax_sleep = 5\n", "waits.max_sleep: unknown key"},
      {"waits = 3\n", "waits: must be a table"},
      // faults
      {"[[faults]]\nop = 'opne'\ncode = 5\n",
       "faults[1].op: unknown operation \"opne\" (known: open,"},
      {"[[faults]]\nop = 'open'\nnth = 0\ncode = 5\n", "faults[1].nth: must be an integer 1.."},
      {"[[faults]]\nop = 'open'\n", "faults[1].code: is missing"},
      {"[[faults]]\ncode = 5\n", "faults[1].op: is missing"},
      {"[[faults]]\nop = 'open'\ncode = 0\n", "faults[1].code: must be an integer 1.."},
      {"[[faults]]\nop = 3\ncode = 5\n", "faults[1].op: must be a string"},
      {"[[faults]]\nop = 'open'\ncode = 5\nevery_after = 'yes'\n",
       "faults[1].every_after: must be true or false"},
      {"[[faults]]\nop = 'open'\ncode = 5\nnht = 2\n", "faults[1].nht: unknown key"},
      {"[[faults]]\nop = 'read'\ncode = 5\n[[faults]]\nop = 'read'\ncode = 6\n",
       "faults[2].op: \"read\" is armed already by faults[1]"},
      {"faults = 3\n", "faults: must be an array of tables"},
      {"faults = [1]\n", "faults: must be an array of tables, each written [[faults]]"},
      // the stand-ins' sections
      {"[srd]\nsocket = 'srd.sock'\n", "line 2: srd.socket: unknown key"},
      {"[security.users]\nx = 1\n", "line 1: security.users: unknown key"},
      {"[bogus]\nx = 1\n", "line 1: bogus: unknown section"},
      // the top level
      {"max_sleep_ms = 5\n", "max_sleep_ms: unknown key at the top level"},
      // not TOML at all
      {"[drives\nC = 'x'\n", "line 1, column"},
      {"C = \n", "line 1, column"},
      {"\xff\xfe[drives]\n", "line 1, column"},
      {"a = " + std::string(1000, '['), "line 1, column"},
      {DefaultConfigText().substr(0, DefaultConfigText().find("drives/C") + 3), "line 10, column"},
      {DeepKey(50000) + " = 1\n", "line 1: a key has more than 8 dotted parts"},
      {"[srd]\n[" + DeepKey(50000) + "]\n", "line 2: a key has more than 8 dotted parts"},
  };
  for (const Case& c : cases) {
    StationConfig cfg;
    // 77 is neither the default nor a value in the cases, so finding it afterwards shows that a
    // refused text leaves the caller's configuration untouched.
    cfg.country = 77;
    std::string err;
    EXPECT_FALSE(ParseConfig(c.text, "/st", &cfg, &err)) << c.text;
    EXPECT_NE(err.find(c.fragment), std::string::npos) << "input:\n"
                                                       << c.text << "\nmessage:\n"
                                                       << err << "\nexpected: " << c.fragment;
    EXPECT_EQ(cfg.country, 77) << "a refused text left its mark: " << c.text;
  }
}

TEST(ConfigRefuses, EveryProblemOnALineOfItsOwn) {
  const Result r = Parse("[country]\ncountry = 'x'\n[waits]\nmax_sleep_ms = -1\n");
  ASSERT_FALSE(r.ok);
  // Both problems come from one parse, in the order of their lines, with a newline between them
  // and none at the end. The whole message is compared, so the wording, including the offending
  // value, is fixed here.
  EXPECT_EQ(r.err,
            "line 2: country.country: must be an integer 0..65535, not the string \"x\"\n"
            "line 4: waits.max_sleep_ms: must be an integer 0..4294967295, not -1");
}

// Dots inside strings, comments and numbers are not key parts; a long dotted key of quoted
// parts is.
TEST(ConfigKeyDepth, CountsOnlyTheDotsOfKeys) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Forty dots are far over the limit of 8 parts, so a text is refused at once if its dots are
  // taken for those of a key.
  const std::string dots(40, '.');
  // Eight parts, a to h, are the most allowed, and the ninth, i, is refused in a table heading, in
  // an inline table and with quoted parts. Inside the multi-line strings stands a line that looks
  // like a key and a value, which a scan line by line would miscount. The escaped quotes check
  // that a string is not taken to end too early.
  const Case cases[] = {
      {"[srd]\npath = \"a" + dots + "b\"\n", true},
      {"[srd]\npath = 'a" + dots + "b'\n", true},
      {"[srd]\nnote = \"\"\"\nx" + dots + "y = 1\n\"\"\"\n", true},
      {"[srd]\nnote = '''\nx" + dots + "y = 1\n'''\n", true},
      {"[srd]\nq = \"say \\\"" + dots + "\\\"\"\n", true},
      {"# a" + dots + "b\n", true},
      {"[srd]\nv = [1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5]\n", true},
      {"[a.b.c.d.e.f.g.h]\n", true},
      {"[a.b.c.d.e.f.g.h.i]\n", false},
      {"x = { a.b.c.d.e.f.g.h.i = 1 }\n", false},
      {"\"a\".\"b\".'c'.d.e.f.g.h.i = 1\n", false},
  };
  for (const Case& c : cases) {
    const Result r = Parse(c.text);
    // Looks only for the depth message and not at r.ok, since a text within the limit may still be
    // refused for another reason, such as an unknown section.
    EXPECT_EQ(r.err.find("dotted parts") == std::string::npos, c.ok) << c.text << "\n" << r.err;
  }
}

// Every prefix of the default text, and the text with each byte replaced, is either read or
// refused with a message: nothing crashes and a refusal always says something.
TEST(ConfigRobustness, TruncatedAndAlteredDefaultText) {
  const std::string& text = DefaultConfigText();
  // The bound is inclusive, so both the empty text and the full one are tried. Cuts fall in the
  // middle of keys, strings and headings.
  for (std::size_t n = 0; n <= text.size(); ++n) {
    StationConfig cfg;
    std::string err;
    if (!ParseConfig(text.substr(0, n), "/st", &cfg, &err)) {
      EXPECT_FALSE(err.empty()) << n;
    }
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each byte upsets something different: a control character, an opened or closed string, a
    // table or array, a UTF-8 lead byte with no continuation, and a dot that can split a key or a
    // number. Every position is parsed five times, so the running time grows quickly with the
    // length of the default text.
    for (char b : {'\0', '"', '[', '\xC3', '.'}) {
      std::string altered = text;
      // Replaces a byte and never inserts one, so the length stays the same.
      altered[i] = b;
      StationConfig cfg;
      std::string err;
      if (!ParseConfig(altered, "/st", &cfg, &err)) {
        EXPECT_FALSE(err.empty()) << i;
      }
    }
  }
}

TEST(ConfigLoad, ReadsStationTomlOfTheFolder) {
  TempDir dir;
  ASSERT_TRUE(WriteBytes(dir / "station.toml", "[country]\ncodepage = 949\n"));
  StationConfig cfg;
  std::string err;
  ASSERT_TRUE(LoadConfig(dir.path().string(), &cfg, &err)) << err;
  EXPECT_EQ(cfg.codepage, 949);
  // The default drive is placed under the folder that was loaded, so the folder passed in also
  // serves as the station folder.
  EXPECT_EQ(cfg.drives.at('C'), dir / "drives/C");
}

TEST(ConfigLoad, MessagesNameTheFile) {
  TempDir dir;
  const std::string file = dir / "station.toml";
  StationConfig cfg;
  std::string err;
  EXPECT_FALSE(LoadConfig(dir.path().string(), &cfg, &err));
  // The end of the message is the system's own text for a missing file.
  EXPECT_EQ(err, file + ": cannot open: No such file or directory");

  ASSERT_TRUE(WriteBytes(file, "[drives]\nC = 1\nD = 2\n"));
  EXPECT_FALSE(LoadConfig(dir.path().string(), &cfg, &err));
  // Each line of the message gets the file name, not just the first. Equality also shows that the
  // text left in err by the failed call above was replaced and not added to.
  EXPECT_EQ(err, file + ": line 2: drives.C: must be a string\n" + file +
                     ": line 3: drives.D: must be a string");
}

// On Linux a folder can be opened for reading like a file, so a successful open alone would not
// catch this; the message has to say what is wrong.
TEST(ConfigLoad, RefusesAFolderInPlaceOfTheFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "station.toml");
  StationConfig cfg;
  std::string err;
  EXPECT_FALSE(LoadConfig(dir.path().string(), &cfg, &err));
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
}

// docs/station-config.md documents the schema's sections and keys, no more and no fewer: a
// heading "### [name]" or "#### [[name]]" opens a section, and each row of a table headed
// "| Key |" whose first cell is `name` documents a key of it.
TEST(ConfigSchema, TheDocumentedKeysAreTheSchemasKeys) {
  // The path is joined from adjacent literals, so PUX_SOURCE_DIR must be defined as a quoted
  // string.
  const std::string doc = ReadBytes(PUX_SOURCE_DIR "/docs/station-config.md");
  ASSERT_FALSE(doc.empty());
  // Takes two to four hash signs and one or two brackets, so "#### [[security.allow]]" gives
  // "security.allow". A name with a digit or a capital letter would not match and its section
  // would seem undocumented.
  const std::regex heading(R"(^#{2,4} \[\[?([a-z_.]+)\]\]?)");
  // The spacing counts: one space on each side of the quoted name, or the row is passed over.
  const std::regex row(R"(^\| `([a-z_]+)` \|)");
  std::set<std::string> doc_sections;
  std::set<std::pair<std::string, std::string>> doc_keys;
  // The last bracketed heading seen. Headings without brackets do not clear it, so a key table
  // below one still belongs to the section before.
  std::string section;
  bool key_table = false;
  std::istringstream lines(doc);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, heading)) {
      section = m[1];
      doc_sections.insert(section);
    } else if (line.rfind("| Key |", 0) == 0) {
      key_table = true;
    } else if (line.rfind("|", 0) != 0) {
      key_table = false;
    } else if (key_table && std::regex_search(line, m, row)) {
      // A key row before the first section heading would be filed under an empty name.
      EXPECT_FALSE(section.empty()) << line;
      doc_keys.insert({section, m[1]});
    }
  }
  std::set<std::string> schema_sections;
  for (const ConfigSection& sec : ConfigSections()) schema_sections.insert(std::string(sec.name));
  std::set<std::pair<std::string, std::string>> schema_keys;
  for (const ConfigKey& k : ConfigKeys()) {
    schema_keys.insert({std::string(k.section), std::string(k.key)});
  }
  EXPECT_EQ(doc_sections, schema_sections);
  // The keys are compared in both directions, one by one, so a failure names the key and the side
  // that lacks it. Both sides are sets, so a key documented twice in one section is not noticed.
  for (const auto& k : schema_keys) {
    EXPECT_EQ(doc_keys.count(k), 1u) << "not documented: " << k.first << "." << k.second;
  }
  for (const auto& k : doc_keys) {
    EXPECT_EQ(schema_keys.count(k), 1u)
        << "documented, not in the schema: " << k.first << "." << k.second;
  }
}

}  // namespace
}  // namespace emu
