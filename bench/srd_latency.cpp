// Round trips of settings queries sent one after another on one kept connection, through
// puxras's own links (srd.sock, or TLS with a pre-shared key to the host's TCP listener):
// prints the median and the 99th percentile in microseconds, after a few unmeasured ones.
//   srd_latency COUNT STATION_DIR
//   srd_latency COUNT HOST:PORT KEY_FILE
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "apps/puxras/link.h"
#include "rassrd/platform/bytes.h"

namespace {

// A settings query (type 5, function 1, class 1) behind the 4-byte prefix, framed.
constexpr unsigned char kFrame[] = {14, 0, 0, 0, 0, 0, 0, 0, 5, 1, 0x42, 0x42, 0, 0, 1, 0, 10, 0};
constexpr int kWarmUp = 20;

// Sends one query and waits for its whole response frame.
bool RoundTrip(puxras::Link& link, const std::string& frame, std::string* pending) {
  const auto deadline = puxras::Clock::now() + std::chrono::seconds(10);
  std::string err;
  if (!link.Send(frame, deadline, &err)) {
    std::fprintf(stderr, "srd_latency: %s\n", err.c_str());
    return false;
  }
  while (pending->size() < 4 || pending->size() < 4 + U32At(*pending, 0)) {
    if (puxras::ReceiveAppending(link, pending, deadline) != puxras::LinkRead::kData) {
      std::fprintf(stderr, "srd_latency: no response\n");
      return false;
    }
  }
  pending->erase(0, 4 + U32At(*pending, 0));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: srd_latency COUNT STATION_DIR | srd_latency COUNT HOST:PORT KEY_FILE\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  std::string err;
  std::unique_ptr<puxras::Link> link;
  if (argc == 3) {
    link = puxras::OpenUnixLink(argv[2], &err);
  } else {
    puxras::GlobalOptions global;
    global.connect = argv[2];
    global.key_file = argv[3];
    link = puxras::OpenTlsLink(global, puxras::Clock::now() + std::chrono::seconds(10), &err);
  }
  if (link == nullptr) {
    std::fprintf(stderr, "srd_latency: %s\n", err.c_str());
    return 1;
  }
  const std::string frame(reinterpret_cast<const char*>(kFrame), sizeof kFrame);
  std::string pending;
  std::vector<double> us;
  for (int i = -kWarmUp; i < count; ++i) {
    const auto start = puxras::Clock::now();
    if (!RoundTrip(*link, frame, &pending)) return 1;
    if (i >= 0)
      us.push_back(std::chrono::duration<double, std::micro>(puxras::Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("%.1f %.1f\n", us[us.size() / 2], us[us.size() * 99 / 100]);
  return 0;
}
