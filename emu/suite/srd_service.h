// The SRD service (PUXCPSRD) as the module calls it: user registration, and the requests
// SRD carries out. Mailslot registration and sending need the station host, which installs
// itself as the SRD's transport; the unit query is answered from the station configuration
// in any process:
//
//   [srd]
//   units = ["UNIT-0001-AB", "UNIT-0002-CD"]   # unit identifiers, 12 characters each
//   unit_query_rc = 0                          # the return code of the unit query
//   user_init_rc = 0                           # the return code of the user registration
#pragma once

#include "rassrd/platform/types.h"

namespace emu {

// Return codes of the SRD's own.
constexpr u16 kSrdDone = 0;
constexpr u16 kSrdBadKind = 1;        // a request kind the SRD does not know
constexpr u16 kSrdNoTransport = 2;    // no station host runs in this process
constexpr u16 kSrdRequesterGone = 7;  // the requester of a response is no longer connected
constexpr u16 kSrdBusy = 8;           // the transport cannot take the send now

// What the station host does for SRD requests of kind 1 (register a mailslot) and 9 (send).
class SrdTransport {
 public:
  virtual ~SrdTransport() = default;
  virtual u16 RegisterMailslot(u8* block) = 0;
  virtual u16 Send(u8* block) = 0;
};

// Installs (or, with null, removes) the transport of this process.
void SrdInstallTransport(SrdTransport* transport);

}  // namespace emu
