// Every type-3 request: one chunk of a file, through the station's work file.
#pragma once

#include "rassrd/core/request.h"

// Chunk 0 first copies the named file to the work file; every chunk then returns the work
// file's bytes from chunk index × 31,232 on, and the first chunk that is not full deletes
// the work file. The response carries the request's function word.
void HandleChunk(const Request& request, u8** out);
