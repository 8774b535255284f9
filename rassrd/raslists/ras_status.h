// The response status that answers a return code of the RAS list service.
#pragma once

#include "rassrd/platform/types.h"

u16 MapRasStatus(u16 rc);
