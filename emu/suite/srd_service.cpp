#include "emu/suite/srd_service.h"

#include <atomic>
#include <cstring>
#include <string>

#include "emu/suite/suite_config.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/srd_blocks.h"
#include "rassrd/platform/suite.h"

namespace emu {
namespace {

std::atomic<SrdTransport*> g_transport{nullptr};
std::atomic<u32> g_next_user{0x5301};

// Kind 11: the configured unit identifiers into the caller's record array.
u16 QueryUnits(u8* block) {
  const auto rc = static_cast<u16>(SuiteInteger("srd", "unit_query_rc"));
  if (rc != kSrdDone) return rc;
  auto* records = static_cast<u8*>(FarToFlat(GetU32(block + kUqRecords)));
  const auto cfg = SuiteConfig();
  u16 count = 0;
  if (const toml::array* units = (*cfg)["srd"]["units"].as_array();
      units != nullptr && records != nullptr) {
    for (const toml::node& n : *units) {
      if (count == kUnitRecordCapacity) break;
      const std::string id = n.value_or(std::string());
      u8* rec = records + count * kUnitRecordSize;
      std::memset(rec, 0, kUnitRecordSize);
      PutU16(rec, count);
      std::memcpy(rec + kUnitRecordId, id.data(), std::min<std::size_t>(id.size(), kUnitIdSize));
      ++count;
    }
  }
  PutU16(block + kUqCount, count);
  return kSrdDone;
}

}  // namespace

void SrdInstallTransport(SrdTransport* transport) { g_transport.store(transport); }

}  // namespace emu

extern "C" u16 SRDUSER_INIT(FarPtr block) {
  auto* b = static_cast<u8*>(FarToFlat(block));
  const auto rc = static_cast<u16>(emu::SuiteInteger("srd", "user_init_rc"));
  PutU16(b + kRegReturnCode, rc);
  if (rc == emu::kSrdDone) PutU32(b + kRegUserHandle, emu::g_next_user.fetch_add(1));
  return rc;
}

extern "C" u16 SRD(FarPtr block) {
  auto* b = static_cast<u8*>(FarToFlat(block));
  u16 rc;
  emu::SrdTransport* t = emu::g_transport.load();
  switch (GetU16(b)) {
    case kSrdRegisterMailslot:
      rc = t == nullptr ? emu::kSrdNoTransport : t->RegisterMailslot(b);
      break;
    case kSrdSend:
      rc = t == nullptr ? emu::kSrdNoTransport : t->Send(b);
      break;
    case kSrdQueryUnits:
      rc = emu::QueryUnits(b);
      break;
    default:
      rc = emu::kSrdBadKind;
      break;
  }
  PutU16(b + 2, rc);
  return rc;
}
