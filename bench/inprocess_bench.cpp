// In-process cost of the module's requests through its direct entry, on a temporary station,
// each beside its floor: what the same bytes cost when nothing but the unavoidable is done.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/call_doubles.h"
#include "emu/station/station.h"
#include "emu/station/station_init.h"
#include "rassrd/module_api.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/chunk_layout.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/message_layout.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/suite.h"
#include "rassrd/platform/settings_layout.h"
#include "rassrd/platform/station_objects.h"
#include "rassrd/platform/list_layout.h"
#include "rassrd/platform/station_layout.h"

namespace {

// The most state-list entries one response holds.
constexpr int kStateEntries = 709;
constexpr int kEntriesPerGroup = 100;
constexpr std::size_t kChunkFileSize = 4 * 1024 * 1024;
constexpr u16 kChunkIndex = 1;
constexpr u16 kFnSettings = 1;
constexpr u16 kFnStation = 2;
constexpr u16 kFnStateList = 5;
constexpr u16 kFnFileList = 7;
constexpr const char* kChunkFile = "C:\\NIR\\BENCH.DAT";

std::string StateList() {
  std::string text = "state-list\r\nwords 1 0 3\r\n";
  for (int i = 0; i < kStateEntries; ++i) {
    if (i % kEntriesPerGroup == 0)
      text += "group G" + std::to_string(i / kEntriesPerGroup) + "\r\n";
    char line[64];
    std::snprintf(line, sizeof line, "  item 0x%08X %d ENTRY %05d\r\n", 0x00100000 + i, i % 2, i);
    text += line;
  }
  return text;
}

// A station of its own for the run, removed at the end.
class BenchStation {
 public:
  BenchStation() {
    const char* base = std::getenv("TMPDIR");
    dir_ = std::string(base != nullptr ? base : "/tmp") + "/pux-bench-XXXXXX";
    if (mkdtemp(dir_.data()) == nullptr) Fail("mkdtemp");
    std::string err;
    if (!emu::InitStation(dir_, &err)) Fail("init: " + err);
    std::ofstream(dir_ + "/lists/states.txt", std::ios::trunc | std::ios::binary) << StateList();
    std::ofstream data(dir_ + "/drives/C/NIR/BENCH.DAT", std::ios::binary);
    const std::string block(kChunkFileSize, 'x');
    data << block;
    data.close();
    if (!emu::StationOpen(dir_, &err)) Fail("open: " + err);
    emu::StationEnterHome();
  }
  ~BenchStation() {
    emu::StationClose();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  BenchStation(const BenchStation&) = delete;
  BenchStation& operator=(const BenchStation&) = delete;

 private:
  [[noreturn]] static void Fail(const std::string& what) {
    std::fprintf(stderr, "bench station: %s\n", what.c_str());
    std::exit(1);
  }
  std::string dir_;
};

std::vector<u8> Request(u8 type, u16 function, const std::vector<u8>& body = {}) {
  std::vector<u8> m(kHeaderSize + body.size(), 0);
  m[0] = type;
  m[1] = 1;
  PutU16(m.data() + 6, function);
  for (std::size_t i = 0; i < body.size(); ++i) m[kHeaderSize + i] = body[i];
  PutU16(m.data() + kHdrLength, static_cast<u16>(m.size()));
  return m;
}

std::vector<u8> ChunkRequest(u16 index, const std::string& name) {
  std::vector<u8> body(2 + (name.empty() ? 0 : name.size() + 1), 0);
  PutU16(body.data(), index);
  for (std::size_t i = 0; i < name.size(); ++i) body[2 + i] = static_cast<u8>(name[i]);
  return Request(kTypeChunk, 7, body);
}

// Tiled buffers for one request, kept across iterations as a suite process keeps its own.
class DirectCall {
 public:
  explicit DirectCall(const std::vector<u8>& message) : message_(message) {
    const auto size = static_cast<u32>(kPrefixSize + message.size());
    if (OsAllocMem(&buffer_, size) != kNoError ||
        OsAllocMem(&block_, kMessageBlockSize) != kNoError ||
        OsAllocMem(&out_, kMaxResponse) != kNoError) {
      std::fprintf(stderr, "no tiled memory for the request\n");
      std::exit(1);
    }
  }
  ~DirectCall() {
    OsFreeMem(out_);
    OsFreeMem(block_);
    OsFreeMem(buffer_);
  }
  DirectCall(const DirectCall&) = delete;
  DirectCall& operator=(const DirectCall&) = delete;

  // Hands the entry a fresh copy of the request, as every caller does (the module may work in
  // the message buffer), and returns the response's length (0: no response).
  u16 Call() {
    std::memcpy(static_cast<u8*>(buffer_) + kPrefixSize, message_.data(), message_.size());
    PutU16(static_cast<u8*>(block_) + kMbDataLength,
           static_cast<u16>(kPrefixSize + message_.size()));
    PutU32(static_cast<u8*>(block_) + kMbData, FlatToFar(buffer_));
    PutU16(static_cast<u8*>(out_) + kHdrLength, 0);
    KYV_SRD_EP_DIRECT(FlatToFar(block_), FlatToFar(out_));
    return GetU16(static_cast<u8*>(out_) + kHdrLength);
  }
  u16 Status() const { return GetU16(static_cast<u8*>(out_) + 4); }

 private:
  std::vector<u8> message_;
  void* buffer_ = nullptr;
  void* block_ = nullptr;
  void* out_ = nullptr;
};

void RunRequest(benchmark::State& state, const std::vector<u8>& message) {
  DirectCall call(message);
  if (call.Call() == 0) {
    state.SkipWithError("the request got no response");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(call.Call());
  const u16 length = call.Call();
  state.counters["response_bytes"] = length;
  state.counters["status"] = call.Status();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

// The allocation and copy of a response of the same size.
void RunCopyFloor(benchmark::State& state, const std::vector<u8>& message) {
  DirectCall call(message);
  const u16 length = call.Call();
  std::vector<u8> source(length, 0x5A);
  for (auto _ : state) {
    void* copy = std::malloc(length);
    std::memcpy(copy, source.data(), length);
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
    std::free(copy);
  }
  state.counters["response_bytes"] = length;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

// The calls a settings query makes through the direct entry, in its order, on do-nothing
// stand-ins: trace registration, the settings block attached by name, the settings lock
// opened and requested, the lead-byte ranges asked for (into a buffer kept from one request
// to the next, as the module's), the response allocated and filled, the lock released and
// closed, the block freed, the response copied out and freed.
void BM_SettingsQueryCallsFloor(benchmark::State& state) {
  constexpr u32 kRangeBuffer = 2 * 129;
  static u32 mask_word = 0;
  static FarPtr mask_ref = 0;
  const std::vector<u8> message = Request(kTypeQuery, kFnSettings);
  std::vector<u8> out(kMaxResponse);
  static u8 ranges[kRangeBuffer];
  for (auto _ : state) {
    mask_ref = doubles::FlatToFar(&mask_word);
    doubles::KYV_INIT_TRACE(doubles::FlatToFar(doubles::TiledText("PUX")),
                            doubles::FlatToFar(&mask_ref), 30);
    benchmark::DoNotOptimize(doubles::FarToFlat(0));
    benchmark::DoNotOptimize(doubles::FarToFlat(0));
    void* attached = nullptr;
    doubles::OsGetNamedSharedMem(&attached, doubles::TiledText(kSettingsBlockName),
                                 kPagRead | kPagWrite);
    HMtx lock = 0;
    doubles::OsOpenMutexSem(kSettingsLockName, &lock);
    doubles::OsRequestMutexSem(lock, kWaitForever);
    doubles::OsQueryDbcsEnv(sizeof ranges, 0, 0, ranges);
    benchmark::DoNotOptimize(ranges);
    auto* response = static_cast<u8*>(doubles::m32allc(kQueryResponseSize, 0));
    PutU16(response + kHdrLength, kQueryResponseSize);
    std::memcpy(response + kMsgRecord, static_cast<u8*>(attached) + kBlkRecord, kRecordSize);
    PutU16(response + kHdrCorrelation, GetU16(message.data() + kHdrCorrelation));
    doubles::OsReleaseMutexSem(lock);
    doubles::OsCloseMutexSem(lock);
    doubles::OsFreeMem(attached);
    std::memcpy(out.data(), response, GetU16(response + kHdrLength));
    doubles::m32free(response, 0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kQueryResponseSize);
}

// The copying a query must do, with nothing else: its response allocated at its full size,
// a work buffer of work_size bytes allocated and cleared (0: none), the file its service reads
// (if any) read whole, the answer's bytes copied into the work buffer and from there into the
// response, and the response copied out to the caller.
void RunCopiesFloor(benchmark::State& state, const std::vector<u8>& message,
                    std::size_t response_size, std::size_t work_size,
                    const std::string& read_file) {
  DirectCall call(message);
  const u16 length = call.Call();
  std::vector<u8> answer(length, 0x5A);
  std::vector<u8> out(kMaxResponse);
  std::vector<char> file_bytes(1 << 16);
  const std::string path = read_file.empty() ? "" : emu::StationDir() + "/" + read_file;
  for (auto _ : state) {
    auto* response = static_cast<u8*>(std::malloc(response_size));
    const u8* source = answer.data();
    u8* work = nullptr;
    if (work_size > 0) {
      work = static_cast<u8*>(std::malloc(work_size));
      std::memset(work, 0, work_size);
    }
    if (!path.empty()) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      while (read(fd, file_bytes.data(), file_bytes.size()) > 0) {
      }
      close(fd);
    }
    if (work != nullptr) {
      std::memcpy(work, answer.data(), length);
      source = work;
    }
    std::memcpy(response, source, length);
    benchmark::ClobberMemory();
    std::memcpy(out.data(), response, length);
    std::free(work);
    std::free(response);
    benchmark::ClobberMemory();
  }
  state.counters["response_bytes"] = length;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

void BM_SettingsQuery(benchmark::State& s) { RunRequest(s, Request(kTypeQuery, kFnSettings)); }
void BM_SettingsQueryFloor(benchmark::State& s) {
  RunCopyFloor(s, Request(kTypeQuery, kFnSettings));
}
void BM_StationQuery(benchmark::State& s) { RunRequest(s, Request(kTypeQuery, kFnStation)); }
void BM_StationQueryFloor(benchmark::State& s) { RunCopyFloor(s, Request(kTypeQuery, kFnStation)); }
// The station response at its full size, and the unit records' scratch area cleared.
void BM_StationQueryCopiesFloor(benchmark::State& s) {
  RunCopiesFloor(s, Request(kTypeQuery, kFnStation), kStationResponseSize,
                 kUnitRecordCapacity * kUnitRecordSize, "");
}
void BM_StateListQuery709(benchmark::State& s) { RunRequest(s, Request(kTypeQuery, kFnStateList)); }
void BM_StateListQuery709Floor(benchmark::State& s) {
  RunCopyFloor(s, Request(kTypeQuery, kFnStateList));
}
// The list's file read, its answer in the service's cleared query buffer, then the response.
void BM_StateListQuery709CopiesFloor(benchmark::State& s) {
  RunCopiesFloor(s, Request(kTypeQuery, kFnStateList), kListResponseSize, kQueryBufferSize,
                 "lists/states.txt");
}
void BM_FileList(benchmark::State& s) { RunRequest(s, Request(kTypeQuery, kFnFileList)); }
void BM_FileListFloor(benchmark::State& s) { RunCopyFloor(s, Request(kTypeQuery, kFnFileList)); }

// One chunk after chunk 0 has made the work file.
void BM_ChunkRead(benchmark::State& state) {
  DirectCall first(ChunkRequest(0, kChunkFile));
  if (first.Call() == 0 || first.Status() != 0) {
    state.SkipWithError("chunk 0 failed");
    return;
  }
  RunRequest(state, ChunkRequest(kChunkIndex, ""));
}

// Open, seek, read and close of one chunk of the same file.
void BM_ChunkReadFloor(benchmark::State& state) {
  const std::string path = emu::StationDir() + "/drives/C/NIR/BENCH.DAT";
  std::vector<char> buffer(kChunkSize);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    lseek(fd, static_cast<off_t>(kChunkIndex) * kChunkSize, SEEK_SET);
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    close(fd);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunkSize);
}

// The settings query's platform calls on the station, a pair at a time (what is opened or
// taken, closed or given back again), to show which of them costs what beside the floor's
// do-nothing stand-ins.
void BM_SettingsCall(benchmark::State& state, void (*call)()) {
  for (auto _ : state) call();
}
void TraceRegistration() {
  static auto* mask_ref = static_cast<FarPtr*>(TiledStatic(sizeof(FarPtr)));
  KYV_INIT_TRACE(FlatToFar(TiledText("PUX")), FlatToFar(mask_ref), 30);
}
void AttachAndFree() {
  void* block = nullptr;
  OsGetNamedSharedMem(&block, TiledText(kSettingsBlockName), kPagRead | kPagWrite);
  OsFreeMem(block);
}
void OpenAndClose() {
  HMtx lock = 0;
  OsOpenMutexSem(kSettingsLockName, &lock);
  OsCloseMutexSem(lock);
}
void RequestAndRelease() {
  static HMtx lock = [] {
    HMtx h = 0;
    OsOpenMutexSem(kSettingsLockName, &h);
    return h;
  }();
  OsRequestMutexSem(lock, kWaitForever);
  OsReleaseMutexSem(lock);
}
void AllocateAndFree() {
  void* response = m32allc(kQueryResponseSize, 0);
  benchmark::DoNotOptimize(response);
  m32free(response, 0);
}

BENCHMARK(BM_SettingsQuery);
BENCHMARK(BM_SettingsQueryFloor);
BENCHMARK(BM_SettingsQueryCallsFloor);
BENCHMARK_CAPTURE(BM_SettingsCall, TraceRegistration, &TraceRegistration);
BENCHMARK_CAPTURE(BM_SettingsCall, AttachAndFree, &AttachAndFree);
BENCHMARK_CAPTURE(BM_SettingsCall, OpenAndClose, &OpenAndClose);
BENCHMARK_CAPTURE(BM_SettingsCall, RequestAndRelease, &RequestAndRelease);
BENCHMARK_CAPTURE(BM_SettingsCall, AllocateAndFree, &AllocateAndFree);
BENCHMARK(BM_StationQuery);
BENCHMARK(BM_StationQueryFloor);
BENCHMARK(BM_StationQueryCopiesFloor);
BENCHMARK(BM_StateListQuery709);
BENCHMARK(BM_StateListQuery709Floor);
BENCHMARK(BM_StateListQuery709CopiesFloor);
BENCHMARK(BM_FileList);
BENCHMARK(BM_FileListFloor);
BENCHMARK(BM_ChunkRead);
BENCHMARK(BM_ChunkReadFloor);

}  // namespace

int main(int argc, char** argv) {
  BenchStation station;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
