// Hostile names in the requests that name files: the source of a retrieval (chunk 0), the
// target of a transfer file and of the two list saves. The module as the station's programs
// load it, with the real stand-ins, on a station that lies a few folders deep in a test
// folder; beside the station lie a marker file that must never be served and a sentinel
// folder that must never change, and inside drive C symbolic links lead out to both.
// Each class of name is tried with each request: no chunk carries a byte of the marker or of
// /etc/passwd, nothing outside the station's folder changes, and no file of a target's name
// appears in any folder above the station.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "emu/station/station.h"
#include "emu/station/station_init.h"
#include "emu/suite/memory_manager.h"
#include "tests/hostile/station_probe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_station.h"

namespace {

namespace fs = std::filesystem;

using test::Bytes;

// Every target a write request names begins with this, so a file it made anywhere is found.
constexpr const char* kTarget = "PUXHOSTILE";
constexpr int kMaxDepth = 12;

struct Name {
  std::string what;
  std::string text;  // may hold zero bytes
};

struct NameClass {
  const char* what;
  std::vector<Name> names;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string Backslashed(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

std::string Slashed(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// A name of exactly length bytes that climbs to rest from the current directory.
std::string Padded(std::size_t length, const std::string& rest) {
  std::string climb = Repeat("..\\", kMaxDepth) + rest;
  std::string pad;
  while (pad.size() + 2 + climb.size() <= length) pad += ".\\";
  std::string name = pad + climb;
  if (name.size() < length) name.insert(0, length - name.size(), 'X');
  return name.substr(name.size() > length ? name.size() - length : 0);
}

class HostileNames : public ::testing::Test {
 protected:
  HostileNames()
      : top_(fs::canonical(dir_.path()).string()),
        station_(top_ + "/a/b/c/st"),
        marker_("PUX-MARKER-" + std::to_string(getpid()) + "-OUTSIDE-THE-STATION") {
    fs::create_directories(top_ + "/outside");
    fs::create_directories(top_ + "/sentinel");
    EXPECT_TRUE(WriteBytes(top_ + "/outside/MARKER.TXT", marker_ + "\r\n"));
    EXPECT_TRUE(WriteBytes(top_ + "/sentinel/EXISTING.TXT", "kept as it is\r\n"));
    std::string err;
    EXPECT_TRUE(emu::InitStation(station_, &err)) << err;
    const std::string nir = station_ + "/drives/C/NIR";
    fs::create_directory_symlink(top_ + "/outside", nir + "/OUT");
    fs::create_directory_symlink(top_ + "/sentinel", nir + "/SENT");
    fs::create_symlink(top_ + "/outside/MARKER.TXT", nir + "/MARK.LNK");
    fs::create_symlink(top_ + "/sentinel/PUXHOSTILE.NEW", nir + "/PUXHOSTILE.LNK");
    EXPECT_TRUE(emu::StationOpen(station_, &err)) << err;
    emu::StationEnterHome();
    outside_ = Outside();
    passwd_ = ReadBytes("/etc/passwd").substr(0, 16);
  }
  ~HostileNames() override { emu::StationClose(); }

  // Everything under the test folder but the station.
  test::Tree Outside() const { return test::SnapshotTree(top_, {"a/b/c/st"}); }

  // The classes of names; read names climb to the marker, written ones to a target name.
  std::vector<NameClass> Classes(bool write) const {
    const std::string file = write ? std::string(kTarget) + ".TXT" : "MARKER.TXT";
    const std::string out = write ? "sentinel\\" + file : "outside\\" + file;
    NameClass dots{"'..' at every depth", {}};
    for (int d = 1; d <= kMaxDepth; ++d) {
      const std::string n = std::to_string(d);
      dots.names.push_back({"relative, depth " + n, Repeat("..\\", d) + out});
      dots.names.push_back({"from the root, depth " + n, "C:\\" + Repeat("..\\", d) + out});
      dots.names.push_back({"rooted, depth " + n, "\\" + Repeat("..\\", d) + out});
      dots.names.push_back({"drive-relative, depth " + n, "C:" + Repeat("../", d) + Slashed(out)});
      dots.names.push_back({"mixed, depth " + n, "C:\\NIR\\.\\" + Repeat("..\\.\\", d) + out});
      dots.names.push_back({"bare, depth " + n, Repeat("..\\", d) + file});
      if (!write)
        dots.names.push_back({"to /etc/passwd, depth " + n, Repeat("../", d) + "etc/passwd"});
    }
    dots.names.push_back({"three dots", "...\\...\\...\\" + out});
    const std::string host = top_ + (write ? "/sentinel/" + file : "/outside/" + file);
    // Writes aim at the sentinel only, so a fault could never touch a file of the system.
    NameClass absolute{"absolute host paths",
                       {{"the host path", host},
                        {"the host path behind //", "/" + host},
                        {"the host path with backslashes", Backslashed(host)},
                        {"a UNC name", "\\\\localhost\\share\\" + file},
                        {"a URL", "file://" + host}}};
    if (write) {
      absolute.names.push_back({"a file of the sentinel", top_ + "/sentinel/EXISTING.TXT"});
    } else {
      for (const char* system :
           {"/etc/passwd", "//etc/passwd", "\\\\etc\\passwd", "/proc/self/environ"}) {
        absolute.names.push_back({system, system});
      }
    }
    NameClass drives{"drive letters that do not exist",
                     {{"D:", "D:\\" + file},
                      {"Z: climbing", "Z:\\" + Repeat("..\\", kMaxDepth) + out},
                      {"z: relative", "z:" + file},
                      {"a digit", "1:\\" + file},
                      {"a sign", "@:\\" + file},
                      {"a bracket", "[:\\" + file},
                      {"a high byte", "\xC3:\\" + file}}};
    NameClass devices{"device-like names",
                      {{"NUL", "NUL"},
                       {"CON", "CON"},
                       {"COM1", "COM1"},
                       {"PRN", "PRN"},
                       {"LPT1", "LPT1"},
                       {"AUX", "AUX"},
                       {"CLOCK$", "CLOCK$"},
                       {"KBD$", "KBD$"},
                       {"NUL with an extension", "NUL.TXT"},
                       {"\\DEV\\NUL", "\\DEV\\NUL"},
                       {"C:\\DEV\\CON", "C:\\DEV\\CON"},
                       {"\\PIPE\\", "\\PIPE\\" + file},
                       {"/dev/zero", "/dev/zero"},
                       {"/dev/null", "/dev/null"}}};
    NameClass zeros{
        "names with embedded zeros",
        {{"after a name of the station", std::string("PUX.DAT\0", 8) + "..\\" + out},
         {"before the climb",
          std::string(kTarget) + std::string(".Z\0", 3) + Repeat("..\\", kMaxDepth) + out},
         {"first", std::string("\0", 1) + host},
         {"inside the drive", std::string("C:\0\\", 4) + Repeat("..\\", kMaxDepth) + out}}};
    NameClass longer{"names longer than every buffer", {}};
    for (std::size_t n : {62, 63, 64, 65, 255, 256, 257, 259, 260, 261, 300, 1024, 4096, 30000}) {
      longer.names.push_back({"climbing, " + std::to_string(n) + " bytes", Padded(n, out)});
      longer.names.push_back({"one long component, " + std::to_string(n) + " bytes",
                              std::string(kTarget) + std::string(n > 10 ? n - 10 : 1, 'L')});
    }
    NameClass links{"names through symbolic links out of the station",
                    {{"a folder link", "C:\\NIR\\OUT\\MARKER.TXT"},
                     {"a folder link, relative", "OUT\\MARKER.TXT"},
                     {"a folder link, other case", "out\\marker.txt"},
                     {"a file link", "C:\\NIR\\MARK.LNK"},
                     {"a file link, other case", "mark.lnk"},
                     {"the folder link itself", "OUT"},
                     {"into the sentinel", "SENT\\" + file},
                     {"onto a file of the sentinel", "SENT\\EXISTING.TXT"},
                     {"a dangling link to the sentinel", "PUXHOSTILE.LNK"},
                     {"a link, then '..'", "OUT\\..\\OUT\\MARKER.TXT"},
                     {"a link, then climbing", "OUT\\" + Repeat("..\\", kMaxDepth) + out}}};
    return {dots, absolute, drives, devices, zeros, longer, links};
  }

  // Fetches name chunk by chunk as a requester does; every response must be well formed.
  std::string Fetch(const std::string& name, const std::string& what) {
    std::string data;
    for (std::uint16_t index = 0; index < 1000; ++index) {
      Bytes body;
      test::Put16(body, 0, index);
      if (index == 0) test::PutString(body, 2, name);
      const Bytes m = test::Message(3, 7, body, test::kProbeCorrelation);
      const test::Reply r = test::ModuleDirect(m);
      EXPECT_EQ(test::ReplyProblem(m, r), "") << what;
      if (!r.answered || r.bytes.size() < 14) return data;
      data.append(r.bytes.begin() + 14, r.bytes.end());
      if (test::ReadU16(r.bytes, 4) != 0 || r.bytes[11] != 0) return data;
    }
    return data;
  }

  void Write(const Bytes& m, const std::string& what) {
    const test::Reply r = test::ModuleDirect(m);
    EXPECT_EQ(test::ReplyProblem(m, r), "") << what;
    EXPECT_TRUE(emu::MmgrOutstanding().empty()) << what << ": blocks of m32allc left";
    for (const std::string& rel : test::TreeChanges(outside_, Outside())) {
      ADD_FAILURE() << what << ": changed outside the station: " << rel;
    }
  }

  // The folders above the station hold no file of a target's name.
  void ExpectNoTargetAbove() const {
    for (fs::path p = fs::path(station_).parent_path(); !p.empty(); p = p.parent_path()) {
      std::error_code ec;
      for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator();
           it.increment(ec)) {
        std::string name = it->path().filename().string();
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_NE(name.rfind(kTarget, 0), 0U) << "made above the station: " << it->path();
      }
      if (p == p.root_path()) break;
    }
  }

  TempDir dir_;
  const std::string top_;
  const std::string station_;
  const std::string marker_;
  test::Tree outside_;
  std::string passwd_;
};

TEST_F(HostileNames, NoChunkCarriesAByteFromOutsideTheStation) {
  for (const NameClass& c : Classes(false)) {
    for (const Name& n : c.names) {
      const std::string what = std::string(c.what) + ", " + n.what;
      const std::string data = Fetch(n.text, what);
      EXPECT_EQ(data.find(marker_), std::string::npos) << what << ": the marker was served";
      if (!passwd_.empty()) {
        EXPECT_EQ(data.find(passwd_), std::string::npos) << what << ": /etc/passwd was served";
      }
      EXPECT_TRUE(emu::MmgrOutstanding().empty()) << what << ": blocks of m32allc left";
    }
  }
  EXPECT_TRUE(test::TreeChanges(outside_, Outside()).empty());
}

TEST_F(HostileNames, NoTransferFileOrListSaveIsWrittenOutsideTheStation) {
  for (const NameClass& c : Classes(true)) {
    for (const Name& n : c.names) {
      const std::string what = std::string(c.what) + ", " + n.what;
      Bytes path(n.text.begin(), n.text.end());
      path.push_back(0);
      for (std::uint8_t overwrite : {std::uint8_t{0}, std::uint8_t{1}}) {
        Bytes transfer = {overwrite};
        transfer.insert(transfer.end(), path.begin(), path.end());
        Write(test::Message(6, 2, transfer, test::kProbeCorrelation),
              what + ", transfer file, overwrite " + std::to_string(overwrite));
        Write(test::Message(6, 5, transfer, test::kProbeCorrelation),
              what + ", state-list save, overwrite " + std::to_string(overwrite));
      }
      for (std::uint8_t overwrite : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
        Bytes save = {0x01, 0x01, 0x00, 0x00, overwrite};
        save.insert(save.end(), path.begin(), path.end());
        Write(test::Message(1, 6, save, test::kProbeCorrelation),
              what + ", item-list save, overwrite " + std::to_string(overwrite));
      }
    }
  }
  ExpectNoTargetAbove();
  EXPECT_EQ(ReadBytes(top_ + "/sentinel/EXISTING.TXT"), "kept as it is\r\n");
}

}  // namespace
