// What a host needs of a station before it opens it: a configuration without a problem, a
// socket path that fits, a group and a TCP address the machine has, a usable key file. Both
// `puxstation check` and `puxstation run` go by it, so that check says what run would refuse.
#pragma once

#include <string>
#include <vector>

namespace emu::host {

// Every problem of the station in dir (absolute), one line each, naming the file, the line
// and the key where there is one; empty when a host can start on it. Opens nothing of the
// station.
std::vector<std::string> HostProblems(const std::string& dir);

}  // namespace emu::host
