// How puxfleet get ends: a row per station and file (its outcome, size, SHA-256 and rate),
// then a summary line; or, with --json, one object with the same. And its progress line.
#pragma once

#include <string>
#include <vector>

#include "apps/puxfleet/command.h"
#include "apps/puxfleet/file_receiver.h"

namespace puxfleet {

// The exit code of one file, as puxras get gives it (the manifest's exit_code).
int TransferExitCode(const Transfer& t);
// "done", "already here", "refused", "status 9: ...", "not on the bus", ...
std::string TransferOutcomeText(const Transfer& t);

// Prints the report, with the chunks that came for files already given up (discarded); the
// exit code: kExitOk when every file is here, else kExitFailed.
int PrintGetReport(const GlobalOptions& global, const std::vector<Transfer>& rows,
                   std::uint64_t discarded);

// The progress line on standard error of a terminal: stations done/total, bytes, rate, the slowest.
void ShowGetProgress(const TransferProgress& p, std::size_t stations_done, std::size_t stations);
void ClearGetProgress();

}  // namespace puxfleet
