// The RAS lists a new station starts with: the state list and the item list of the RAS
// list service, in the station folder's lists/ (format in emu/suite/ras_lists.h).
#pragma once

#include <vector>

#include "emu/station/sample_content.h"

namespace emu {

const std::vector<SampleFile>& RasListSampleFiles();

}  // namespace emu
