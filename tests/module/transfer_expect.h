// What a transfer file must hold, built from the files of the station as they are, for the
// tests of the build to compare with what the module wrote.
#pragma once

#include <string>
#include <vector>

#include "tests/doubles/station_doubles.h"
#include "tests/module/station_fixture.h"

namespace test {

struct Section {
  std::string name;      // as the build asks for it
  std::string contents;  // the file's bytes as they are on disk
};

// A fixture for builds: get_fullpath answers the default station's directories, and the
// list holds three workstations (the second inactive) and two unit identifiers.
class TransferTest : public StationInfoTest {
 protected:
  TransferTest();
  // The request of a build of path (with the overwrite byte) and its response's status, or
  // -1 when there was no response.
  int Build(const std::string& path, u8 overwrite = 0);
  // The sections a build makes now: the six fixed files, up to ten *.CXD files of the home
  // directory in name order, and the data files when their services succeed.
  std::vector<Section> SectionsNow();
  // Host path of the OS/2 path "C:\..." on drive C.
  std::string HostOf(const std::string& os2);
};

Bytes BuildRequest(const std::string& path, u8 overwrite);
// The 100-byte banner of a section.
std::string Banner(const std::string& name);
// A file as a section holds it: in each 1,024-byte block, a last byte 0x1A reads 0.
std::string AsCollected(std::string bytes);
// The whole file, its 12 timestamp bytes zero.
std::string ExpectedFile(const std::vector<doubles::Workstation>& taken,
                         const std::vector<std::string>& units,
                         const std::vector<Section>& sections, unsigned cxd_count);
// The sizes of the writes that make that file, in order.
std::vector<std::size_t> ExpectedWrites(const std::vector<doubles::Workstation>& taken,
                                        const std::vector<std::string>& units,
                                        const std::vector<Section>& sections);
std::string ReadHost(const std::string& host);
void WriteHost(const std::string& host, const std::string& bytes);
// The file with its timestamp bytes (10 to 21) made zero, after checking they are 12 digits.
std::string WithoutTimestamp(std::string file);

}  // namespace test
