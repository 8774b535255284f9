// Function 2, type 5: the suite's version, the active workstations and the unit identifiers.
#pragma once

#include "rassrd/core/request.h"

void QueryStation(const Request& request, u8** out);
