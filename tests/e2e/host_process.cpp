#include "tests/e2e/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::string TempDir(const std::string& tag, const std::string& parent = "") {
  const char* base = std::getenv("TMPDIR");
  const std::string folder = !parent.empty() ? parent : base != nullptr ? base : "/tmp";
  std::string templ = folder + "/pux-" + tag + "-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << templ;
  return templ;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts argv with standard input, output and error from and to the given files.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
            const std::string& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for pid at most timeout_ms; kills it when it does not end. Its exit code or -1.
int Reap(pid_t pid, int timeout_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (Clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::string Bin(const std::string& name) { return std::string(PUX_BIN_DIR) + "/" + name; }

Station::Station(const std::string& extra, const std::string& parent)
    : dir_(TempDir("e2e", parent)) {
  const Outcome r = RunProgram({Bin("puxstation"), "init", dir_});
  if (r.code != 0) ADD_FAILURE() << "puxstation init " << dir_ << ": " << r.out << r.err;
  if (!extra.empty()) std::ofstream(dir_ + "/station.toml", std::ios::app) << "\n" << extra << "\n";
}

Station::~Station() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Outcome RunProgram(const std::vector<std::string>& argv, const std::string& in, int timeout_ms) {
  const std::string dir = TempDir("run");
  { std::ofstream(dir + "/in", std::ios::binary) << in; }
  Outcome r{-1, "", ""};
  const pid_t pid = Spawn(argv, dir + "/in", dir + "/out", dir + "/err");
  if (pid > 0) r.code = Reap(pid, timeout_ms);
  r.out = ReadFile(dir + "/out");
  r.err = ReadFile(dir + "/err");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r;
}

Background::Background(const std::vector<std::string>& argv)
    : out_path_(TempDir("helper") + "/out") {
  pid_ = Spawn(argv, "/dev/null", out_path_, "/dev/null");
  if (pid_ <= 0) ADD_FAILURE() << "cannot start " << argv[0];
}

Background::~Background() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(out_path_).parent_path(), ec);
}

bool Background::Said(const std::string& text, int timeout_ms) const {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (ReadFile(out_path_).find(text) == std::string::npos) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Host::Host(const Station& station, const std::vector<std::string>& extra_args)
    : log_path_(station.dir() + "-host.log") {
  std::vector<std::string> argv = {Bin("puxstation"), "--station", station.dir(), "run"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  pid_ = Spawn(argv, "/dev/null", "/dev/null", log_path_);
  if (pid_ <= 0) {
    ADD_FAILURE() << "cannot start puxstation run";
    return;
  }
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until) {
    if (IsSocket(station.Socket())) {
      ready_ = true;
      return;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Host::~Host() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  unlink(log_path_.c_str());
}

int Host::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  const int code = Reap(pid_, 20000);
  pid_ = -1;
  return code;
}

std::string Host::Log() const { return ReadFile(log_path_); }

}  // namespace e2e
