// What a running host takes in again on SIGHUP, without a restart: the [security] rules of
// station.toml and the key file of its TCP requesters. Everything else of station.toml
// ([transport], [srd], the drives, ...) and whether requests are checked at all
// ([security] enabled, which the handler asks once at its start) wait for the next start.
#pragma once

#include <string>

#include "emu/host/srd_host.h"

namespace puxstation {

// Reads station.toml of dir and the key file again and takes in what can change; logs what
// it took, or why it kept what it had, and serves on either way. checked_at_start: whether
// [security] enabled was true when the handler started.
void ReloadHost(const std::string& dir, bool checked_at_start, emu::host::SrdHost& host);

}  // namespace puxstation
