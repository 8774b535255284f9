#include "emu/os/faults.h"
#include "emu/os/shared_objects.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_shared_mem.h"

ApiRet OsGetNamedSharedMem(void** p, const char* name, u32 flags) {
  *p = nullptr;
  if ((flags & ~(kPagRead | kPagWrite)) != 0) return kErrorInvalidParameter;
  if (ApiRet rc = FaultCheck(FaultOp::SharedMem)) return rc;
  const ApiRet rc = emu::SharedFind(name, emu::ObjectKind::Memory, p);
  if (rc == kNoError) emu::SharedAddAccess(*p);
  return rc;
}
