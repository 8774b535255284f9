/*
 * Starts programs with posix_spawn, their standard streams tied to files rather than pipes, so a
 * program that writes a lot cannot block on a slow reader. RunProgram goes straight through: write
 * the input, Spawn, Reap, read the files, remove the folder. RunShell is a RunProgram of /bin/sh.
 * Background keeps its pid and folder between calls, so output can be read while the program still
 * runs; End or the destructor collects the process.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

extern char** environ;

namespace test {
namespace {

using Clock = std::chrono::steady_clock;

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The test's environment with each NAME=value of env set over it.
std::vector<std::string> Environment(const std::vector<std::string>& env) {
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool set = false;
    // Names are compared, not whole entries: with TMPDIR=/x in env, an inherited TMPDIR=/tmp is
    // left out, so the old value cannot stand beside the new one.
    for (const std::string& c : env) set = set || NameOf(c) == NameOf(entry);
    if (!set) all.push_back(entry);
  }
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

// The pointers lead into strings, which must outlive the result and stay unchanged; the closing
// null marks the end of the array for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

void RemoveAll(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

std::string Bin(const std::string& name) { return std::string(PUX_BIN_DIR) + "/" + name; }

pid_t Spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
            const std::string& err, const std::vector<std::string>& env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = Environment(env);
  std::vector<char*> arg_pointers = Pointers(args);
  std::vector<char*> env_pointers = Pointers(environment);
  pid_t pid = -1;
  // posix_spawn returns an error number on failure and may leave pid unspecified, hence the reset
  // to -1.
  if (posix_spawn(&pid, arg_pointers[0], &fa, nullptr, arg_pointers.data(), env_pointers.data()) !=
      0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int Reap(pid_t pid, int timeout_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (Clock::now() >= until) {
      kill(pid, SIGKILL);
      // The blocking wait collects the killed process, which would otherwise stay a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Outcome RunProgram(const Run& run) {
  const std::string dir = MakeTempDir("run");
  { std::ofstream(dir + "/in", std::ios::binary) << run.in; }
  Outcome r{-1, "", ""};
  // The input file is complete by now: its stream was a temporary, closed at the end of its
  // statement.
  const pid_t pid = Spawn(run.argv, dir + "/in", dir + "/out", dir + "/err", run.env);
  // When nothing started, the code stays -1 and both texts stay empty.
  if (pid > 0) {
    r.code = Reap(pid, run.timeout_ms);
    r.out = ReadBytes(dir + "/out");
    r.err = ReadBytes(dir + "/err");
  }
  RemoveAll(dir);
  return r;
}

Outcome RunProgram(const std::vector<std::string>& argv, const std::string& in, int timeout_ms) {
  return RunProgram(Run{argv, in, {}, timeout_ms});
}

int RunShell(const std::string& cmdline, std::string* out, int timeout_ms) {
  const Outcome r = RunProgram(Run{{"/bin/sh", "-c", cmdline}, "", {}, timeout_ms});
  if (out != nullptr) *out = r.out;
  std::cerr << r.err;
  return r.code;
}

Background::Background(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : dir_(MakeTempDir("helper")) {
  pid_ = Spawn(argv, "/dev/null", dir_ + "/out", dir_ + "/err", env);
  if (pid_ <= 0) ADD_FAILURE() << "cannot start " << argv[0];
}

Background::~Background() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  RemoveAll(dir_);
}

std::string Background::Output() const { return ReadBytes(dir_ + "/out"); }

std::string Background::Errors() const { return ReadBytes(dir_ + "/err"); }

bool Background::Said(const std::string& text, int timeout_ms) const {
  return WaitFor([&] { return Output().find(text) != std::string::npos; }, timeout_ms);
}

int Background::End(int timeout_ms) {
  if (pid_ <= 0) return -1;
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid_, &status, WNOHANG)) == 0) {
    // pid_ is kept on a time-out, so End can be called again and the destructor still kills the
    // program.
    if (Clock::now() > until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Once the process is reaped its pid may be reused, so the destructor must not signal it.
  pid_ = -1;
  ended_ = true;
  if (r < 0) return -1;
  if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test
