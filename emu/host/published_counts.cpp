#include "emu/host/published_counts.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "rassrd/platform/bytes.h"
#include "emu/os/shared_objects.h"
#include "rassrd/platform/os_errors.h"

namespace emu::host {
namespace {

// Layout (little-endian): mark, sequence (odd while the host writes), pid, count of values,
// count of requesters listed, requesters connected, time written (u64), then the values
// (a zero-padded name of kNameSize bytes and a u64 each), then the requesters.
constexpr u32 kObjectSize = 65536;
constexpr u32 kMark = 0x31435850;  // "PXC1"
constexpr u32 kOffSequence = 4;
constexpr u32 kOffPid = 8;
constexpr u32 kOffValues = 12;
constexpr u32 kOffListed = 16;
constexpr u32 kOffConnected = 20;
constexpr u32 kOffWritten = 24;
constexpr u32 kHeadSize = 32;
constexpr u32 kNameSize = 24;
constexpr u32 kValueSize = kNameSize + 8;
constexpr u32 kMaxValues = 64;
constexpr u32 kRequesterSize = 32;
constexpr u32 kOffRequesters = kHeadSize + kMaxValues * kValueSize;
constexpr u32 kMaxRequesters = (kObjectSize - kOffRequesters) / kRequesterSize;
constexpr int kReadTries = 100;

std::uint64_t Le64(const unsigned char* p) {
  return GetU32(p) | static_cast<std::uint64_t>(GetU32(p + 4)) << 32;
}

void PutLe64(unsigned char* p, std::uint64_t v) {
  PutU32(p, static_cast<u32>(v));
  PutU32(p + 4, static_cast<u32>(v >> 32));
}

// The sequence word, read and written whole by every process that maps the object.
u32 LoadSequence(const void* block) {
  return __atomic_load_n(static_cast<const u32*>(block) + kOffSequence / sizeof(u32),
                         __ATOMIC_ACQUIRE);
}

void StoreSequence(void* block, u32 v) {
  __atomic_store_n(static_cast<u32*>(block) + kOffSequence / sizeof(u32), v, __ATOMIC_RELEASE);
}

// An object of that name left by another layout may be smaller than this one.
bool ObjectFits(const void* p) {
  for (const ObjectInfo& o : SharedList()) {
    if (o.address == p) return o.size >= kObjectSize;
  }
  return false;
}

}  // namespace

bool CountsPublisher::Start(const SrdHost& host, std::string* err) {
  void* p = nullptr;
  ApiRet rc = SharedCreate(kPublishedCountsName, ObjectKind::Memory, kObjectSize, &p);
  if (rc == kErrorAlreadyExists) rc = SharedFind(kPublishedCountsName, ObjectKind::Memory, &p);
  if (rc == kNoError && !ObjectFits(p)) rc = kErrorNotEnoughMemory;
  if (rc != kNoError) {
    *err = std::string("cannot make the shared object ") + kPublishedCountsName +
           " for the host's counters (OS/2 code " + std::to_string(rc) + ")";
    return false;
  }
  host_ = &host;
  block_ = static_cast<unsigned char*>(p);
  Publish();
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mu_);
    while (!cv_.wait_for(lock, kPublishInterval, [this] { return stopping_; })) Publish();
  });
  return true;
}

void CountsPublisher::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
  Publish();
}

void CountsPublisher::Publish() {
  const std::vector<NamedCount> counts = NamedCounts(host_->Counts());
  std::size_t connected = 0;
  const std::vector<RequesterCounts> requesters = host_->Requesters(kMaxRequesters, &connected);
  const u32 seq = LoadSequence(block_);
  StoreSequence(block_, seq | 1U);
  __atomic_thread_fence(__ATOMIC_RELEASE);
  unsigned char* b = block_;
  PutU32(b, kMark);
  PutU32(b + kOffPid, static_cast<u32>(getpid()));
  const auto values = static_cast<u32>(std::min<std::size_t>(counts.size(), kMaxValues));
  PutU32(b + kOffValues, values);
  PutU32(b + kOffListed, static_cast<u32>(requesters.size()));
  PutU32(b + kOffConnected, static_cast<u32>(connected));
  PutLe64(b + kOffWritten, static_cast<std::uint64_t>(std::time(nullptr)));
  for (u32 i = 0; i < values; ++i) {
    unsigned char* v = b + kHeadSize + i * kValueSize;
    std::memset(v, 0, kNameSize);
    std::memcpy(v, counts[i].name.data(),
                std::min<std::size_t>(counts[i].name.size(), kNameSize - 1));
    PutLe64(v + kNameSize, counts[i].value);
  }
  for (std::size_t i = 0; i < requesters.size(); ++i) {
    unsigned char* r = b + kOffRequesters + i * kRequesterSize;
    PutU32(r, requesters[i].sender);
    PutU32(r + 4, requesters[i].uid);
    PutLe64(r + 8, requesters[i].waiting);
    PutLe64(r + 16, requesters[i].waiting_max);
    PutLe64(r + 24, requesters[i].requests);
  }
  __atomic_thread_fence(__ATOMIC_RELEASE);
  StoreSequence(block_, (seq | 1U) + 1);
}

bool ReadPublishedCounts(PublishedCounts* out, std::string* why) {
  void* p = nullptr;
  if (SharedFind(kPublishedCountsName, ObjectKind::Memory, &p) != kNoError) {
    *why = "no host has published counters on this station";
    return false;
  }
  if (!ObjectFits(p)) {
    *why = std::string(kPublishedCountsName) + " is smaller than this program's layout";
    return false;
  }
  const auto* block = static_cast<const unsigned char*>(p);
  std::vector<unsigned char> copy(kObjectSize);
  for (int i = 0; i < kReadTries; ++i) {
    const u32 before = LoadSequence(block);
    if ((before & 1U) == 0) {
      std::memcpy(copy.data(), block, kObjectSize);
      __atomic_thread_fence(__ATOMIC_ACQUIRE);
      if (LoadSequence(block) == before) break;
    }
    if (i + 1 == kReadTries) {
      *why = "the host kept rewriting its counters while they were read";
      return false;
    }
    usleep(1000);
  }
  const unsigned char* b = copy.data();
  if (GetU32(b) != kMark) {
    *why = std::string(kPublishedCountsName) + " is not in a layout this program knows";
    return false;
  }
  out->pid = static_cast<pid_t>(GetU32(b + kOffPid));
  out->written_unix = static_cast<std::int64_t>(Le64(b + kOffWritten));
  out->requesters_connected = GetU32(b + kOffConnected);
  const u32 values = std::min(GetU32(b + kOffValues), kMaxValues);
  const u32 listed = std::min(GetU32(b + kOffListed), kMaxRequesters);
  out->counts.clear();
  for (u32 i = 0; i < values; ++i) {
    const unsigned char* v = b + kHeadSize + i * kValueSize;
    std::string name;
    for (u32 k = 0; k < kNameSize && v[k] != 0; ++k) name.push_back(static_cast<char>(v[k]));
    out->counts.push_back({name, Le64(v + kNameSize)});
  }
  out->requesters.clear();
  for (u32 i = 0; i < listed; ++i) {
    const unsigned char* r = b + kOffRequesters + i * kRequesterSize;
    out->requesters.push_back({GetU32(r), GetU32(r + 4), Le64(r + 8), Le64(r + 16), Le64(r + 24)});
  }
  return true;
}

}  // namespace emu::host
