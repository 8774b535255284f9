// Taking a changed section of station.toml in while the station stays open, for a host that
// reloads on SIGHUP; and what the suite's [security] now says, for its log line.
#pragma once

#include <cstddef>
#include <string>

namespace emu {

// Parses station_text (a station.toml the station reader has accepted) and puts its section
// in place of the one the suite's stand-ins use (none there: an empty section). False with a
// message when the text does not parse or no station is open; nothing changes then.
bool SuiteReloadSection(const std::string& section, const std::string& station_text,
                        std::string* err);

// The [security] the suite's stand-ins use now: whether it says requests are checked, and
// its [[security.allow]] rules.
bool SuiteSecurityEnabled();
std::size_t SuiteSecurityRules();

}  // namespace emu
