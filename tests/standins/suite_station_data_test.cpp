// The stand-ins behind function 2: the workstation list, the version, the data-file services
// and the file classes, as the configuration sets them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "emu/station/station.h"
#include "emu/suite/suite_files.h"
#include "emu/suite/workstation_list.h"
#include "rassrd/platform/suite.h"
#include "tests/support/temp_station.h"
#include "tests/support/program_run.h"

namespace {

// One list entry copied out of the shared bytes. The two texts keep the full width of their
// fields, trailing NULs included, so comparing them checks the padding as well as the words.
struct Entry {
  bool active;
  std::string name;
  std::string node;
};

// Copies the four bytes instead of casting the pointer, so the field need not be aligned. The
// value is read in the host's byte order.
u32 Get32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// Walks the list from its first entry by the 32-bit link at offset 112, and a zero link ends it.
// The link is widened to a pointer, so this works only while the entries lie below 4 GiB.
// Addresses are appended to the caller's vector, which is not cleared first.
std::vector<Entry> ReadList(std::vector<const u8*>* addresses = nullptr) {
  std::vector<Entry> out;
  for (auto* e = static_cast<const u8*>(WS_List_Man_Read()); e != nullptr;
       e = reinterpret_cast<const u8*>(static_cast<std::uintptr_t>(Get32(e + 112)))) {
    // The flag is a 16-bit little-endian word at 14, and any non-zero value counts as active. The
    // node field takes 14 bytes from 98 and so ends at 112, just where the link begins.
    out.push_back({(e[14] | (e[15] << 8)) != 0,
                   std::string(reinterpret_cast<const char*>(e + 22), 24),
                   std::string(reinterpret_cast<const char*>(e + 98), 14)});
    if (addresses != nullptr) addresses->push_back(e);
  }
  return out;
}

// The text must not be longer than n: the subtraction is unsigned and would wrap to a huge count.
std::string Padded(const std::string& s, std::size_t n) {
  return s + std::string(n - s.size(), '\0');
}

std::string ReadHost(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class SuiteStationData : public ::testing::Test {
 protected:
  // The member st_ is built before this body runs, so the station exists by the time it is
  // entered.
  SuiteStationData() { emu::StationEnterHome(); }
  // Replaces the whole configuration, as the callback ignores the old text. Sections a test leaves
  // out are therefore gone, not kept from the default file. The station is entered again
  // afterwards.
  void Configure(const std::string& text) {
    st_.Reconfigure([text](const std::string&) { return text; });
    emu::StationEnterHome();
  }
  test::TempStation st_;
};

TEST_F(SuiteStationData, TheDefaultListHasFourEntriesOneInactive) {
  const auto list = ReadList();
  ASSERT_EQ(list.size(), 4U);
  EXPECT_EQ(list[0].name, Padded("TELLER01", 24));
  EXPECT_EQ(list[0].node, Padded("NIRWS01", 14));
  EXPECT_FALSE(list[2].active);
  EXPECT_TRUE(list[3].active);
}

TEST_F(SuiteStationData, TheListFollowsTheConfigurationAndCutsLongTexts) {
  Configure(
      "[[workstations]]\nname = 'A-NAME-OF-TWENTY-ONE'\nnode = 'NODE-OF-FIFTEEN'\n"
      "[[workstations]]\nname = 'OFF'\nactive = false\n"
      "[[workstations]]\nnode = 'N3'\n");
  std::vector<const u8*> at;
  const auto list = ReadList(&at);
  ASSERT_EQ(list.size(), 3U);
  // The 20 characters given are cut to 16 although the field holds 24. The node's 15 are cut to
  // 13, which leaves a NUL at the end of its 14 bytes.
  EXPECT_EQ(list[0].name, Padded("A-NAME-OF-TWENTY", 24));
  EXPECT_EQ(list[0].node, Padded("NODE-OF-FIFTE", 14));
  // This entry gives no active key, so the flag is on unless the configuration turns it off.
  EXPECT_TRUE(list[0].active);
  EXPECT_FALSE(list[1].active);
  EXPECT_EQ(list[1].node, std::string(14, '\0'));
  EXPECT_EQ(list[2].name, std::string(24, '\0'));
  EXPECT_EQ(at[1] - at[0], 128);
  Configure("[[workstations]]\nname = 'ONLY'\n");
  ASSERT_EQ(ReadList().size(), 1U) << "a changed configuration builds the list anew";
  Configure("[country]\ncodepage = 437\n");
  EXPECT_EQ(WS_List_Man_Read(), nullptr) << "no entries: an empty list";
}

TEST_F(SuiteStationData, AtMost256EntriesAreKept) {
  std::string text;
  // 300 entries must stay above the capacity, or the cut is no longer exercised.
  for (int i = 0; i < 300; ++i) text += "[[workstations]]\nname = 'W" + std::to_string(i) + "'\n";
  Configure(text);
  EXPECT_EQ(ReadList().size(), emu::kWorkstationListCapacity);
}

TEST_F(SuiteStationData, AnotherProcessFindsTheListAtTheSameAddress) {
  const auto* first = static_cast<const u8*>(WS_List_Man_Read());
  ASSERT_NE(first, nullptr);
  const std::string peer = std::string(PUX_BIN_DIR) + "/station_peer " + st_.dir();
  std::string out;
  // The single quotes keep the shell from taking the backslashes of the name.
  ASSERT_EQ(test::RunShell(peer + " addr '\\SHAREMEM\\PUXCPMAN.WSL'", &out), 0);
  // The peer prints the start of the area in hex; the first entry follows 64 bytes into it.
  EXPECT_EQ(std::stoull(out, nullptr, 16) + 64, reinterpret_cast<std::uintptr_t>(first));
  // Offset 64 + 22 = 86 is the first byte of the first entry's name, the T of TELLER01, which the
  // peer prints as a decimal number.
  ASSERT_EQ(
      test::RunShell(peer + " read '\\SHAREMEM\\PUXCPMAN.WSL' " + std::to_string(64 + 22), &out),
      0);
  EXPECT_EQ(std::stoi(out), 'T');
}

TEST_F(SuiteStationData, TheVersionIsTenBytesFromTheConfiguration) {
  struct Case {
    std::string config;
    std::string area;
  } cases[] = {
      {"", Padded("NIR 4.1.3", 10)},
      {"[cdfxf]\nversion = 'V2'\n", Padded("V2", 10)},
      {"[cdfxf]\nversion = 'TWELVE-CHARS'\n", "TWELVE-CHA"},
  };
  for (const Case& c : cases) {
    Configure(c.config);
    char area[12];
    // The fill shows which bytes the call touched. A version of 12 characters keeps its first 10
    // with no terminator, so the area is compared by length and not as a C string.
    std::memset(area, 0x55, sizeof area);
    get_nir_version(area);
    EXPECT_EQ(std::string(area, 10), c.area) << c.config;
    EXPECT_EQ(area[10], 0x55) << "nothing past the ten bytes";
  }
}

TEST_F(SuiteStationData, TheDataFileServicesWriteTheWorkFileOrFailAsConfigured) {
  const std::string work = st_.Host("NIR/PUXCDFXG.DAT");
  EXPECT_EQ(write_PPAT(), 0);
  EXPECT_EQ(ReadHost(work), emu::PpatText());
  EXPECT_NE(emu::PpatText().find("BACKOFFICE       NIRWS03       inactive\r\n"), std::string::npos);
  EXPECT_EQ(emu::PpatText().back(), '\x1A');
  // Both services write the same work file, so each result has to be read before the next call
  // replaces it.
  EXPECT_EQ(write_obrin(), 0);
  EXPECT_EQ(ReadHost(work), emu::ObrinText());
  EXPECT_NE(emu::ObrinText().find("UNIT     UNIT-0002-CD\r\n"), std::string::npos);
  Configure("[cdfxf]\nwrite_ppat_rc = 5\nwrite_obrin_rc = 31\n");
  // The successful calls above left the file behind; without removing it the last check could not
  // tell whether a failing call wrote anything.
  std::filesystem::remove(work);
  EXPECT_EQ(write_PPAT(), 5);
  EXPECT_EQ(write_obrin(), 31);
  EXPECT_FALSE(std::filesystem::exists(work)) << "a failing service writes nothing";
}

TEST_F(SuiteStationData, GetFullpathServesEveryClassOfTheTransferFile) {
  struct Case {
    u16 cls;
    const char* name;
    std::string path;
    u16 rc;
  } cases[] = {
      {0x0008, "CONFIG.SYS", "C:\\CONFIG.SYS", 0},
      {0x0004, "PROTOCOL.INI", "C:\\IBMCOM\\PROTOCOL.INI", 0},
      {0x0040, "NETWORK.INI", "C:\\IBMLAN\\NETWORK.INI", 0},
      {0x0002, "PUXLOCAL.INI", "C:\\NIR\\PUXLOCAL.INI", 0},
      {0x0200, "PUXNET.INI", "C:\\NIR\\PUXNET.INI", 0},
      {0x0800, "LANTRAN.LOG", "C:\\IBMCOM\\LANTRAN.LOG", 0},
      {0x0001, "STATION.CXD", "C:\\NIR\\STATION.CXD", 0},
      {0x0400, "ODD.DAT", "ODD.DAT", 1},
  };
  for (const Case& c : cases) {
    char out[256];
    EXPECT_EQ(get_fullpath(c.cls, out, c.name), c.rc) << c.name;
    EXPECT_EQ(std::string(out), c.path);
    if (c.rc == 0) {
      // Turns the OS/2 path into one below the folder of drive C: "C:\IBMCOM\PROTOCOL.INI" loses
      // its first three characters and becomes "IBMCOM/PROTOCOL.INI".
      std::string host = c.path.substr(3);
      for (char& ch : host) ch = ch == '\\' ? '/' : ch;
      EXPECT_TRUE(std::filesystem::exists(st_.Host(host))) << c.path << ": a new station has it";
    }
  }
}

}  // namespace
