/*
 * Makes a station folder with puxstation, runs the host on it as a child process and removes what
 * both leave behind. The host counts as started once its socket appears in the folder. A positive
 * pid_ means a child not yet reaped, which Stop and the destructor go by.
 */
#include "tests/e2e/host_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

bool IsSocket(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

Station::Station(const std::string& extra, const std::string& parent)
    : dir_(test::MakeTempDir("e2e", parent)) {
  const Outcome r = RunProgram({Bin("puxstation"), "init", dir_});
  if (r.code != 0) ADD_FAILURE() << "puxstation init " << dir_ << ": " << r.out << r.err;
  if (!extra.empty()) std::ofstream(dir_ + "/station.toml", std::ios::app) << "\n" << extra << "\n";
}

Station::~Station() {
  std::error_code ec;
  // With ec, a failed removal is ignored instead of throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

Host::Host(const Station& station, const std::vector<std::string>& extra_args)
    : log_path_(station.dir() + "-host.log") {
  std::vector<std::string> argv = {Bin("puxstation"), "--station", station.dir(), "run"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  pid_ = test::Spawn(argv, "/dev/null", "/dev/null", log_path_);
  if (pid_ <= 0) {
    ADD_FAILURE() << "cannot start puxstation run";
    return;
  }
  // On time-out pid_ stays set with ready_ false, so the destructor still kills the child.
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until) {
    if (IsSocket(station.Socket())) {
      ready_ = true;
      return;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped it; the number may be reused and must not be signalled later.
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
  const int code = test::Reap(pid_, 20000);
  pid_ = -1;
  return code;
}

std::string Host::Log() const { return ReadBytes(log_path_); }

bool Host::Said(const std::string& text, int timeout_ms) const {
  // Searches the whole log, so text written before the call counts too.
  return test::WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout_ms);
}

}  // namespace e2e
