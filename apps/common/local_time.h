// Times as the programs show and take them: local time with its zone, and the --since forms
// of a journal reader.
#pragma once

#include <cstdint>
#include <string>

namespace apps {

// Local time with its zone, to the millisecond: "2026-12-25 06:01:02.345 +0100".
std::string LocalTime(std::uint64_t ns_since_1970);

// --since: "YYYY-MM-DD[ HH:MM[:SS]]" in local time, "today", "yesterday", "-N" with s, min, h
// or d behind it (that long ago), or "@SECONDS" since 1970. Nanoseconds since 1970; false
// when the text is none of these.
bool ParseSince(const std::string& text, std::uint64_t* ns);

// Now, in nanoseconds since 1970.
std::uint64_t NowNs();

}  // namespace apps
