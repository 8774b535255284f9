// Write requests aimed at the station's own programs and modules, by every road a name can
// take to them: each refused with the status and the log entry its request gives for a file
// it may not write, the program or module unchanged and nothing made; the same files still
// retrievable. The module and the stand-ins as the station's programs load them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "emu/station/station.h"
#include "emu/suite/error_log.h"
#include "rassrd/platform/os_errors.h"
#include "tests/hostile/station_probe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_station.h"

namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr u32 kCallOpen = 0x1047;
constexpr u32 kReasonRasService = 0x1D;
constexpr u32 kRasRefused = 0x3100;

class StationPrograms : public ::testing::Test {
 protected:
  StationPrograms() {
    emu::StationEnterHome();
    // A folder of requests' files with a link into the programs' folder.
    fs::create_directory_symlink("../OS2", st_.Host("RAS\\TOOS2"));
  }

  std::vector<emu::ErrorEntry> Log() const {
    std::vector<emu::ErrorEntry> log;
    std::string err;
    EXPECT_TRUE(emu::ReadErrorLog(emu::ErrorLogPath(st_.dir()), &log, &err)) << err;
    return log;
  }

  // Hands the request to the module; its status, and the log entries it added.
  std::uint16_t Request(std::uint8_t type, std::uint16_t function, const std::string& body,
                        std::vector<emu::ErrorEntry>* added) const {
    const std::size_t before = Log().size();
    const test::Reply r = test::ModuleDirect(
        test::Message(type, function, Bytes(body.begin(), body.end()), test::kProbeCorrelation));
    EXPECT_TRUE(r.answered);
    const std::vector<emu::ErrorEntry> log = Log();
    added->assign(log.begin() + static_cast<std::ptrdiff_t>(std::min(before, log.size())),
                  log.end());
    return r.answered ? test::ReadU16(r.bytes, 4) : 0xFFFF;
  }

  test::TempStation st_;
};

struct Target {
  const char* what;
  const char* path;  // as a request names it
  const char* host;  // the file it would write, from drive C's folder
  bool exists;
};

TEST_F(StationPrograms, WriteRequestsNeverMakeOrReplaceAProgramOrModule) {
  const Target targets[] = {
      {"the system log program", "C:\\OS2\\SYSLOG.EXE", "OS2/SYSLOG.EXE", true},
      {"in another case, with '/'", "c:/os2/syslog.exe", "OS2/SYSLOG.EXE", true},
      {"through '..'", "C:\\NIR\\DLL\\..\\..\\OS2\\SYSLOG.EXE", "OS2/SYSLOG.EXE", true},
      {"through a link", "C:\\RAS\\TOOS2\\SYSLOG.EXE", "OS2/SYSLOG.EXE", true},
      {"a module", "C:\\NIR\\DLL\\PUXAUDIT.DLL", "NIR/DLL/PUXAUDIT.DLL", true},
      {"a module, relative", "DLL\\puxaudit.dll", "NIR/DLL/PUXAUDIT.DLL", true},
      {"a program that would shadow it from the home directory", "C:\\NIR\\SYSLOG.EXE",
       "NIR/SYSLOG.EXE", false},
      {"a program in a PATH folder", "C:\\NIR\\BIN\\TOOL.CMD", "NIR/BIN/TOOL.CMD", false},
      {"a module beside the others", "C:\\NIR\\DLL\\QOVSEC2.DLL", "NIR/DLL/QOVSEC2.DLL", false},
  };
  const std::string drive = st_.Host("");
  for (const Target& t : targets) {
    SCOPED_TRACE(t.what);
    const std::string host = drive + "/" + t.host;
    const std::string before = t.exists ? ReadBytes(host) : "";
    std::vector<emu::ErrorEntry> added;
    const std::string path = std::string(t.path) + '\0';

    // Transfer file: with overwrite flag 0 an existing file is only found; else the create
    // is refused and logged with the path.
    for (const char flag : {'\0', '\1'}) {
      const std::uint16_t status = Request(6, 2, std::string(1, flag) + path, &added);
      if (t.exists && flag == 0) {
        EXPECT_EQ(status, 6);
        EXPECT_TRUE(added.empty());
        continue;
      }
      EXPECT_EQ(status, 9) << "overwrite " << int(flag);
      ASSERT_EQ(added.size(), 1U);
      EXPECT_EQ(added[0].kind, 1U);
      EXPECT_EQ(added[0].reason, kCallOpen);
      EXPECT_EQ(added[0].code, kErrorAccessDenied);
      EXPECT_EQ(added[0].data, t.path);
    }
    // State-list and item-list saves: the service answers "exists" for an existing target,
    // else refuses it as it refuses a path outside the drives.
    for (const std::string& save :
         {std::string("\1") + path, std::string("\1\1\0\0\1", 5) + path}) {
      const bool states = save.size() == path.size() + 1;
      const std::uint16_t status = Request(states ? 6 : 1, states ? 5 : 6, save, &added);
      SCOPED_TRACE(states ? "state-list save" : "item-list save");
      if (t.exists) {
        EXPECT_EQ(status, 6);
        EXPECT_TRUE(added.empty());
        continue;
      }
      EXPECT_EQ(status, 7);
      ASSERT_EQ(added.size(), 1U);
      EXPECT_EQ(added[0].kind, 2U);
      EXPECT_EQ(added[0].reason, kReasonRasService);
      EXPECT_EQ(added[0].code, kRasRefused);
      EXPECT_EQ(added[0].extra, kErrorAccessDenied);
    }
    EXPECT_EQ(fs::exists(host), t.exists);
    if (t.exists) {
      EXPECT_TRUE(ReadBytes(host) == before) << "changed";
      EXPECT_TRUE(test::FetchFile(t.path) == before) << "reading stays allowed";
    }
  }
  // A name of the same form in a folder no search looks in is an ordinary file.
  std::vector<emu::ErrorEntry> added;
  EXPECT_EQ(Request(6, 2, std::string("\1C:\\RAS\\SYSLOG.EXE") + '\0', &added), 0);
  EXPECT_TRUE(fs::exists(st_.Host("RAS\\SYSLOG.EXE")));
}

TEST_F(StationPrograms, TheAuditRoutineAppendsToNoProgramAndSaysSo) {
  const std::string program = st_.Host("OS2\\SYSLOG.EXE");
  const std::string before = ReadBytes(program);
  const test::AuditRoutine audit = test::AuditRoutineWritingTo("C:\\RAS\\TOOS2\\syslog.exe");
  ASSERT_NE(audit, nullptr);
  testing::internal::CaptureStderr();
  audit(0, 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ReadBytes(program) == before) << "appended to";
  EXPECT_NE(said.find("C:\\RAS\\TOOS2\\syslog.exe"), std::string::npos) << said;
  EXPECT_NE(said.find("code 5"), std::string::npos) << said;
}

}  // namespace
