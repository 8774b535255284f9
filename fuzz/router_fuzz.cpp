// Fuzz target: any bytes as one request message, handed to the module's direct entry on a
// real temporary station. The message lies in a private block of exactly its size, so a read
// past it is caught, and the response buffer holds exactly the largest response. A response
// must be well formed, and nothing may be left taken or changed for the next input.
//
// The station the inputs find has an audit path with numbered audit files beside it and a
// path in each saved output slot, so the audit switch and the whole file list are reached.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "emu/os/tiled_area.h"
#include "fuzz/direct_call.h"
#include "fuzz/fuzz_station.h"
#include "rassrd/platform/bytes.h"
#include "tests/support/sample_requests.h"

namespace {

constexpr std::size_t kHeader = 10;
constexpr const char* kPreparing[] = {"settings-audit-path", "transfer-file", "state-list-save",
                                      "item-list-save"};
// Beside C:\RAS\AUDIT.LOG: numbered audit files, and names the file list must pass over.
constexpr const char* kAuditFiles[] = {"AUDIT.LOG", "AUDIT.001", "AUDIT.002", "AUDIT.07",
                                       "AUDIT.X.003"};

std::uint8_t* g_out = nullptr;

[[noreturn]] void Bad(const char* what) {
  std::fprintf(stderr, "router fuzz: %s\n", what);
  std::abort();
}

void Prepare() {
  for (const char* f : kAuditFiles) {
    std::ofstream(fuzz::StationFolder() + "/drives/C/RAS/" + f)
        << "audit records of " << f << "\r\n";
  }
  for (const test::SampleRequest& s : test::SampleRequests()) {
    for (const char* name : kPreparing) {
      if (s.name == name) fuzz::DirectCall(s.message.data(), s.message.size(), g_out);
    }
  }
}

// A response is one to this request: within the buffer, class 2, the request's type and
// function, and nothing written past its length.
void CheckResponse(bool answered, const std::uint8_t* message, std::size_t size) {
  std::size_t length = 0;
  if (answered) {
    length = GetU16(g_out + 8);
    if (length < kHeader || length > kMaxResponse) Bad("response length outside 10..31,246");
    if (g_out[1] != 2) Bad("response class is not 2");
    const std::uint8_t type = size > 0 ? message[0] : 0;
    const auto function =
        static_cast<std::uint16_t>((size > 6 ? message[6] : 0) | (size > 7 ? message[7] << 8 : 0));
    if (g_out[0] != type) Bad("response type differs from the request's");
    if (GetU16(g_out + 6) != function) Bad("response function differs from the request's");
  }
  for (std::size_t i = length; i < kMaxResponse; ++i) {
    if (g_out[i] != fuzz::kUnanswered) Bad("bytes written past the response");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  g_out = static_cast<std::uint8_t*>(emu::PrivateAlloc(kMaxResponse));
  fuzz::StationSetUp(Prepare);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz::kMaxMessage) return -1;
  CheckResponse(fuzz::DirectCall(data, size, g_out), data, size);
  fuzz::CheckNothingLeft("router fuzz");
  fuzz::StationRestore();
  return 0;
}
