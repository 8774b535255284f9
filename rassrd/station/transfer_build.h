// Function 2, type 6: the diagnostic transfer file at the path the request names.
#pragma once

#include "rassrd/core/request.h"

void BuildTransferFile(const Request& request, u8** out);
