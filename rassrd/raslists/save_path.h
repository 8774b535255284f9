// The path of a save request as the RAS list service gets it: a zero-terminated copy in the
// handler's scratch storage, so the service never reads past what arrived.
#pragma once

#include "rassrd/core/request.h"

// Copies the path at offset (ending at its first zero or at the end of the message) with a
// zero behind it; null when it is too long for the file system (kMaxPath with its zero).
char* CopySavePath(const Request& request, u32 offset);
