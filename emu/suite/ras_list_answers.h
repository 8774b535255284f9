// The answers of the RAS list service that the station configuration sets
// ([[raslists.answers]], see ras_list_service.h).
#pragma once

#include <optional>

#include "rassrd/platform/types.h"

namespace emu {

struct RasAnswer {
  u16 rc = 0;
  u32 detail = 0;
  std::optional<u16> result;
};

// Counts this call of request code in this process (from the station's opening on) and
// returns the answer configured for it, if any.
std::optional<RasAnswer> RasConfiguredAnswer(u16 code);

}  // namespace emu
