// The modes of a station whatever the umask of whoever made it and runs it: `init` and `run`
// under umask 000 and 077 give the documented modes (docs/station-config.md, "Modes"); a
// station whose modes were left open gets them at its next run, with one line in the host's
// log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct Mode {
  const char* entry;  // relative to the station folder; "" for the folder itself
  mode_t mode;
};

// What init makes.
const Mode kInitModes[] = {
    {"", 0710},
    {"station.toml", 0600},
    {"shm", 0700},
    {"log", 0750},
    {"lists", 0700},
    {"lists/states.txt", 0600},
    {"drives", 0700},
    {"drives/C/NIR", 0700},
    {"drives/C/NIR/PUX.DAT", 0600},
    {"drives/C/OS2/SYSLOG.EXE", 0700},
};
// What a run adds: the shared objects, the settings record, the error log, the lists of
// temporaries and a file a request created.
const Mode kRunModes[] = {
    {"shm/index", 0600},   {"settings.rec", 0600}, {"log/errors.bin", 0640},
    {"temporaries", 0700}, {"host.lock", 0600},    {"drives/C/RAS/T.XFR", 0600},
};

void ExpectModes(const std::string& dir, const std::vector<Mode>& modes) {
  for (const Mode& m : modes) {
    struct stat st {};
    const std::string path = dir + (m.entry[0] == '\0' ? "" : "/") + m.entry;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << m.entry << " is missing";
    EXPECT_EQ(st.st_mode & 07777, m.mode) << m.entry;
  }
}

// Runs the station's host, has it build a transfer file, save the settings and log an error,
// and stops it.
void RunOnce(const Station& st, std::string* log) {
  Host host(st);
  ASSERT_TRUE(host.ready()) << host.Log();
  const std::string puxras = Bin("puxras");
  const Outcome xfer =
      RunProgram({puxras, "--station", st.dir(), "xfer", "--overwrite", "C:\\RAS\\T.XFR"});
  EXPECT_EQ(xfer.code, 0) << xfer.err;
  const Outcome failed =
      RunProgram({puxras, "--station", st.dir(), "xfer", "--overwrite", "C:\\NONE\\T.XFR"});
  EXPECT_EQ(failed.code, 3) << failed.err;
  const Outcome settings =
      RunProgram({puxras, "--station", st.dir(), "settings", "audit-path", "C:\\RAS\\AUDIT.LOG"});
  EXPECT_EQ(settings.code, 0) << settings.err;
  EXPECT_EQ(host.Stop(), 0);
  *log = host.Log();
}

std::vector<Mode> All() {
  std::vector<Mode> all(std::begin(kInitModes), std::end(kInitModes));
  all.insert(all.end(), std::begin(kRunModes), std::end(kRunModes));
  return all;
}

TEST(StationModes, InitAndRunGiveTheDocumentedModesWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0000}, mode_t{0077}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    const mode_t before = umask(mask);
    {
      Station st;
      ExpectModes(st.dir(), std::vector<Mode>(std::begin(kInitModes), std::end(kInitModes)));
      std::string log;
      RunOnce(st, &log);
      ExpectModes(st.dir(), All());
      EXPECT_EQ(log.find("modes of"), std::string::npos) << "nothing to correct: " << log;
    }
    umask(before);
  }
}

TEST(StationModes, AStationLeftOpenGetsItsModesAtItsNextRunWithOneLine) {
  Station st;
  std::string log;
  RunOnce(st, &log);
  // As an older release left it under umask 000.
  fs::permissions(st.dir(), fs::perms::all);
  for (const auto& e : fs::recursive_directory_iterator(st.dir())) {
    if (e.is_symlink() || e.is_socket()) continue;
    fs::permissions(e.path(), e.is_directory()
                                  ? fs::perms::all
                                  : fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::group_write |
                                        fs::perms::others_read | fs::perms::others_write);
  }
  RunOnce(st, &log);
  std::vector<Mode> own;
  for (const Mode& m : All()) {
    // What lies inside the drives keeps its mode: drives/ closes it to everybody else.
    if (std::string(m.entry).rfind("drives/", 0) != 0) own.push_back(m);
  }
  ExpectModes(st.dir(), own);
  std::size_t lines = 0;
  for (std::size_t at = log.find("modes of"); at != std::string::npos;
       at = log.find("modes of", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1U) << log;
  RunOnce(st, &log);
  EXPECT_EQ(log.find("modes of"), std::string::npos) << "corrected once: " << log;
}

}  // namespace
}  // namespace e2e
