// PUXRASTI of PUXRASTD: the queries and the state-list update; the saves are in
// ras_list_save.cpp.
#include "emu/suite/ras_list_service.h"

#include <cstring>
#include <set>

#include "emu/suite/ras_list_answers.h"
#include "emu/suite/ras_list_save.h"
#include "emu/suite/ras_list_store.h"
#include "emu/suite/ras_lists.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/list_layout.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace emu {
namespace {

RasOutcome Query(u8* block) {
  const u8 want_states = block[kQbStateSelector];
  const u8 want_items = block[kQbItemSelector];
  const FarPtr far = GetU32(block + kQbBuffer);
  if (want_states > 1 || want_items > 1 || (want_states | want_items) == 0 || far == 0)
    return {kRasRefused, 0};
  RasList states;
  RasList items;
  if (want_states != 0) {
    if (const RasOutcome o = RasStoreRead(true, &states); o.rc != kRasDone) return o;
  }
  if (want_items != 0) {
    if (const RasOutcome o = RasStoreRead(false, &items); o.rc != kRasDone) return o;
  }
  const u32 state_size = want_states != 0 ? RasResultSize(states) : 0;
  const u32 item_size = want_items != 0 ? RasResultSize(items) : 0;
  const u32 needed = state_size + item_size;
  const u32 length = GetU32(block + kQbBufferLength);
  if (needed > length) return {kRasRefused, needed};
  auto* buffer = static_cast<u8*>(FarToFlat(far));
  std::memset(buffer, 0, needed);
  if (want_states != 0) {
    RasResultWrite(states, buffer);
    PutU32(block + kQbStateResult, far);
  }
  if (want_items != 0) {
    RasResultWrite(items, buffer + state_size);
    PutU32(block + kQbItemResult, far + state_size);
  }
  return {};
}

RasOutcome Update(u8* block) {
  const u8 selector = block[kUbSelector];
  const u16 count = GetU16(block + kUbCount);
  const FarPtr far = GetU32(block + kUbIdentifiers);
  if (selector > 1 || (count != 0 && far == 0)) return {kRasRefused, 0};
  if (count > kRasMaxIdentifiers) return {kRasRefused, count};
  std::set<u32> ids;
  const auto* array = static_cast<const u8*>(FarToFlat(far));
  for (u32 i = 0; i < count; ++i) ids.insert(GetU32(array + 4 * i));
  const bool words = block[kUbWordsGiven] == 1;
  u16 changes = 0;
  const RasOutcome outcome = RasStoreUpdate(true, [&](RasList& list, bool* changed) -> RasOutcome {
    std::set<u32> unknown = ids;
    for (RasGroup& g : list.groups) {
      for (const RasItem& i : g.items) unknown.erase(i.id);
    }
    if (!unknown.empty()) return {kRasRefused, *unknown.begin()};
    for (RasGroup& g : list.groups) {
      for (RasItem& i : g.items) {
        if (ids.count(i.id) == 0 || (i.state != 0) == (selector == 1)) continue;
        i.state = selector;
        ++changes;
      }
    }
    if (words) {
      *changed = list.words[0] != GetU16(block + kUbFirstWord) ||
                 list.words[1] != GetU16(block + kUbSecondWord);
      list.words[0] = GetU16(block + kUbFirstWord);
      list.words[1] = GetU16(block + kUbSecondWord);
    }
    *changed = *changed || changes != 0;
    return {};
  });
  if (outcome.rc == kRasDone)
    PutU16(block + kUbResult, static_cast<u16>(GetU16(block + kUbResult) + changes));
  return outcome;
}

RasOutcome Carry(u16 code, u8* block) {
  switch (code) {
    case kRasQuery:
      return Query(block);
    case kRasUpdateStates:
      return Update(block);
    case kRasSaveStates:
      return RasSaveList(true, block);
    case kRasSaveItems:
      return RasSaveList(false, block);
    default:
      return {kRasRefused, code};
  }
}

}  // namespace
}  // namespace emu

extern "C" u16 PUXRASTI(FarPtr block) {
  auto* b = static_cast<u8*>(FarToFlat(block));
  if (b == nullptr) return emu::kRasRefused;
  const u16 code = GetU16(b + kBlkCode);
  const std::optional<emu::RasAnswer> answer = emu::RasConfiguredAnswer(code);
  emu::RasOutcome outcome;
  if (answer && answer->rc != emu::kRasDone) {
    outcome = {answer->rc, answer->detail};
  } else {
    outcome = emu::Carry(code, b);
    if (answer && outcome.rc == emu::kRasDone) {
      outcome.detail = answer->detail;
      if (answer->result && code == kRasUpdateStates) PutU16(b + kUbResult, *answer->result);
    }
  }
  PutU32(b + kBlkDetail, outcome.detail);
  return outcome.rc;
}
