#include "emu/os/faults.h"
#include "emu/os/shared_objects.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_shared_mem.h"

ApiRet OsGetNamedSharedMem(void** p, const char* name, u32 flags) {
  *p = nullptr;
  if ((flags & ~(kPagRead | kPagWrite)) != 0) return kErrorInvalidParameter;
  if (ApiRet rc = FaultCheck(FaultOp::SharedMem)) return rc;
  return emu::SharedFindForAccess(name, p);
}
