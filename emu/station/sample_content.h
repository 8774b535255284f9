// What a new station holds besides its configuration: invented, small and plausible stand-ins
// for the system's and the suite's files, so that every request finds something to read.
#pragma once

#include <string>
#include <vector>

namespace emu {

struct SampleFile {
  std::string path;  // relative to the station folder, '/' between components
  std::string bytes;
};

// The sample files; text files have CR LF line ends, as on OS/2.
const std::vector<SampleFile>& SampleFiles();
// Every folder of a new station, relative to the station folder, parents before children
// (also those that start empty).
const std::vector<std::string>& SampleFolders();

}  // namespace emu
