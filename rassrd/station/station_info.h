// Function 2: station information (type 5) and the diagnostic transfer file (type 6).
#pragma once

#include "rassrd/core/request.h"

// Any other type gets no response.
void HandleStationInfo(const Request& request, u8** out);
