/*
 * Calls the direct entry with a data length that leaves out the trailing zero byte.
 */
#include "tests/support/direct_call.h"

#include "rassrd/module_api.h"

namespace test {

Reply Direct(const Bytes& message) {
  return CallEntry(KYV_SRD_EP_DIRECT, message,
                   {static_cast<u16>(4 + message.size()), Bytes(1, 0), 31246 + 64});
}

}  // namespace test
