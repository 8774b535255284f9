// The list requests by message type, each called by its handler with the request and the
// out-pointer for the response.
#pragma once

#include "rassrd/core/request.h"

// Type 5 of functions 5 and 6.
void QueryStateList(u8** out);
void QueryItemList(u8** out);
// Function 5, type 1.
void UpdateStateList(const Request& request, u8** out);
// Function 5, type 6, and function 6, type 1.
void SaveStateList(const Request& request, u8** out);
void SaveItemList(const Request& request, u8** out);
