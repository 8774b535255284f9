// Functions 5 and 6: the state list and the item list of the RAS list service.
#pragma once

#include "rassrd/core/request.h"

// Type 5 queries the state list, type 1 applies the states of a returned state list, type 6
// saves the state list to a file; any other type gets no response.
void HandleStateList(const Request& request, u8** out);
// Type 5 queries the item list, type 1 saves it to a file; any other type gets no response.
void HandleItemList(const Request& request, u8** out);
