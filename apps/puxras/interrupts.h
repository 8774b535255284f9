// Interruptions (Ctrl-C, a termination request, a closed terminal) during a retrieval: they
// are noted, so the retrieval stops between two chunks and removes what it wrote, and the
// request in progress still ends as the station expects.
#pragma once

namespace puxras {

void CatchInterrupts();
bool Interrupted();

}  // namespace puxras
