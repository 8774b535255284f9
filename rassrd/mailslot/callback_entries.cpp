#include "rassrd/mailslot/callbacks.h"

#include "rassrd/platform/os_entries.h"

namespace {

constexpr const char* kModuleName = "PUXRSSRD";

FarPtr Entry(const char* name, void (*routine)(FarPtr)) {
  return OsMakeEntry(kModuleName, name, reinterpret_cast<EntryRoutine>(routine));
}

}  // namespace

FarPtr OnMailslotOpenEntry() { return Entry("OnMailslotOpen", OnMailslotOpen); }
FarPtr OnMailslotCloseEntry() { return Entry("OnMailslotClose", OnMailslotClose); }
FarPtr OnMailslotMessageEntry() { return Entry("OnMailslotMessage", OnMailslotMessage); }
FarPtr OnSendCompleteEntry() { return Entry("OnSendComplete", OnSendComplete); }
