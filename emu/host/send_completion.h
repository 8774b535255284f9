// The end of a send: the SendBlock's completion entry, called once the SRD is done with it.
#pragma once

#include "rassrd/platform/types.h"

namespace emu::host {

// Calls the completion entry of the SendBlock at send (nothing when it names none).
void CompleteSend(u8* send);

}  // namespace emu::host
