// The in-process road: the module is loaded into this program, which works with the
// station's home directory as its current drive and directory, as a suite process does.
// Its chunk requests take the station's retrieval lock as the host's requesters take the
// host's lease on it: from a chunk request until a response ends that retrieval (or this
// process ends), since the module keeps one work file for the whole station.
#include <cstdio>
#include <cstring>

#include "apps/common/station_folder.h"
#include "apps/puxras/requests.h"
#include "apps/puxras/road.h"
#include "apps/puxras/socket_road.h"
#include "apps/puxras/wait_notice.h"
#include "emu/os/retrieval_lock.h"
#include "emu/station/station.h"
#include "emu/station/station_init.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/message_layout.h"
#include "rassrd/module_api.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"

namespace puxras {
namespace {

bool OpenStation(const GlobalOptions& global, std::string* err) {
  if (emu::StationIsOpen()) return true;
  std::string dir;
  if (!apps::StationFolder(global.station, &dir, err) || !emu::StationThere(dir, err)) return false;
  if (!emu::StationOpen(dir, err)) return false;
  emu::StationEnterHome();
  return true;
}

emu::RetrievalLock& StationRetrievalLock() {
  static emu::RetrievalLock lock;
  return lock;
}

bool IsChunkRequest(const std::string& message) {
  return message.size() > kHdrClass && static_cast<u8>(message[kHdrType]) == kTypeChunk &&
         static_cast<u8>(message[kHdrClass]) == kClassRequest;
}

// The last chunk, a status other than 0 or no response at all: the retrieval is over.
bool EndsRetrieval(const std::string& response) {
  constexpr std::size_t kLastChunk = kHeaderSize + 1;
  if (response.size() <= kLastChunk) return true;
  return ResponseStatus(response) != kStatusDone || response[kLastChunk] != 0;
}

bool TakeRetrievalLock(std::string* err) {
  emu::RetrievalLock& lock = StationRetrievalLock();
  if (lock.held()) return true;
  if (!lock.Open(emu::StationDir(), err)) return false;
  if (lock.TryTake()) return true;
  TellWaiting("another retrieval on the station");
  const bool taken = lock.Take(err);
  TellWaitOver();
  return taken;
}

bool Direct(const std::string& message, std::string* response, std::string* err) {
  const bool chunk = IsChunkRequest(message);
  if (chunk && !TakeRetrievalLock(err)) return false;
  void* buffer = nullptr;
  void* block = nullptr;
  void* out = nullptr;
  const auto buffer_size = static_cast<u32>(kPrefixSize + message.size());
  if (OsAllocMem(&buffer, buffer_size) != kNoError ||
      OsAllocMem(&block, kMessageBlockSize) != kNoError ||
      OsAllocMem(&out, kMaxResponse) != kNoError) {
    for (void* p : {buffer, block, out}) {
      if (p != nullptr) OsFreeMem(p);
    }
    *err = "no memory for the request";
    return false;
  }
  std::memcpy(static_cast<u8*>(buffer) + kPrefixSize, message.data(), message.size());
  auto* mb = static_cast<u8*>(block);
  PutU16(mb + kMbDataLength, static_cast<u16>(buffer_size));
  PutU32(mb + kMbData, FlatToFar(buffer));
  KYV_SRD_EP_DIRECT(FlatToFar(block), FlatToFar(out));
  // A response always has a length of at least its header; an untouched buffer reads 0.
  const u16 length = GetU16(static_cast<u8*>(out) + kHdrLength);
  response->assign(static_cast<const char*>(out), length);
  OsFreeMem(out);
  OsFreeMem(block);
  OsFreeMem(buffer);
  if (chunk && EndsRetrieval(*response)) StationRetrievalLock().Release();
  return true;
}

}  // namespace

bool Post(const GlobalOptions& global, const std::string& message, std::string* err) {
  if (message.size() > kMaxMessage) {
    *err = "the request is " + std::to_string(message.size()) + " bytes; at most " +
           std::to_string(kMaxMessage) + " fit a message buffer";
    return false;
  }
  if (!global.direct) return SocketPost(global, message, err);
  return OpenStation(global, err);  // in process the message is handled when collected
}

bool Collect(const GlobalOptions& global, const std::string& message, std::string* response,
             std::string* err) {
  if (!global.direct) return SocketCollect(global, message, response, err);
  return Direct(message, response, err);
}

bool Exchange(const GlobalOptions& global, const std::string& message, std::string* response,
              std::string* err) {
  response->clear();
  return Post(global, message, err) && Collect(global, message, response, err);
}

}  // namespace puxras
