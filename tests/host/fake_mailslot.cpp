#include "tests/host/fake_mailslot.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "rassrd/platform/bytes.h"
#include "emu/os/tiled_area.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_entries.h"
#include "rassrd/platform/suite.h"
#include "tests/support/srd_requester.h"

namespace fake {
namespace {

constexpr const char* kModule = "PUXFAKEM";
constexpr u32 kResponseSize = 18;
constexpr u8 kChunk = 3;
constexpr std::size_t kChunkWait = 22;  // behind the chunk index and "Error Log"

std::mutex g_lock;
Tally g_tally;
std::set<const u8*> g_returned;  // SendBlocks whose hand-over has returned

void Sleep(u16 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void Done(FarPtr block) {
  auto* send = static_cast<u8*>(FarToFlat(block));
  {
    std::lock_guard<std::mutex> g(g_lock);
    ++g_tally.completions;
    --g_tally.pending;
    if (g_returned.erase(send) == 0) ++g_tally.faults;
  }
  emu::PrivateFree(FarToFlat(GetU32(send + 18)));
  emu::PrivateFree(send);
}

void Message(FarPtr block) {
  auto* mb = static_cast<u8*>(FarToFlat(block));
  const auto* data = static_cast<const u8*>(FarToFlat(GetU32(mb + 18)));
  const u16 length = GetU16(mb + 16);
  PutU16(mb + 2, 0);
  const u8* request = data + 4;
  if (request[1] != 1) return;
  const std::size_t wait_at = request[0] == kChunk ? kChunkWait : 10;
  Sleep(length >= 4 + wait_at + 2 ? GetU16(request + wait_at) : 0);
  auto* response = static_cast<u8*>(emu::PrivateAlloc(kResponseSize));
  auto* send = static_cast<u8*>(emu::PrivateAlloc(26));
  response[0] = request[0];
  response[1] = 2;
  std::memcpy(response + 2, request + 2, 2);
  PutU16(response + 8, kResponseSize);
  PutU32(response + 10, GetU32(mb + 4));
  std::memcpy(response + 14, data, 4);
  PutU16(send, 9);
  PutU32(send + 4, GetU32(mb + 4));
  PutU16(send + 16, kResponseSize);
  PutU32(send + 18, FlatToFar(response));
  PutU32(send + 22, OsMakeEntry(kModule, "Done", reinterpret_cast<EntryRoutine>(Done)));
  {
    std::lock_guard<std::mutex> g(g_lock);
    ++g_tally.sends;
    ++g_tally.pending;
  }
  const u16 rc = SRD(FlatToFar(send));
  Sleep(request[0] != kChunk && length >= 4 + 14 ? GetU16(request + 12) : 0);
  std::lock_guard<std::mutex> g(g_lock);
  g_tally.send_codes.push_back(rc);
  g_returned.insert(send);
}

void Close(FarPtr event) { PutU16(static_cast<u8*>(FarToFlat(event)) + 2, 0); }

void Open(FarPtr event) {
  auto* e = static_cast<u8*>(FarToFlat(event));
  PutU32(e + 24, OsMakeEntry(kModule, "Message", reinterpret_cast<EntryRoutine>(Message)));
  PutU32(e + 28, OsMakeEntry(kModule, "Close", reinterpret_cast<EntryRoutine>(Close)));
  PutU16(e + 2, 0);
}

}  // namespace

u16 RegisterMailslot() {
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_tally = Tally{};
    g_returned.clear();
  }
  auto* block = static_cast<u8*>(emu::PrivateAlloc(106));
  PutU16(block, 1);
  PutU32(block + 16, FlatToFar(TiledText("\\WKS\\FAKE")));
  PutU32(block + 102, OsMakeEntry(kModule, "Open", reinterpret_cast<EntryRoutine>(Open)));
  const u16 rc = SRD(FlatToFar(block));
  emu::PrivateFree(block);
  return rc;
}

Tally Snapshot() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_tally;
}

std::string Request(std::uint16_t correlation, std::uint16_t wait_before_ms,
                    std::uint16_t wait_after_ms) {
  std::string body;
  AppendU16(&body, wait_before_ms);
  AppendU16(&body, wait_after_ms);
  return test::srd::Message(5, 1, correlation, 1, body);
}

std::string StationQuery(std::uint16_t correlation, std::uint16_t wait_ms) {
  std::string body(4, '\0');
  PutU16At(&body, 0, wait_ms);
  return test::srd::Message(5, 1, correlation, 2, body);
}

}  // namespace fake
