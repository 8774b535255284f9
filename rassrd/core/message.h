// The response header the handlers fill; the layout itself is the platform's.
#pragma once

#include "rassrd/platform/message_layout.h"
#include "rassrd/platform/types.h"

// Fills a response header; the correlation word is left for the caller of the router.
void PutHeader(u8* response, u8 type, u16 status, u16 function, u16 length);
