// A loadable module for tests of module loading and far entries: its entry records the
// argument it was called with in the shared object \SHAREMEM\TEST.ENTRY.
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/types.h"

extern "C" __attribute__((visibility("default"))) void TEST_ENTRY(u32 value) {
  void* p = nullptr;
  if (OsGetNamedSharedMem(&p, "\\SHAREMEM\\TEST.ENTRY", kPagRead | kPagWrite) == 0)
    *static_cast<u32*>(p) = value;
}
