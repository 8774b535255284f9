// Settings queries per second over srd.sock's framing: N requesters, each on its own
// connection keeping DEPTH requests in flight, for SECONDS; prints the rate of answers.
// With HOLD instead of a depth, opens N connections, sends nothing and holds them until
// stdin closes (for measuring the host's resident size with requesters connected).
//   srd_load SOCKET REQUESTERS SECONDS DEPTH
//   srd_load SOCKET REQUESTERS hold
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

bool SendAll(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Keeps depth requests in flight until stop; counts whole response frames.
void Requester(int fd, int depth, const std::atomic<bool>& stop, std::atomic<std::uint64_t>& answers) {
  std::vector<unsigned char> burst;
  for (int i = 0; i < depth; ++i) burst.insert(burst.end(), kFrame, kFrame + sizeof kFrame);
  if (!SendAll(fd, burst.data(), burst.size())) return;
  std::vector<unsigned char> in;
  std::vector<unsigned char> buf(65536);
  std::uint64_t mine = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    const ssize_t got = recv(fd, buf.data(), buf.size(), 0);
    if (got <= 0) break;
    in.insert(in.end(), buf.begin(), buf.begin() + got);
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
    if (!burst.empty() && !SendAll(fd, burst.data(), burst.size())) break;
  }
  answers += mine;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: srd_load SOCKET REQUESTERS SECONDS DEPTH | srd_load SOCKET REQUESTERS hold\n");
    return 2;
  }
  const int requesters = std::atoi(argv[2]);
  std::vector<int> fds;
  for (int i = 0; i < requesters; ++i) fds.push_back(Connect(argv[1]));
  if (std::strcmp(argv[3], "hold") == 0) {
    std::printf("connected %d\n", requesters);
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    for (int fd : fds) close(fd);
    return 0;
  }
  const double seconds = std::atof(argv[3]);
  const int depth = argc > 4 ? std::atoi(argv[4]) : 8;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> answers{0};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int fd : fds) threads.emplace_back(Requester, fd, depth, std::cref(stop), std::ref(answers));
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A requester blocked in recv wakes when its connection is shut down.
  for (int fd : fds) shutdown(fd, SHUT_RDWR);
  for (auto& t : threads) t.join();
  for (int fd : fds) close(fd);
  std::printf("%.0f\n", static_cast<double>(answers.load()) / elapsed);
  return 0;
}
