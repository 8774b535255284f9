// Function 1: the settings record, queried and changed in the shared settings block.
#pragma once

#include "rassrd/core/request.h"

void HandleSettings(const Request& request, u8** out);
