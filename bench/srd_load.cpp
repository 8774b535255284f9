// Settings queries per second over srd.sock's framing: N requesters, each on its own
// connection keeping DEPTH requests in flight, for SECONDS; prints the rate of answers.
// With HOLD instead of a depth, opens N connections, sends nothing and holds them until
// stdin closes (for measuring the host's resident size with requesters connected). With
// --connect, the requesters go to the host's TCP listener through puxras's TLS link.
//   srd_load SOCKET REQUESTERS SECONDS DEPTH
//   srd_load SOCKET REQUESTERS hold
//   srd_load --connect HOST:PORT KEY_FILE REQUESTERS SECONDS DEPTH
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/puxras/link.h"

namespace {

// A settings query (type 5, function 1, class 1) behind the 4-byte prefix, framed.
constexpr unsigned char kFrame[] = {14, 0, 0, 0, 0, 0, 0, 0, 5, 1, 0x42, 0x42, 0, 0, 1, 0, 10, 0};

int Connect(const char* path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("srd_load: connect");
    std::exit(1);
  }
  return fd;
}

// One requester's connection: srd.sock itself, or puxras's TLS link.
class Road {
 public:
  explicit Road(int fd) : fd_(fd) {}
  explicit Road(std::unique_ptr<puxras::Link> link) : link_(std::move(link)) {}
  ~Road() {
    if (fd_ >= 0) close(fd_);
  }
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;

  bool SendAll(const std::vector<unsigned char>& bytes) {
    if (link_ != nullptr) {
      std::string err;
      return link_->Send(std::string(bytes.begin(), bytes.end()),
                         puxras::Clock::now() + std::chrono::seconds(10), &err);
    }
    const unsigned char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
      const ssize_t k = send(fd_, p, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }
  // Appends what has arrived to *in; false once the connection is over. A TLS link looks up
  // every 0.1 s, so a requester sees the stop without a shutdown of its socket.
  bool Receive(std::vector<unsigned char>* in) {
    if (link_ != nullptr) {
      std::string got;
      const puxras::LinkRead r = puxras::ReceiveAppending(
          *link_, &got, puxras::Clock::now() + std::chrono::milliseconds(100));
      in->insert(in->end(), got.begin(), got.end());
      return r != puxras::LinkRead::kClosed;
    }
    unsigned char buf[65536];
    const ssize_t got = recv(fd_, buf, sizeof buf, 0);
    if (got <= 0) return false;
    in->insert(in->end(), buf, buf + got);
    return true;
  }
  void Wake() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_ = -1;
  std::unique_ptr<puxras::Link> link_;
};

// Keeps depth requests in flight until stop; counts whole response frames.
void Requester(Road& road, int depth, const std::atomic<bool>& stop,
               std::atomic<std::uint64_t>& answers) {
  std::vector<unsigned char> burst;
  for (int i = 0; i < depth; ++i) burst.insert(burst.end(), kFrame, kFrame + sizeof kFrame);
  if (!road.SendAll(burst)) return;
  std::vector<unsigned char> in;
  std::uint64_t mine = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    if (!road.Receive(&in)) break;
    std::size_t at = 0;
    int done = 0;
    while (in.size() - at >= 4) {
      std::uint32_t count;
      std::memcpy(&count, in.data() + at, 4);
      if (in.size() - at - 4 < count) break;
      at += 4 + count;
      ++done;
    }
    in.erase(in.begin(), in.begin() + static_cast<long>(at));
    mine += static_cast<std::uint64_t>(done);
    burst.clear();
    for (int i = 0; i < done; ++i) burst.insert(burst.end(), kFrame, kFrame + sizeof kFrame);
    if (!burst.empty() && !road.SendAll(burst)) break;
  }
  answers += mine;
}

}  // namespace

int main(int argc, char** argv) {
  const bool tls = argc > 1 && std::strcmp(argv[1], "--connect") == 0;
  const int skip = tls ? 2 : 0;
  if (argc < 4 + skip) {
    std::fprintf(
        stderr,
        "usage: srd_load SOCKET REQUESTERS SECONDS DEPTH | srd_load SOCKET REQUESTERS hold |"
        " srd_load --connect HOST:PORT KEY_FILE REQUESTERS SECONDS DEPTH\n");
    return 2;
  }
  // From here on the arguments stand as without --connect: HOST:PORT and KEY_FILE in the
  // places of the program's name and SOCKET.
  argv += skip;
  const int requesters = std::atoi(argv[2]);
  std::vector<std::unique_ptr<Road>> roads;
  for (int i = 0; i < requesters; ++i) {
    if (!tls) {
      roads.push_back(std::make_unique<Road>(Connect(argv[1])));
      continue;
    }
    puxras::GlobalOptions global;
    global.connect = argv[0];
    global.key_file = argv[1];
    std::string err;
    auto link = puxras::OpenTlsLink(global, puxras::Clock::now() + std::chrono::seconds(10), &err);
    if (link == nullptr) {
      std::fprintf(stderr, "srd_load: %s\n", err.c_str());
      return 1;
    }
    roads.push_back(std::make_unique<Road>(std::move(link)));
  }
  if (std::strcmp(argv[3], "hold") == 0) {
    std::printf("connected %d\n", requesters);
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
  }
  const double seconds = std::atof(argv[3]);
  const int depth = argc > 4 + skip ? std::atoi(argv[4]) : 8;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> answers{0};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (auto& road : roads)
    threads.emplace_back(Requester, std::ref(*road), depth, std::cref(stop), std::ref(answers));
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A requester blocked in recv wakes when its connection is shut down.
  for (auto& road : roads) road->Wake();
  for (auto& t : threads) t.join();
  std::printf("%.0f\n", static_cast<double>(answers.load()) / elapsed);
  return 0;
}
