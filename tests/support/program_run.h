// Running programs from tests: a program run to its end with its arguments, standard input
// and environment given and its output and exit code taken, bounded in time; and a program
// left running beside the test, killed by its pid when the test is done with it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

// A program of the build, e.g. Bin("puxras").
std::string Bin(const std::string& name);

struct Outcome {
  int code;  // exit code; -1 when it died by a signal or had to be killed
  std::string out;
  std::string err;
};

// What a program is run with. Each entry of env is NAME=value, set over the test's own
// environment.
struct Run {
  std::vector<std::string> argv;  // argv[0] is a path
  std::string in;                 // its standard input
  std::vector<std::string> env;
  int timeout_ms = 60000;  // it is killed after this
};

Outcome RunProgram(const Run& run);
// Runs argv[0] (a path) with standard input in, for at most timeout_ms.
Outcome RunProgram(const std::vector<std::string>& argv, const std::string& in = "",
                   int timeout_ms = 60000);
// Runs a shell command line (/bin/sh -c) for at most timeout_ms; its exit code, or -1. Its
// standard output goes to *out when out is given, its standard error to the test's.
int RunShell(const std::string& cmdline, std::string* out = nullptr, int timeout_ms = 600000);

// Starts argv with standard input, output and error from and to the given paths; its pid, or
// -1. The caller waits for it (Reap) or kills it.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
            const std::string& err, const std::vector<std::string>& env = {});
// Waits for pid at most timeout_ms; kills it when it does not end. Its exit code, or -1 when
// it died by a signal or had to be killed.
int Reap(pid_t pid, int timeout_ms);

// A program running beside the test, its standard output and error taken into files; killed
// by its pid when this ends, if it has not ended before.
class Background {
 public:
  explicit Background(const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {});
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }
  // What it has written to its standard output so far.
  std::string Output() const;
  // What it has written to its standard error so far.
  std::string Errors() const;
  // Waits at most timeout_ms for text in its standard output.
  bool Said(const std::string& text, int timeout_ms) const;
  // Waits at most timeout_ms for its end: its exit code, or -1 when a signal ended it (see
  // signal()) or it was still running (it is then left running, and killed when this ends).
  int End(int timeout_ms);
  bool ended() const { return ended_; }
  // The signal that ended it, 0 when it exited or runs.
  int signal() const { return signal_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int signal_ = 0;
};

}  // namespace test
