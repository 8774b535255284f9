// The entries the module hands to the SRD, each called with one far pointer to a block.
#pragma once

#include "rassrd/platform/types.h"

extern "C" {
void OnMailslotOpen(FarPtr event);
void OnMailslotClose(FarPtr event);
void OnMailslotMessage(FarPtr block);
void OnSendComplete(FarPtr block);
}

// Their far entry addresses, as the SRD calls them.
FarPtr OnMailslotOpenEntry();
FarPtr OnMailslotCloseEntry();
FarPtr OnMailslotMessageEntry();
FarPtr OnSendCompleteEntry();
