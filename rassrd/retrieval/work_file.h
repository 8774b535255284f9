// Preparing the work file for a chunk-0 request.
#pragma once

#include "rassrd/core/request.h"

// Copies the file the request names to the work file, replacing it: "Error Log" is the
// system error log, copied while the system log program has logging suspended; "Message Log"
// is the suite's message log on the current drive; any other name is a path. A name longer
// than 63 bytes is refused like a copy that fails. Returns 0, or the status of the failure
// (logged): 5 when the system log could not be suspended or resumed or its file was not
// found, 9 when the copy failed.
u16 PrepareWorkFile(const Request& request);
