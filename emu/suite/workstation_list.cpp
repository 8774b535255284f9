#include "emu/suite/workstation_list.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "emu/os/shared_objects.h"
#include "emu/station/station.h"
#include "emu/suite/suite_config.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/station_layout.h"
#include "rassrd/platform/suite.h"

namespace emu {
namespace {

constexpr const char* kListObject = "\\SHAREMEM\\PUXCPMAN.WSL";
constexpr u32 kListMagic = 0x314C5357;  // "WSL1"

// The object: a header, then the entries back to back.
constexpr u32 kListMagicOffset = 0;
constexpr u32 kListCountOffset = 4;
constexpr u32 kListFingerprintOffset = 8;
constexpr u32 kListHeaderSize = 64;
constexpr u32 kListSize = kListHeaderSize + kWorkstationListCapacity * kWorkstationEntrySize;

// The fields of a WorkstationEntry the module does not read.
constexpr u32 kEntryLength = 0;
constexpr u32 kEntryNumber = 2;

std::uint64_t Fingerprint(const std::string& text) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ULL;
  return h;
}

u8* ListObject() {
  void* p = nullptr;
  ApiRet rc = SharedFind(kListObject, ObjectKind::Memory, &p);
  if (rc == kErrorFileNotFound) {
    rc = SharedCreate(kListObject, ObjectKind::Memory, kListSize, &p);
    if (rc == kErrorAlreadyExists) rc = SharedFind(kListObject, ObjectKind::Memory, &p);
  }
  return rc == kNoError ? static_cast<u8*>(p) : nullptr;
}

void PutText(u8* field, const std::string& text, u32 most) {
  std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), most));
}

void Build(u8* list, std::uint64_t fingerprint) {
  std::memset(list, 0, kListSize);
  const auto cfg = SuiteConfig();
  u32 count = 0;
  u8* previous = nullptr;
  if (const toml::array* entries = (*cfg)["workstations"].as_array()) {
    for (const toml::node& n : *entries) {
      const toml::table* t = n.as_table();
      if (t == nullptr) continue;
      if (count == kWorkstationListCapacity) break;
      u8* entry = list + kListHeaderSize + kWorkstationEntrySize * count;
      PutU16(entry + kEntryLength, static_cast<u16>(kWorkstationEntrySize));
      PutU16(entry + kEntryNumber, static_cast<u16>(count + 1));
      PutU16(entry + kWsActive, SchemaBoolean(t, "workstations", "active") ? 1 : 0);
      PutText(entry + kWsDataA, SchemaString(t, "workstations", "name"), kWorkstationNameSize);
      PutText(entry + kWsDataB, SchemaString(t, "workstations", "node"), kWorkstationNodeSize);
      if (previous != nullptr)
        PutU32(previous + kWsNext, static_cast<u32>(reinterpret_cast<std::uintptr_t>(entry)));
      previous = entry;
      ++count;
    }
  }
  PutU32(list + kListCountOffset, count);
  std::memcpy(list + kListFingerprintOffset, &fingerprint, sizeof fingerprint);
  PutU32(list + kListMagicOffset, kListMagic);
}

}  // namespace
}  // namespace emu

extern "C" const void* WS_List_Man_Read() {
  if (!emu::StationIsOpen()) return nullptr;
  u8* list = emu::ListObject();
  if (list == nullptr) return nullptr;
  // The configuration changes only when a station is opened, which counts a new generation:
  // the fingerprint is taken once for each, not on every read of the list.
  thread_local unsigned seen_generation = 0;
  thread_local std::uint64_t fingerprint = 0;
  if (seen_generation != emu::StationGeneration()) {
    fingerprint = emu::Fingerprint(emu::StationConfiguration().text);
    seen_generation = emu::StationGeneration();
  }
  std::uint64_t built = 0;
  std::memcpy(&built, list + emu::kListFingerprintOffset, sizeof built);
  if (GetU32(list + emu::kListMagicOffset) != emu::kListMagic || built != fingerprint)
    emu::Build(list, fingerprint);
  return GetU32(list + emu::kListCountOffset) == 0 ? nullptr : list + emu::kListHeaderSize;
}
