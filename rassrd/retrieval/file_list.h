// Function 7: the files a requester may fetch with chunk requests.
#pragma once

#include "rassrd/core/request.h"

// Type 5 lists the system error log, the suite's message log, the saved output paths and
// the numbered audit files; any other type gets no response. The lead-byte table is
// reloaded first, whatever the type.
void HandleFileList(const Request& request, u8** out);
