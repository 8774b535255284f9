// A stand-in for the request handler's side of the mailslot, to watch the SRD host from the
// module's seat: it registers a mailslot, answers every request (class 1) after the waits its
// body asks for, and records when its sends are completed.
//
// Request body: u16 wait before sending (ms) at message offset 10, u16 wait after the send has
// returned (ms) at offset 12; a chunk request (type 3) has its wait before sending behind the
// name of its chunk 0, at offset 22, and none after. Response (18 bytes): header, then the sender
// value of the incoming block and the prefix of its message buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rassrd/platform/types.h"

namespace fake {

struct Tally {
  int sends = 0;                // SendBlocks handed to the SRD
  int completions = 0;          // calls of the completion entry
  int faults = 0;               // completions of a block whose hand-over had not returned, or again
  int pending = 0;              // SendBlocks not completed yet
  std::vector<u16> send_codes;  // what the SRD answered each send
};

// Clears the tally and registers the mailslot with the installed SRD transport.
u16 RegisterMailslot();
Tally Snapshot();
// A request as the stand-in reads it.
std::string Request(std::uint16_t correlation, std::uint16_t wait_before_ms = 0,
                    std::uint16_t wait_after_ms = 0);
// A station query, which the host takes for one that may wait (on the station it waits for
// the workstation list's mutex); the stand-in answers it after wait_ms.
std::string StationQuery(std::uint16_t correlation, std::uint16_t wait_ms);

}  // namespace fake
