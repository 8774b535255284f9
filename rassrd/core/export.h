// Marks the module's exported entry points; everything else stays hidden.
#pragma once

#define PUX_EXPORT extern "C" __attribute__((visibility("default")))
