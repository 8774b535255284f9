// The entries of the file list.
#pragma once

#include "rassrd/platform/types.h"

// Adds the entry tag, name and its zero at list + *used and adds its size to *used, unless
// name is null or the entry would not fit in the response together with the header, the
// terminating tag and the two bytes behind it; an entry that does not fit is left out.
void AddTaggedName(u16 tag, const char* name, u8* list, u16* used);
